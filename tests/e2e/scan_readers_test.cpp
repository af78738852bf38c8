// The real commands with their reader processes: a reader's crash costs its file only, and
// no reader outlives the command, however it ends.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "../proc_stat.h"
#include "hostile_fixtures.h"
#include "scan_util.h"
#include "textextract/reader_side/reader_sandbox.h"

namespace {

using namespace scane2e;

// Waits, up to a minute, for the processes in `dir` to end; what is left.
std::vector<int> leftIn(const fs::path& dir) {
  std::vector<int> left;
  for (int i = 0; i < 1200; ++i) {
    left = processesIn(dir);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return left;
}

// A PDF that crashes the engine is recorded with the problem, the other files of the tree
// keep their results, and the next scan finds nothing left; scanfile and textextract print
// the problem and fail.
TEST_F(ScanCommand, EngineCrashCostsThatFileOnly) {
  writeFile(tree("crash.pdf"), hostile::ShadingCrashPdf());
  writeFile(tree("doc.pdf"), testpdf::Build({{"Employee SSN 078-05-1120"}}));
  writeFile(tree("notes.txt"), "Employee SSN 078-05-1120\n");
  const std::string kStopped = "extract: PDF engine: the reader stopped (";
  RunResult r = velmorandi(dir_, "scan tree");
  ASSERT_EQ(r.status, 0) << r.err;
  Rows rows = readDB(dir_ / "velmorandi.db");
  const auto& crashed = rows.files.at(tree("crash.pdf").string());
  EXPECT_EQ(crashed.at("scanned"), "1");
  EXPECT_EQ(crashed.at("results").rfind(kStopped, 0), 0u) << crashed.at("results");
  EXPECT_TRUE(hasMatch(rows, tree("doc.pdf").string(), "ssn=078-05-1120"));
  EXPECT_TRUE(hasMatch(rows, tree("notes.txt").string(), "ssn=078-05-1120"));
  EXPECT_TRUE(processesIn(dir_).empty());

  RunResult again = velmorandi(dir_, "scan tree");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(scanningLines(again.out), 0u) << again.out;

  RunResult one = velmorandi(dir_, "scanfile tree/crash.pdf");
  EXPECT_EQ(one.status, 1);
  auto j = nlohmann::json::parse(one.out, nullptr, false);
  ASSERT_TRUE(j.is_array() && j.size() == 1) << one.out;
  EXPECT_EQ(j[0]["results"].get<std::string>().rfind(kStopped, 0), 0u) << one.out;
  EXPECT_NE(one.err.find("PDF engine: the reader stopped ("), std::string::npos) << one.err;

  RunResult text = velmorandi(dir_, "textextract tree/crash.pdf");
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.err.find("PDF engine: the reader stopped ("), std::string::npos) << text.err;
}

// Ctrl-C or kill -9 in the middle of a scan of PDFs ends the command and its readers; no file
// is recorded as failed for it, and the next scan reads exactly the rest. A scan that ends by
// itself leaves no reader either.
TEST_F(ScanCommand, InterruptedScanOfPdfsResumesAndLeavesNoReader) {
  const int kFiles = 400;
  std::string lines;
  for (int l = 0; l < 30; ++l) lines += "Line " + std::to_string(l) + " of the statement\n";
  for (int i = 0; i < kFiles; ++i) {
    writeFile(tree("d" + std::to_string(i % 10) + "/doc" + std::to_string(i) + ".pdf"),
              testpdf::Build({{lines + "Employee SSN 078-05-1120"}, {lines}}));
  }
  const fs::path db = dir_ / "velmorandi.db";
  const std::string scanned = "select count(*) from files where scan_started_at is not null";
  for (int sig : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(sig);
    fs::remove(db);
    fs::remove(dir_ / "velmorandi.db-wal");
    fs::remove(dir_ / "velmorandi.db-shm");
    ASSERT_EQ(velmorandi(dir_, "enumerate tree").status, 0);
    // Stopped after its first written transaction: rows are in, the rest is not.
    const pid_t pid = scanStoppedAfterWrites(dir_, 1);
    ASSERT_GT(pid, 0) << "the scan ended before its first write";
    ASSERT_GT(processesIn(dir_).size(), 1u) << "no reader started";
    ::kill(pid, sig);
    ::kill(pid, SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(leftIn(dir_).empty()) << "a process is still running in the test folder";
    const int64_t afterStop = countRows(db, scanned);
    EXPECT_GT(afterStop, 0);
    EXPECT_LT(afterStop, kFiles) << "the scan ended before it was stopped";
    EXPECT_EQ(countRows(db, "select count(*) from files where results != ''"), 0);

    RunResult r = velmorandi(dir_, "scan");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(scanningLines(r.out), static_cast<size_t>(kFiles - afterStop));
    EXPECT_TRUE(processesIn(dir_).empty());
    EXPECT_EQ(countRows(db, scanned), kFiles);
    EXPECT_EQ(countRows(db, "select count(*) from files where results != ''"), 0) << r.err;
    EXPECT_EQ(countRows(db, "select count(*) from matches where type = 'ssn'"), kFiles);
  }
}

// Under a process limit that leaves no room for readers, or for every worker, the scan ends
// by itself (no abort), commits every file that needs no reader, leaves the PDFs it could not
// read unscanned with a line that counts them, and fails; the next scan under no limit reads
// them. The limit counts every process of a user, so the scan runs as a user of its own.
TEST_F(ScanCommand, ProcessLimitSetsFilesAsideForTheNextScan) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a user of its own, which only root can take";
  const int uid = 50000 + ::getpid() % 10000;
  const int kPdfs = 6, kTexts = 4;
  for (int i = 0; i < kPdfs; ++i) {
    writeFile(tree("doc" + std::to_string(i) + ".pdf"), testpdf::Build({{"Employee SSN 078-05-1120"}}));
  }
  for (int i = 0; i < kTexts; ++i) writeFile(tree("notes" + std::to_string(i) + ".txt"), "Employee SSN 078-05-1120\n");
  fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);  // a folder others write must be sticky
  sh("chown -R " + std::to_string(uid) + ":" + std::to_string(uid) + " '" + dir_.string() + "'");
  const std::string as = "/usr/bin/setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
                         " --clear-groups -- ";
  const fs::path db = dir_ / "velmorandi.db";
  const std::string unscanned = "select count(*) from files where scan_started_at is null";
  for (int limit : {12, 16}) {
    SCOPED_TRACE(limit);
    fs::remove(db);
    fs::remove(dir_ / "velmorandi.db-wal");
    fs::remove(dir_ / "velmorandi.db-shm");
    ASSERT_EQ(runIn(dir_, as, "enumerate tree").status, 0);
    // The limit is put on before the user is taken: run as the user, prlimit cannot reach an
    // executable in a folder closed to it (a checkout under /root), which setpriv, still
    // privileged when it starts its program, does; the limit passes on to the scan.
    RunResult r = runIn(dir_, "/usr/bin/prlimit --nproc=" + std::to_string(limit) + " -- " + as, "scan");
    const int64_t left = countRows(db, unscanned);
    EXPECT_EQ(countRows(db, "select count(*) from files where results like '%unavailable%'"), 0);
    Rows rows = readDB(db);
    for (int i = 0; i < kTexts; ++i) {
      EXPECT_TRUE(hasMatch(rows, tree("notes" + std::to_string(i) + ".txt").string(), "ssn=078-05-1120"));
    }
    if (left == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(std::to_string(left) + " files were not read for want of a resource and are left for "
                           "the next scan: cannot start the PDF engine: "),
                std::string::npos)
          << r.err;
    }
    RunResult again = runIn(dir_, as, "scan");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(scanningLines(again.out), static_cast<size_t>(left));
    EXPECT_EQ(countRows(db, unscanned), 0);
    EXPECT_EQ(countRows(db, "select count(*) from files where results != ''"), 0);
    EXPECT_EQ(countRows(db, "select count(*) from matches where type = 'ssn'"), kPdfs + kTexts);
  }
}

