#include "strutil/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace strutil {

namespace {
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void LogLine(const char* file, int line, std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  std::string out = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} {}:{}: ", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, base, line);
  out.append(message);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  std::lock_guard<std::mutex> lock(logMutex());
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

namespace {
std::atomic<void (*)()> gFatalCleanup{nullptr};
std::atomic<bool> gEnding{false};
thread_local bool tEnding = false;
}  // namespace

void SetFatalCleanup(void (*cleanup)()) { gFatalCleanup.store(cleanup); }

void FatalExit(const char* file, int line, std::string_view message) {
  if (gEnding.exchange(true) && !tEnding) {
    // Another thread is ending the process: its _exit ends this thread too.
    for (;;) ::pause();
  }
  // A second failure on the same thread (inside the cleanup) skips the cleanup and ends at once.
  tEnding = true;
  if (auto cleanup = gFatalCleanup.exchange(nullptr)) cleanup();
  LogLine(file, line, message);
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace strutil
