// The real `scan` whose disk fills while its workers, the PDF engine's pool and the OCR pool are
// still busy: every run ends with exit status 1 and the fatal line, never by a signal, and the
// rows committed before stay whole. The disk is a small tmpfs in a mount namespace of this test.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <thread>

#include "scan_util.h"

namespace {

using namespace scane2e;

constexpr int kRuns = 5;  // at once, so the scan's five-second pause before it starts is paid once

class ScanDiskFull : public ScanCommand {
 protected:
  void TearDown() override {
    for (const fs::path& m : mounted_) ::umount2(m.c_str(), MNT_DETACH);
    ScanCommand::TearDown();
  }

  fs::path runDir(int i) const { return dir_ / ("run" + std::to_string(i)); }

  // A tmpfs of `bytes` on each run's folder, seen by this process and its children only. False
  // when this system lets no one mount.
  bool mountSmallDisks(std::uintmax_t bytes) {
    const std::string options = "size=" + std::to_string(bytes / 1024) + "k";
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    for (int i = 0; i < kRuns; ++i) {
      fs::create_directories(runDir(i));
      if (::mount("tmpfs", runDir(i).c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return false;
      mounted_.push_back(runDir(i));
    }
    return true;
  }

  // Text files heavy with matches (they fill the database), PNG images for the OCR pool and PDFs
  // for the PDF engine's pool.
  void makeTree() {
    for (int i = 0; i < 1500; ++i) {
      std::string text;
      for (int j = 0; j < 30; ++j) {
        text += "Contact person" + std::to_string(i) + "x" + std::to_string(j) + "@example" + std::to_string(j) +
                ".com SSN 078-05-" + std::to_string(1000 + j) + " John Smith\n";
      }
      writeFile(tree("text/f" + std::to_string(i) + ".txt"), text);
    }
    sh("/usr/bin/convert -size 600x80 xc:white -font DejaVu-Sans -pointsize 30 -fill black "
       "-annotate +10+50 'Employee SSN 078-05-1120' '" + (dir_ / "scan.png").string() + "'");
    fs::create_directories(tree("images"));
    for (int i = 0; i < 200; ++i) fs::copy_file(dir_ / "scan.png", tree("images/i" + std::to_string(i) + ".png"));
    const std::string pdf = testpdf::Build({{"Quarterly report"}, {"Employee SSN 078-05-1120", true}});
    for (int i = 0; i < 100; ++i) writeFile(tree("pdfs/p" + std::to_string(i) + ".pdf"), pdf);
  }

  // Starts `velmorandi scan TREE` in run folder i; standard error goes to run<i>.err beside it.
  pid_t start(int i) {
    e2e::Launch how;
    how.out = "/dev/null";
    how.err = dir_ / ("run" + std::to_string(i) + ".err");
    return e2e::StartVelmorandi(runDir(i), {"scan", (dir_ / "tree").string()}, how);
  }

  std::vector<fs::path> mounted_;
};

// The wait status of `pid`, which is killed after two minutes (a hang is a failure too).
int waitFor(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

// The first column of the first row of `sql`, as text ("" when there is none).
std::string queryText(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  std::string v;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    if (const unsigned char* t = sqlite3_column_text(st, 0)) v = reinterpret_cast<const char*>(t);
  } else {
    v = std::string("error: ") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  return v;
}

TEST_F(ScanDiskFull, FullDiskEndsEveryRunWithTheFatalLineAndKeepsCommittedRows) {
  makeTree();
  // The paths dominate both what the enumeration writes and what a transaction of results
  // adds, so a disk of 13 times the enumerated database, whatever the length of the test
  // folder's path, holds the first transaction of results and fills in a later one.
  ASSERT_EQ(velmorandi(dir_, "enumerate tree").status, 0);
  const std::uintmax_t enumerated = fs::file_size(dir_ / "velmorandi.db");
  if (!mountSmallDisks(13 * enumerated)) GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; ++i) pids.push_back(start(i));
  std::vector<int> statuses;
  for (pid_t pid : pids) statuses.push_back(waitFor(pid));

  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const int status = statuses[i];
    const std::string err = ReadWholeFile(dir_ / ("run" + std::to_string(i) + ".err"));
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                            : "wait status " + std::to_string(status))
                                   << "\n" << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    expectOnlyLoggerLines(err);
    const std::string fatal = ": database or disk is full\n";
    ASSERT_GE(err.size(), fatal.size());
    EXPECT_EQ(err.substr(err.size() - fatal.size()), fatal) << err;
    size_t fatalLines = 0;
    for (size_t at = err.find(fatal); at != std::string::npos; at = err.find(fatal, at + 1)) ++fatalLines;
    EXPECT_EQ(fatalLines, 1u) << err;

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((runDir(i) / "velmorandi.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(queryText(db, "pragma integrity_check"), "ok");
    EXPECT_EQ(queryText(db, "select count(*) from files"), "1800");
    // Whole transactions, at least the first, and files left to scan: the workers were still
    // busy when the write failed. A transaction holds 250 records, or fewer when the collector's
    // tick commits what a slow or loaded machine gathered by then, so its size is not checked.
    const int scanned = std::stoi(queryText(db, "select count(*) from files where scan_started_at is not null"));
    EXPECT_GT(scanned, 0);
    EXPECT_LT(scanned, 1800);
    EXPECT_EQ(queryText(db, "select count(*) from matches where file_path not in "
                            "(select path from files where scan_started_at is not null)"),
              "0");
    // Every scanned text file has all its matches: the same number for each.
    EXPECT_EQ(queryText(db, "select count(distinct n) || ' ' || (min(n) > 0) from (select count(m.file_path) as n "
                            "from files f left join matches m on m.file_path = f.path "
                            "where f.extension = '.txt' and f.scan_started_at is not null group by f.path)"),
              "1 1");
    sqlite3_close(db);
  }
}

}  // namespace
