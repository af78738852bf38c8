// The scanner's process-wide logger: one line per call on standard error, prefixed with the
// local date, the time and the calling source file's base name and line, as in
// "2026/12/15 22:24:07 enumerate.cpp:42: message", the message escaped (strutil::Escape) so one
// call is one line that cannot drive the terminal. The PDF engine has its own quiet logger.
// Thread safety: lines from several threads never interleave.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <type_traits>

namespace strutil {

// A format string that also remembers where the call was written.
template <class... Args>
struct LogFormat {
  fmt::format_string<Args...> fmt;
  const char* file;
  int line;
  template <class S>
  consteval LogFormat(const S& s, const char* f = __builtin_FILE(), int l = __builtin_LINE())
      : fmt(s), file(f), line(l) {}
};

void LogLine(const char* file, int line, std::string_view message);

// The fatal path: runs the cleanup set below, logs the line, flushes standard output and error
// and ends the process with _exit(1). Worker threads may still be running, so no static
// destructor or exit handler runs under them; SQLite's committed transactions are already
// durable. When several threads fail at once the first ends the process and the others wait
// for that end, so one fatal line is printed.
[[noreturn]] void FatalExit(const char* file, int line, std::string_view message);

// What must not be left behind when the process ends on the fatal path (the terminal viewer
// restores the terminal); run once, before the fatal line is logged. Null clears it.
void SetFatalCleanup(void (*cleanup)());

// While standard error is held, what is written to it (the descriptor: by this process and by
// the processes it starts meanwhile) goes to an unnamed temporary file instead, so nothing
// lands on the screen of a full-screen view. ReleaseStderr points it back and writes what was
// held there, each line escaped, at most kHeldLogBytes of it and then a line saying how much was
// left out. HoldStderr is false, and changes nothing, when no temporary file can be made; a
// fatal error releases the hold before its own line. One hold at a time.
inline constexpr size_t kHeldLogBytes = size_t{1} << 20;
bool HoldStderr();
void ReleaseStderr();

template <class... Args>
void Logf(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
  LogLine(f.file, f.line, fmt::format(f.fmt, std::forward<Args>(args)...));
}

// Logs the line and ends the process with exit status 1 (see FatalExit).
template <class... Args>
[[noreturn]] void Fatalf(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
  FatalExit(f.file, f.line, fmt::format(f.fmt, std::forward<Args>(args)...));
}

}  // namespace strutil
