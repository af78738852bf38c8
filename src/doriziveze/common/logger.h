// The PDF engine's own logger: one process-wide `Log` that every engine layer writes its
// diagnostics to. The installed logger discards everything and answers false to every level
// query, and a message is only formatted when its level is enabled, so a diagnostic costs a
// virtual call and nothing else.
// Thread safety: `Log` is set before any engine code runs and never replaced; the installed
// logger holds no state.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace doriziveze::common {

using LogLevel = int;
inline constexpr LogLevel LogLevelError = 0;
inline constexpr LogLevel LogLevelWarning = 1;
inline constexpr LogLevel LogLevelNotice = 2;
inline constexpr LogLevel LogLevelInfo = 3;
inline constexpr LogLevel LogLevelDebug = 4;
inline constexpr LogLevel LogLevelTrace = 5;

// Message texts use {fmt} placeholders; values are passed unformatted and formatted only
// when IsLogLevel answers true for the message's level.
class Logger {
 public:
  virtual ~Logger() = default;

  template <class... A>
  void Debug(fmt::format_string<A...> f, A&&... a) { emit(LogLevelDebug, f, std::forward<A>(a)...); }
  template <class... A>
  void Error(fmt::format_string<A...> f, A&&... a) { emit(LogLevelError, f, std::forward<A>(a)...); }
  template <class... A>
  void Info(fmt::format_string<A...> f, A&&... a) { emit(LogLevelInfo, f, std::forward<A>(a)...); }
  // Whether messages of `level` are written.
  virtual bool IsLogLevel(LogLevel level) const = 0;
  template <class... A>
  void Notice(fmt::format_string<A...> f, A&&... a) { emit(LogLevelNotice, f, std::forward<A>(a)...); }
  template <class... A>
  void Trace(fmt::format_string<A...> f, A&&... a) { emit(LogLevelTrace, f, std::forward<A>(a)...); }
  template <class... A>
  void Warning(fmt::format_string<A...> f, A&&... a) { emit(LogLevelWarning, f, std::forward<A>(a)...); }

 protected:
  // Receives one formatted message of an enabled level.
  virtual void write(LogLevel level, std::string_view message) = 0;

 private:
  template <class... A>
  void emit(LogLevel level, fmt::format_string<A...> f, A&&... a) {
    if (!IsLogLevel(level)) return;
    write(level, fmt::format(f, std::forward<A>(a)...));
  }
};

// Discards every message; every level query answers false.
class DummyLogger final : public Logger {
 public:
  bool IsLogLevel(LogLevel) const override { return false; }

 protected:
  void write(LogLevel, std::string_view) override {}
};

// The engine-wide logger.
extern Logger& Log;

}  // namespace doriziveze::common
