#include "strutil/log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace strutil {
namespace {

TEST(Log, PrefixHasDateTimeFileAndLine) {
  testing::internal::CaptureStderr();
  Logf("hello {}", 42);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d log_test\.cpp:\d+: hello 42\n)")))
      << out;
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

Ended runChild(void (*body)()) {
  const std::string base = ::testing::TempDir() + "fatal_" + std::to_string(::getpid());
  const std::string out = base + ".out", err = base + ".err";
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
