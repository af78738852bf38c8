/*
 * Implements seekable reading over memory and over a stdio file. Both sources keep a logical
 * position that Seek sets and Read advances by the bytes delivered. A rejected seek leaves that
 * position unchanged. The file source also tracks where its stream really stands and reconciles
 * the two when a read comes.
 */
#include "doriziveze/common/byte_source.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace doriziveze::common {

Result<std::size_t> MemoryReadSeeker::Read(std::uint8_t* p, std::size_t n) {
  // The position may lie past the end after a seek, so this test must come before the subtraction
  // below, which would otherwise wrap.
  if (pos_ < 0 || static_cast<std::uint64_t>(pos_) >= view_.size()) return ErrEOF;
  if (n == 0) return std::size_t{0};
  std::size_t avail = view_.size() - static_cast<std::size_t>(pos_);
  std::size_t take = n < avail ? n : avail;
  std::memcpy(p, view_.data() + pos_, take);
  pos_ += static_cast<std::int64_t>(take);
  return take;
}

Result<std::int64_t> MemoryReadSeeker::Seek(std::int64_t offset, Whence whence) {
  std::int64_t base = 0;
  if (whence == Whence::Current) base = pos_;
  if (whence == Whence::End) base = static_cast<std::int64_t>(view_.size());
  // base is never negative, so only a positive offset can overflow.
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) {
    return Error("seek: position overflow");
  }
  std::int64_t np = base + offset;
  if (np < 0) return Error("seek: negative position");
  pos_ = np;
  return pos_;
}

Result<std::unique_ptr<FileReadSeeker>> FileReadSeeker::Open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rbe");  // e: close-on-exec
  if (f == nullptr) return Error("open " + path + ": " + std::strerror(errno));
  return std::unique_ptr<FileReadSeeker>(new FileReadSeeker(f));
}

FileReadSeeker::~FileReadSeeker() { std::fclose(f_); }

// The position is kept here and the file moved only when a read needs it elsewhere: parsers
// ask for the position and seek back and forth far more often than they read.
Result<std::size_t> FileReadSeeker::Read(std::uint8_t* p, std::size_t n) {
  if (n == 0) return std::size_t{0};
  if (filePos_ != pos_) {
    if (std::fseek(f_, static_cast<long>(pos_), SEEK_SET) != 0) {
      // No valid position equals -1, so the next non-empty read has to seek again.
      filePos_ = -1;
      return Error("seek error");
    }
    std::clearerr(f_);
    filePos_ = pos_;
  }
  std::size_t got = std::fread(p, 1, n, f_);
  pos_ += static_cast<std::int64_t>(got);
  filePos_ = pos_;
  // A short read hands over its bytes first; the end or an error is reported only by a read that
  // gets none.
  if (got > 0) return got;
  if (std::ferror(f_)) {
    std::clearerr(f_);
    return Error("read error");
  }
  return ErrEOF;
}

Result<std::int64_t> FileReadSeeker::Seek(std::int64_t offset, Whence whence) {
  std::int64_t base = 0;
  if (whence == Whence::Current) {
    base = pos_;
  } else if (whence == Whence::End) {
    if (std::fseek(f_, 0, SEEK_END) != 0) return Error("seek error");
    long end = std::ftell(f_);
    if (end < 0) return Error("seek error");
    std::clearerr(f_);
    // Measuring the end moved the stream, so this is recorded and the next read knows to seek back
    // to pos_.
    filePos_ = end;
    base = end;
  }
  std::int64_t to = 0;
  // The builtin catches overflow in either direction before the sum is used.
  if (__builtin_add_overflow(base, offset, &to) || to < 0) return Error("seek: negative position");
  pos_ = to;
  return to;
}

}  // namespace doriziveze::common