// A scan started from a terminal, with its standard error on that terminal (which is then its
// controlling terminal, as in a shell), starts readers that are the leaders of sessions of
// their own, have no controlling terminal and log into a pipe: no reader can type into the
// user's shell or write to the terminal.
TEST_F(ScanCommand, ReadersStartedFromATerminalHaveNone) {
  for (int i = 0; i < 300; ++i) {
    writeFile(tree("d" + std::to_string(i % 10) + "/doc" + std::to_string(i) + ".pdf"),
              testpdf::Build({{"Employee SSN 078-05-1120"}, {"Line two"}}));
  }
  ASSERT_EQ(velmorandi(dir_, "enumerate tree").status, 0);
  // What the scanner writes to the terminal is read, so that it never waits on it; on any
  // way out of the test the scanner is ended (before the terminal, whose reads then end).
  e2e::Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  struct Ended {
    pid_t pid = -1;
    ~Ended() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } scanning;

  // The scan in a session of its own, the terminal its input and error (the first terminal
  // a session leader opens becomes its controlling terminal).
  e2e::Launch how;
  how.in = how.err = terminal.path();
  how.newSession = true;
  const pid_t pid = e2e::StartVelmorandi(dir_, {"scan"}, how);
  ASSERT_GT(pid, 0);
  scanning.pid = pid;

  // The readers, once there are some; the scanner is stopped while they are looked at, so
  // that none is retired meanwhile. A child forked for a file may still end it after the stop,
  // and is then passed over.
  const std::string readerComm = std::string(textextract::readers::kReaderName) + "\n";
  auto readersNow = [&] {
    std::vector<int> found;
    for (int p : processesIn(dir_)) {
      if (p != pid && ReadWholeFile("/proc/" + std::to_string(p) + "/comm") == readerComm) found.push_back(p);
    }
    return found;
  };
  for (int i = 0; i < 6000 && readersNow().empty() && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGSTOP);
  const std::vector<std::string> scanner = ProcStatFields(pid);
  ASSERT_GE(scanner.size(), 5u);
  EXPECT_NE(scanner[4], "0") << "the scanner has its terminal";
  int prepared = 0;  // readers seen that lead a session of their own
  for (int r : readersNow()) {
    SCOPED_TRACE(r);
    const std::vector<std::string> stat = ProcStatFields(r);
    if (stat.size() < 5 || stat[0] == "Z") continue;  // a child that has ended its file
    // A prepared reader leads a session of its own; a child it forked for a file is in its
    // parent's.
    const bool leads = stat[3] == std::to_string(r);
    const bool inItsReaders = stat[3] == stat[1] && stat[1] != std::to_string(pid) &&
                              ReadWholeFile("/proc/" + stat[1] + "/comm") == readerComm;
    EXPECT_TRUE(leads || inItsReaders) << "session " << stat[3] << ", parent " << stat[1];
    EXPECT_EQ(stat[4], "0") << "controlling terminal";
    std::error_code ec;
    const fs::path log = fs::read_symlink("/proc/" + std::to_string(r) + "/fd/2", ec);
    if (!ec) {
      EXPECT_EQ(log.string().rfind("pipe:", 0), 0u) << log;
    } else if (ec.value() != ENOENT || leads) {  // ENOENT: a child that ended meanwhile
      EXPECT_EQ(ec.value(), EACCES) << "a reader's descriptors are listed with CAP_SYS_PTRACE only";
    }
    if (leads) ++prepared;
  }
  EXPECT_GT(prepared, 0) << "no reader seen";
  ::kill(pid, SIGCONT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  scanning.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(countRows(dir_ / "velmorandi.db", "select count(*) from matches where type = 'ssn'"), 300);
}

}  // namespace
