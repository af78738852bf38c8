// The real root command in a tmux pane over a fixture database: the list, the cursor keys,
// the detail JSON and quitting with status 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "cmd/db.h"
#include "hashutil/hash.h"
#include "../read_file.h"
#include "program.h"

namespace fs = std::filesystem;

namespace {

std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

class TuiE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmorandi-e2e-tui-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Made as the scanner makes it: the user's alone, as every command wants it.
    auto d = cmd::DB::Open((dir_ / "velmorandi.db").string());
    ASSERT_TRUE(d.ok()) << d.error().message();
    auto c = (*d)->Acquire();
    ASSERT_TRUE(c.ok()) << c.error().message();
    ASSERT_TRUE((*c)->Exec(cmd::kSchema).ok());
    // 40 files ranked by their tax-id count, f39 strongest; a stronger one under .config.
    for (int i = 0; i < 40; ++i) {
      fs::path p = path(i);
      std::ofstream(p) << "note " << i << "\n";
      ASSERT_TRUE((*c)->Run("insert into files (path, size, extension, potential_tax_ids_or_ssns, "
                            "unique_addresses) values (?, ?, '.txt', ?, 0)",
                            {p.string(), int64_t(7), int64_t(i)})
                      .ok());
    }
    ASSERT_TRUE((*c)->Run("insert into files (path, potential_tax_ids_or_ssns) values (?, 999)",
                          {(dir_ / ".config" / "hidden.txt").string()})
                    .ok());
    sock_ = (dir_ / "tmux.sock").string();
  }

  void TearDown() override {
    shell(tmux("kill-server") + " 2>/dev/null");
    fs::remove_all(dir_);
  }

  std::string tmux(const std::string& args) const {
    return "/usr/bin/tmux -S '" + sock_ + "' -f /dev/null " + args;
  }
  // Starts the viewer in a tmux pane through a script, which records the viewer's process id,
  // its exit status and the terminal settings after it ended.
  void start() const {
    std::ofstream(dir_ / "run.sh") << "cd '" << dir_.string() << "'\n"
                                   << "sh -c 'echo $$ > pid.txt; exec \"$0\"' '" << VELMORANDI_EXE
                                   << "' 2>err.txt\n"
                                   << "status=$?\n"
                                   << "stty -a > stty.txt\n"
                                   << "echo $status > status.txt\n";
    shell(tmux("new-session -d -s viewer -x 150 -y 60 \"sh '" + (dir_ / "run.sh").string() + "'\""));
  }
  // The viewer's exit status as the shell reports it, once it has ended.
  std::string exitStatus() const {
    for (int i = 0; i < 200 && ReadWholeFile(dir_ / "status.txt").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ReadWholeFile(dir_ / "status.txt");
  }

  std::string path(int i) const { return (dir_ / fmt::format("f{}.txt", i)).string(); }
  std::string screen() const { return shell(tmux("capture-pane -p -t viewer")); }
  void keys(const std::string& k) const { shell(tmux("send-keys -t viewer " + k)); }

  // Waits up to 10 seconds for the screen to satisfy `ok`; returns the last screen seen.
  std::string waitFor(const std::function<bool(const std::string&)>& ok) const {
    std::string s;
    for (int i = 0; i < 200; ++i) {
      s = screen();
      if (ok(s)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "screen never matched; last screen:\n" << s;
    return s;
  }
  static std::function<bool(const std::string&)> shows(const std::string& text) {
    return [text](const std::string& s) { return s.find(text) != std::string::npos; };
  }

  fs::path dir_;
  std::string sock_;
};

TEST_F(TuiE2E, BrowsesTheStrongestFilesAndQuits) {
  start();

  std::string s = waitFor(shows("Press q to quit."));
  std::vector<std::string> listed;
  for (const auto& l : lines(s)) {
    if (l.rfind("> ", 0) == 0 || l.rfind("  /", 0) == 0) listed.push_back(l);
  }
  ASSERT_EQ(listed.size(), 35u) << s;
  EXPECT_EQ(listed[0], "> " + path(39));
  EXPECT_EQ(listed[1], "  " + path(38));
  EXPECT_EQ(s.find(".config"), std::string::npos);

  keys("Down");
  waitFor(shows("> " + path(38)));
  keys("j");
  waitFor(shows("> " + path(37)));
  keys("k");
  waitFor(shows("> " + path(38)));

  // Alt+j must not move the cursor: the detail view then shows the same file.
  keys("M-j");
  keys("l");
  s = waitFor(shows("\"path\": \"" + path(38) + "\""));
  // Scanned afresh from disk: the fixture row holds no checksum.
  EXPECT_NE(s.find("\"sha256\": \"" + hashutil::SHAContents("note 38\n") + "\""), std::string::npos) << s;
  EXPECT_NE(s.find("\"exact_matches\": 0"), std::string::npos) << s;

  // A file deleted since it was listed still gets a detail view.
  fs::remove(path(37));
  keys("Down");
  waitFor(shows("\"path\": \"" + path(37) + "\""));
  keys("Left");
  waitFor(shows("> " + path(37)));

  keys("q");
  EXPECT_EQ(exitStatus(), "0\n") << ReadWholeFile(dir_ / "err.txt");
  EXPECT_NE(ReadWholeFile(dir_ / "stty.txt").find(" icanon"), std::string::npos);
}

// A name made to drive the terminal is one escaped row; the log line of its rescan, once the
// file is gone, waits until the viewer ends and comes out escaped.
TEST_F(TuiE2E, HostileNameIsOneRowAndItsLogLineWaitsForTheEnd) {
  const std::string evil = (dir_ / "evil\n\x1b]0;owned\x07.txt").string();
  std::ofstream(evil) << "SSN 078-05-1120\n";
  {
    auto c = cmd::Conn::Open((dir_ / "velmorandi.db").string());
    ASSERT_TRUE(c.ok()) << c.error().message();
    ASSERT_TRUE((*c)->Run("insert into files (path, potential_tax_ids_or_ssns) values (?, 500)", {evil}).ok());
  }
  start();
  const std::string row = "> " + dir_.string() + "/evil\\n\\x1b]0;owned\\a.txt";
  std::string s = waitFor(shows(row));
  EXPECT_NE(s.find("\n  " + path(39) + "\n"), std::string::npos) << s;  // the next row is the next file

  const std::string logBefore = ReadWholeFile(dir_ / "err.txt");
  fs::remove(evil);
  keys("l");
  s = waitFor(shows("\"path\": \"" + dir_.string() + "/evil\\n\\u001b]0;owned\\u0007.txt\""));
  EXPECT_EQ(s.find("scan_file.cpp:"), std::string::npos) << s;  // no log line on the screen
  EXPECT_EQ(ReadWholeFile(dir_ / "err.txt"), logBefore);
  EXPECT_NE(shell(tmux("display-message -p -t viewer '#{pane_title}'")), "owned\n");

  keys("q");
  EXPECT_EQ(exitStatus(), "0\n");
  const std::string err = ReadWholeFile(dir_ / "err.txt");
  EXPECT_NE(err.find("scan_file.cpp:"), std::string::npos) << err;
  EXPECT_NE(err.find(dir_.string() + "/evil\\n\\x1b]0;owned\\a.txt: No such file or directory\n"), std::string::npos)
      << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

// A listed file whose folder was swapped for a link to a folder of the user's since it was
// recorded: the detail view's rescan reads nothing through the link and says what the path is.
TEST_F(TuiE2E, DetailViewReadsNoFileThroughALink) {
  fs::create_directories(dir_ / "share" / "sub");
  fs::create_directories(dir_ / "private");
  std::ofstream(dir_ / "share" / "sub" / "taxes.txt") << "nothing here\n";
  std::ofstream(dir_ / "private" / "taxes.txt") << "card 5555555555554444\n";
  const std::string recorded = fs::canonical(dir_ / "share").string() + "/sub/taxes.txt";
  {
    auto c = cmd::Conn::Open((dir_ / "velmorandi.db").string());
    ASSERT_TRUE(c.ok()) << c.error().message();
    ASSERT_TRUE((*c)->Run("insert into files (path, potential_tax_ids_or_ssns) values (?, 500)", {recorded}).ok());
  }
  fs::rename(dir_ / "share" / "sub", dir_ / "share" / "sub.old");
  fs::create_directory_symlink(dir_ / "private", dir_ / "share" / "sub");
  start();
  waitFor(shows("> " + recorded));
  keys("l");
  std::string s = waitFor(shows("(the path runs through a symbolic link)"));
  EXPECT_NE(s.find("\"path\": \"" + recorded + "\""), std::string::npos) << s;
  EXPECT_EQ(s.find("5555555555554444"), std::string::npos) << s;
  keys("q");
  EXPECT_EQ(exitStatus(), "0\n") << ReadWholeFile(dir_ / "err.txt");
}

TEST_F(TuiE2E, TerminationSignalRestoresTheTerminal) {
  start();
  waitFor(shows("Press q to quit."));
  std::string pid = ReadWholeFile(dir_ / "pid.txt");
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(std::stoi(pid), SIGTERM), 0);
  EXPECT_EQ(exitStatus(), std::to_string(128 + SIGTERM) + "\n");
  // Raw mode is gone: line editing and echo are back.
  std::string stty = ReadWholeFile(dir_ / "stty.txt");
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
}

TEST_F(TuiE2E, NoUsableTerminalIsReportedAndFails) {
  e2e::Launch how;
  how.env = {"TERM=no-such-terminal"};
  how.in = how.err = "/dev/null";
  const e2e::RunResult r = e2e::Run(dir_, {VELMORANDI_EXE}, how);
  EXPECT_EQ(r.out.rfind("Alas, there's been an error: ", 0), 0u) << r.out;
  EXPECT_EQ(r.status, 1) << r.out;
}

}  // namespace
