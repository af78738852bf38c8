#include "textextract/scanner_side/reader_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "strutil/log.h"
#include "strutil/quote.h"
#include "textextract/readers.h"

namespace textextract::readers {

readerLog::readerLog(int fd, pid_t pid, sink out) : fd_(fd), pid_(pid), out_(std::move(out)) {
  if (fd_ >= 0) (void)::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

readerLog::~readerLog() { closeFd(); }

void readerLog::closeFd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void readerLog::emit(const std::string& text) {
  if (out_) {
    out_(text);
  } else {
    strutil::Logf("{}", text);
  }
}

namespace {

// What the kernel refused of a reader's confinement is the same for every reader: said once
// per command. A bounded number of distinct lines is kept.
bool firstSaid(std::string_view text) {
  constexpr size_t kKept = 64;
  static std::mutex mu;
  static std::set<std::string, std::less<>> said;
  std::lock_guard<std::mutex> lk(mu);
  if (said.count(text) > 0) return false;
  if (said.size() < kKept) said.emplace(text);
  return true;
}

}  // namespace

void readerLog::line(std::string_view text, bool cut) {
  if (const size_t at = text.find(kConfinementLine); at != std::string_view::npos && !firstSaid(text.substr(at))) {
    return;
  }
  if (lines_ >= kReaderLogLines) {
    leftOut_ += text.size() + 1;
    return;
  }
  ++lines_;
  emit(fmt::format("reader {}: {}{}", pid_, strutil::Quote(text), cut ? " (cut)" : ""));
  if (lines_ == kReaderLogLines) {
    emit(fmt::format("reader {}: has logged {} lines about one file; the rest of them is left out", pid_,
                     kReaderLogLines));
  }
}

void readerLog::take(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    if (!cutting_) {
      const size_t room = kReaderLogLineBytes - partial_.size();
      partial_.append(piece.substr(0, room));
      if (piece.size() > room) {
        line(partial_, true);
        partial_.clear();
        cutting_ = true;
      }
    }
    if (cutting_ && lines_ >= kReaderLogLines) leftOut_ += piece.size();
    if (nl == std::string_view::npos) return;
    if (!cutting_) line(partial_, false);
    partial_.clear();
    cutting_ = false;
    bytes.remove_prefix(nl + 1);
  }
}

void readerLog::drain() {
  char buf[4096];
  // At most a pipe's worth for one call: a reader that writes as fast as this reads keeps its
  // watch going round, and so within its bounds.
  for (size_t got = 0; fd_ >= 0 && got < kReaderLogDrainBytes;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      got += static_cast<size_t>(n);
      take(std::string_view(buf, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    closeFd();  // the reader's end is closed (or the pipe failed): nothing more comes
  }
}

void readerLog::nextFile() {
  drain();
  sayLeftOut();
  lines_ = 0;
}

void readerLog::sayLeftOut() {
  if (leftOut_ > 0) {
    emit(fmt::format("reader {}: {} bytes of its log were left out", pid_, leftOut_));
    leftOut_ = 0;
  }
}

void readerLog::finish() {
  // The reader has ended: the pipe holds all it wrote. Never a blocking read, as a program
  // the reader started before its confinement (a sanitizer's symbolizer) may hold the pipe.
  drain();
  closeFd();
  if (!partial_.empty() && !cutting_) line(partial_, false);
  partial_.clear();
  cutting_ = false;
  sayLeftOut();
}

}  // namespace textextract::readers
