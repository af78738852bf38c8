#include "strutil/log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "strutil/quote.h"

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
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  out += Escape(message);
  out.push_back('\n');
  std::lock_guard<std::mutex> lock(logMutex());
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

namespace {

// The held descriptor and the one standard error had before; -1 when nothing is held. Both
// change only under the log's lock.
int gHeldFd = -1;
int gSavedStderr = -1;

int unnamedFile() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) fd = ::memfd_create("velmorandi-log", MFD_CLOEXEC);
  return fd;
}

// Writes the held text back to the restored standard error, line by line escaped.
void writeBack(int fd) {
  struct stat st {};
  const uint64_t total = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  std::string held(static_cast<size_t>(std::min<uint64_t>(total, kHeldLogBytes)), '\0');
  size_t got = 0;
  while (got < held.size()) {
    const ssize_t n = ::pread(fd, held.data() + got, held.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  held.resize(got);
  std::string out = EscapeLines(held, false);
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  if (total > got) out += fmt::format("({} more bytes of log output were left out)\n", total - got);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool HoldStderr() {
  std::lock_guard<std::mutex> lock(logMutex());
  if (gHeldFd >= 0) return true;
  const int held = unnamedFile();
  if (held < 0) return false;
  std::fflush(stderr);
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || ::dup2(held, STDERR_FILENO) < 0) {
    if (saved >= 0) ::close(saved);
    ::close(held);
    return false;
  }
  gHeldFd = held;
  gSavedStderr = saved;
  return true;
}

void ReleaseStderr() {
  std::lock_guard<std::mutex> lock(logMutex());
  if (gHeldFd < 0) return;
  std::fflush(stderr);
  (void)::dup2(gSavedStderr, STDERR_FILENO);
  ::close(gSavedStderr);
  writeBack(gHeldFd);
  ::close(gHeldFd);
  gHeldFd = -1;
  gSavedStderr = -1;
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
  ReleaseStderr();
  LogLine(file, line, message);
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace strutil
