// A reader's standard error: a pipe that the scanner reads and writes to its own log, one
// quoted line for each line the reader wrote, so that nothing a reader writes reaches the
// terminal raw (no escape sequence, no control character). Bounded: a line is cut at
// kReaderLogLineBytes and the lines a reader writes about one file after the first
// kReaderLogLines are left out, so a reader that floods its log costs the scanner neither
// memory nor a log without end, and one file's flood costs no later file its lines; the
// pipe is read at every look at the reader, a bounded amount each time, so the reader never
// waits on it for long and never holds the scanner in it. Internal to the package.
// Thread safety: one thread at a time uses a readerLog (the one that holds its reader).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace textextract::readers {

inline constexpr size_t kReaderLogLineBytes = 1024;
inline constexpr int kReaderLogLines = 256;
// What one look at the pipe reads at most (a pipe's default capacity).
inline constexpr size_t kReaderLogDrainBytes = 64 << 10;

class readerLog {
 public:
  // Where the lines go: the scanner's log when empty.
  using sink = std::function<void(std::string_view line)>;

  // Takes the read end `fd` of the pipe (made non-blocking here) of the reader `pid`.
  readerLog(int fd, pid_t pid, sink out = {});
  ~readerLog();
  readerLog(const readerLog&) = delete;
  readerLog& operator=(const readerLog&) = delete;

  // The descriptor to wait on, -1 once the reader's end is closed.
  int fd() const { return fd_; }
  // Logs the whole lines the reader has written so far, without waiting, reading at most
  // kReaderLogDrainBytes.
  void drain();
  // A new file for the reader: what it wrote before is logged, how much of that was left out
  // said, and the new file has the whole allowance of lines.
  void nextFile();
  // After the reader's end: the rest it wrote, a last line that has no newline, and how much
  // was left out; closes the pipe.
  void finish();

 private:
  void take(std::string_view bytes);
  void line(std::string_view text, bool cut);
  void emit(const std::string& text);
  void sayLeftOut();
  void closeFd();

  int fd_;
  pid_t pid_;
  sink out_;
  std::string partial_;  // the line so far, at most kReaderLogLineBytes
  bool cutting_ = false; // the current line passed its bound: the rest of it is dropped
  int lines_ = 0;
  uint64_t leftOut_ = 0;  // bytes not logged once the lines ran out
};

}  // namespace textextract::readers
