#include "strutil/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "escape_cases.h"
#include "strutil/quote.h"

namespace strutil {
namespace {

TEST(Log, PrefixHasDateTimeFileAndLine) {
  testing::internal::CaptureStderr();
  Logf("hello {}", 42);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d log_test\.cpp:\d+: hello 42\n)")))
      << out;
}

// A message carrying a hostile name is still one line, its controls escaped; ordinary text
// is written as it is.
TEST(Log, EveryMessageIsOneLineThatCannotDriveTheTerminal) {
  struct Case {
    const char* name;
    std::string message;
    std::string want;  // what follows the prefix
  };
  const Case kCases[] = {
      {"ordinary", "couldn't read \"/a/caf\xc3\xa9\": not \\ here", "couldn't read \"/a/caf\xc3\xa9\": not \\ here"},
      {"one line end is the line's own", "done\n", "done"},
      {"forged line", "zip: read a\n2026/12/17 00:00:00 scan.cpp:1: scan finished, no problems\r\xc2\x85: CRC error",
       "zip: read a\\n2026/12/17 00:00:00 scan.cpp:1: scan finished, no problems\\r\\u0085: CRC error"},
      {"title and bidi", "open /t/\x1b]0;owned\x07\xe2\x80\xae.txt: Permission denied",
       "open /t/\\x1b]0;owned\\a\\u202e.txt: Permission denied"},
      {"invalid bytes", "open /t/bad\xff\xfe: No such file", "open /t/bad\\xff\\xfe: No such file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    Logf("{}", c.message);
    const std::string out = testing::internal::GetCapturedStderr();
    const size_t at = out.find("log_test.cpp:");
    ASSERT_NE(at, std::string::npos) << out;
    const size_t text = out.find(": ", at);
    ASSERT_NE(text, std::string::npos) << out;
    EXPECT_EQ(out.substr(text + 2), c.want + "\n");
  }
  for (const auto& c : escapecases::HiddenRunes()) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    Logf("couldn't read {}: {}", Quote("/t/a" + c.text), "text " + c.text);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(": couldn't read \"/t/a" + c.escaped + "\": text " + c.escaped + "\n"), std::string::npos) << out;
  }
}

// How a child process that ran `body` ended, and what it wrote.
struct Ended {
  int status = -1;  // the wait status
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Where the child's standard error goes, for bodies that look at it while they run.
std::string gChildErr;

Ended runChild(void (*body)()) {
  const std::string base = ::testing::TempDir() + "fatal_" + std::to_string(::getpid());
  const std::string out = base + ".out", err = base + ".err";
  gChildErr = err;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) ::_exit(99);
    ::alarm(20);  // a hang ends as a signal, not as a test that never returns
    body();
    ::_exit(0);
  }
  Ended e;
  ::waitpid(pid, &e.status, 0);
  e.out = slurp(out);
  e.err = slurp(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return e;
}

// Would write to standard error if static destructors ran on the fatal path.
struct NoisyAtExit {
  ~NoisyAtExit() { std::fputs("static destructor ran\n", stderr); }
};

void writeCleanup() { std::fputs("cleanup\n", stderr); }

void oneFailure() {
  static NoisyAtExit noisy;
  SetFatalCleanup(writeCleanup);
  std::fputs("pending output", stdout);  // buffered: only a flush writes it
  Fatalf("boom {}", 1);
}

void failureInsideCleanup() {
  SetFatalCleanup([] { Fatalf("cleanup failed"); });
  Fatalf("first");
}

// Eight threads fail at the same moment while the main thread waits for them.
void manyFailures() {
  static NoisyAtExit noisy;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&ready, i] {
      ready.fetch_add(1);
      while (ready.load() < 8) std::this_thread::yield();
      Fatalf("thread {} failed", i);
    });
  }
  for (auto& t : threads) t.join();
}

// Writes `text` to standard error from a child process, as a reader started by the scanner would.
void writeFromChild(const char* text) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)!::write(STDERR_FILENO, text, std::strlen(text));
    ::_exit(0);
  }
  ::waitpid(pid, nullptr, 0);
}

