// Helpers of the end-to-end scan tests: a fresh folder per test with fixtures made by Debian
// tools, a runner for the real executable and a reader of the resulting database.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../pdfiumw/pdf_builder.h"
#include "../proc_stat.h"
#include "../read_file.h"
#include "program.h"

namespace fs = std::filesystem;

namespace scane2e {

inline void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

using e2e::RunResult;

// Runs the command line `prefix` VELMORANDI_EXE `args` in `cwd`, its output in files there.
inline RunResult runIn(const fs::path& cwd, const std::string& prefix, const std::string& args) {
  return e2e::RunVelmorandi(cwd, args, prefix);
}

inline RunResult velmorandi(const fs::path& cwd, const std::string& args) { return runIn(cwd, "", args); }

// The same, ended after `seconds` (exit status 124) so that a run that would hang fails instead.
inline RunResult velmorandiWithin(const fs::path& cwd, int seconds, const std::string& args) {
  return runIn(cwd, "/usr/bin/timeout -k 5 " + std::to_string(seconds) + " ", args);
}

// The processes whose working folder is `dir`: the command and the readers it started.
inline std::vector<int> processesIn(const fs::path& dir) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    if (fs::read_symlink(e.path() / "cwd", ignored) == dir) out.push_back(std::stoi(name));
  }
  return out;
}

// The peak resident memory (VmHWM) of the process `pid` in kilobytes, 0 once it is gone.
inline long peakKB(int pid) { return ProcStatusNumber(pid, "VmHWM:"); }

// Starts the executable `exe` in `cwd` with its output in files there and the variables `env`
// (NAME=value) set.
inline pid_t start(const fs::path& cwd, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}, const char* exe = VELMORANDI_EXE) {
  e2e::Launch how;
  how.env = env;
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::Start(cwd, argv, how);
}

// Starts `scan` in `cwd` to stop itself once it has written `writes` transactions (as Ctrl-Z
// would stop it), and waits for that stop: its process id, or -1 when it ended first. Rows
// were committed by then and the scan is not done, whatever the machine's speed. The tests'
// own build of the scanner does that; the shipped one has no such way.
inline pid_t scanStoppedAfterWrites(const fs::path& cwd, int writes) {
  const pid_t pid = start(cwd, {"scan"}, {"VELMORANDI_TEST_STOP_AFTER_WRITES=" + std::to_string(writes)},
                          VELMORANDI_STOPPING_EXE);
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, WUNTRACED) != pid) return -1;
  return WIFSTOPPED(status) ? pid : -1;
}

// Every line on standard error comes from the process logger.
inline void expectOnlyLoggerLines(const std::string& err) {
  static const std::regex kLine(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [^ :]+:\d+: .*)");
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_match(line, kLine)) << "not a logger line: " << line;
  }
}

// path -> column values, and path -> "type=text" match rows.
struct Rows {
  std::map<std::string, std::map<std::string, std::string>> files;
  std::multimap<std::string, std::string> matches;
};

inline Rows readDB(const fs::path& db) {
  Rows rows;
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h,
                     "select path, coalesce(mime_type,''), coalesce(sha256,''), skip, "
                     "scan_started_at is not null, coalesce(results,''), coalesce(parent_path,'') "
                     "from files", -1, &st, nullptr);
  static const char* kCols[] = {"path", "mime", "sha", "skip", "scanned", "results", "parent"};
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string path = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    for (int i = 1; i < 7; ++i) {
      const unsigned char* v = sqlite3_column_text(st, i);
      rows.files[path][kCols[i]] = v ? reinterpret_cast<const char*>(v) : "";
    }
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(h, "select file_path, type, text from matches", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    rows.matches.emplace(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                         std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))) + "=" +
                             reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return rows;
}

// The one number a query gives (a count), or -1 when the database cannot answer.
inline int64_t countRows(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return n;
}

// How many "scanning" progress lines a scan printed.
inline size_t scanningLines(const std::string& out) {
  size_t n = 0;
  for (size_t at = out.find("scanning \""); at != std::string::npos; at = out.find("scanning \"", at + 1)) ++n;
  return n;
}

inline bool hasMatch(const Rows& r, const std::string& path, const std::string& m) {
  auto [a, b] = r.matches.equal_range(path);
  for (auto it = a; it != b; ++it) {
    if (it->second == m) return true;
  }
  return false;
}

class ScanCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("velmorandi-e2e-scan-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tree");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path tree(const std::string& rel) { return dir_ / "tree" / rel; }

  void makeTextFixtures() {
    const std::string pii = "Contact John Smith at john.smith@example.com, SSN 078-05-1120.\n";
    writeFile(tree("notes.txt"), pii);
    writeFile(tree("sub/data.txt.in"), pii);
    sh("/bin/gzip -n -c '" + tree("sub/data.txt.in").string() + "' > '" + tree("sub/data.gz").string() + "'");
    fs::remove(tree("sub/data.txt.in"));
    writeFile(tree("t/inner.txt"), pii);
    sh("/bin/tar -czf '" + tree("bundle.tar.gz").string() + "' -C '" + tree("t").string() + "' inner.txt");
    fs::remove_all(tree("t"));
    writeFile(dir_ / "z/folder/member.txt", pii);
    sh("cd '" + (dir_ / "z").string() + "' && /usr/bin/zip -qr '" + tree("archive.zip").string() + "' folder");
    sh("/usr/bin/python3 -c \"import openpyxl; wb = openpyxl.Workbook(); wb.active['A1'] = "
       "'SSN 078-05-1120'; wb.save('" + tree("book.xlsx").string() + "')\"");
    writeFile(tree("doc.pdf"), testpdf::Build({{"Quarterly report"}, {"Employee SSN 078-05-1120"}}));
    writeFile(tree("form.pdf"), testpdf::Build({{"Application form", false, "SSN 078-05-1120"}}));
    writeFile(tree("mail.mbox"), "From a@b Mon Jan  1 00:00:00 2024\nSubject: hi\n\nSSN 078-05-1120\n");
    writeFile(tree("empty.txt"), "");
  }

  void makeImageFixtures() {
    auto draw = [](const std::string& background) {
      return "-size 1500x160 xc:" + background + " -font DejaVu-Sans -pointsize 44 -fill black "
             "-annotate +20+100 'Employee SSN 078-05-1120' -density 300 ";
    };
    sh("/usr/bin/convert " + draw("white") + "'" + tree("scan.png").string() + "'");
    sh("/usr/bin/convert " + draw("white") + "'" + tree("photo.jpg").string() + "'");
    sh("/usr/bin/img2pdf -o '" + tree("imageonly.pdf").string() + "' '" + tree("scan.png").string() + "'");
    // Screenshots and exported images: the same text on a transparent background.
    sh("/usr/bin/convert " + draw("none") + "-define png:color-type=6 '" + tree("rgba.png").string() + "'");
    sh("/usr/bin/convert " + draw("none") + "-define png:color-type=4 '" + tree("grayalpha.png").string() + "'");
  }

  fs::path dir_;
};

}  // namespace scane2e