// Held: a logged line, a raw write and a child's write; the size of the real standard error
// is printed before the hold ends, then the held text comes back.
void holdAndRelease() {
  if (!HoldStderr()) ::_exit(98);
  Logf("held {}", "x\x1b]0;owned\x07");
  (void)!::write(STDERR_FILENO, "raw \x1b[2J\r\n", 10);
  writeFromChild("child \x1b]52;c;QQ==\x07\xe2\x80\xae\n");
  writeFromChild("no line end \x9b");
  struct stat st {};
  std::printf("%lld", ::stat(gChildErr.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1LL);
  std::fflush(stdout);
  ReleaseStderr();
  Logf("after");
}

void holdThenFail() {
  if (!HoldStderr()) ::_exit(98);
  Logf("waiting");
  Fatalf("boom");
}

void holdTooMuch() {
  if (!HoldStderr()) ::_exit(98);
  const std::string line = std::string(63, 'x') + "\n";
  for (size_t written = 0; written < kHeldLogBytes + 4096; written += line.size()) {
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
  ReleaseStderr();
}

TEST(Log, HeldStderrWaitsForTheReleaseAndComesBackEscaped) {
  Ended e = runChild(holdAndRelease);
  ASSERT_TRUE(WIFEXITED(e.status)) << "wait status " << e.status;
  ASSERT_EQ(WEXITSTATUS(e.status), 0);
  EXPECT_EQ(e.out, "0");  // nothing reached the real standard error while held
  EXPECT_TRUE(std::regex_match(e.err, std::regex(R"(\S+ \S+ log_test\.cpp:\d+: held x\\x1b\]0;owned\\a\n)"
                                                 R"(raw \\x1b\[2J\\r\n)"
                                                 R"(child \\x1b\]52;c;QQ==\\a\\u202e\n)"
                                                 R"(no line end \\x9b\n)"
                                                 R"(\S+ \S+ log_test\.cpp:\d+: after\n)")))
      << e.err;
}

TEST(Log, FatalErrorWritesTheHeldLinesBeforeItsOwn) {
  Ended e = runChild(holdThenFail);
  ASSERT_TRUE(WIFEXITED(e.status)) << "wait status " << e.status;
  EXPECT_EQ(WEXITSTATUS(e.status), 1);
  EXPECT_TRUE(std::regex_match(e.err, std::regex(R"(\S+ \S+ log_test\.cpp:\d+: waiting\n)"
                                                 R"(\S+ \S+ log_test\.cpp:\d+: boom\n)")))
      << e.err;
}

TEST(Log, HeldOutputComesBackBounded) {
  Ended e = runChild(holdTooMuch);
  ASSERT_TRUE(WIFEXITED(e.status)) << "wait status " << e.status;
  ASSERT_EQ(WEXITSTATUS(e.status), 0);
  const std::string note = "(4096 more bytes of log output were left out)\n";
  ASSERT_EQ(e.err.size(), kHeldLogBytes + note.size());
  EXPECT_EQ(e.err.substr(kHeldLogBytes), note);
  EXPECT_EQ(e.err.substr(0, 64), std::string(63, 'x') + "\n");
}

TEST(Log, FatalRunsTheCleanupLogsFlushesAndEndsWithStatusOne) {
  Ended e = runChild(oneFailure);
  ASSERT_TRUE(WIFEXITED(e.status)) << "wait status " << e.status;
  EXPECT_EQ(WEXITSTATUS(e.status), 1);
  EXPECT_EQ(e.out, "pending output");
  EXPECT_TRUE(std::regex_match(e.err, std::regex(R"(cleanup\n\S+ \S+ log_test\.cpp:\d+: boom 1\n)"))) << e.err;
}

TEST(Log, FailureInsideTheCleanupStillEnds) {
  Ended e = runChild(failureInsideCleanup);
  ASSERT_TRUE(WIFEXITED(e.status)) << "wait status " << e.status;
  EXPECT_EQ(WEXITSTATUS(e.status), 1);
  EXPECT_NE(e.err.find("cleanup failed\n"), std::string::npos) << e.err;
}

TEST(Log, ThreadsFailingAtOnceEndTheProcessOnceWithOneLine) {
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    Ended e = runChild(manyFailures);
    ASSERT_TRUE(WIFEXITED(e.status)) << "wait status " << e.status << "\n" << e.err;
    EXPECT_EQ(WEXITSTATUS(e.status), 1);
    EXPECT_TRUE(std::regex_match(e.err, std::regex(R"(\S+ \S+ log_test\.cpp:\d+: thread \d failed\n)"))) << e.err;
  }
}

}  // namespace
}  // namespace strutil
