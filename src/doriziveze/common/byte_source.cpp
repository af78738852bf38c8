#include "doriziveze/common/byte_source.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace doriziveze::common {

Result<std::size_t> MemoryReadSeeker::Read(std::uint8_t* p, std::size_t n) {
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
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) {
    return Error("seek: position overflow");
  }
  std::int64_t np = base + offset;
  if (np < 0) return Error("seek: negative position");
  pos_ = np;
  return pos_;
}

Result<std::unique_ptr<FileReadSeeker>> FileReadSeeker::Open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Error("open " + path + ": " + std::strerror(errno));
  return std::unique_ptr<FileReadSeeker>(new FileReadSeeker(f));
}

FileReadSeeker::~FileReadSeeker() { std::fclose(f_); }

Result<std::size_t> FileReadSeeker::Read(std::uint8_t* p, std::size_t n) {
  if (n == 0) return std::size_t{0};
  std::size_t got = std::fread(p, 1, n, f_);
  if (got > 0) return got;
  if (std::ferror(f_)) {
    std::clearerr(f_);
    return Error("read error");
  }
  return ErrEOF;
}

Result<std::int64_t> FileReadSeeker::Seek(std::int64_t offset, Whence whence) {
  int w = whence == Whence::Start ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
  if (whence == Whence::Current) {
    long cur = std::ftell(f_);
    if (cur < 0) return Error("seek error");
    if (static_cast<std::int64_t>(cur) + offset < 0) return Error("seek: negative position");
  } else if (whence == Whence::Start && offset < 0) {
    return Error("seek: negative position");
  }
  if (std::fseek(f_, static_cast<long>(offset), w) != 0) return Error("seek error");
  std::clearerr(f_);
  long pos = std::ftell(f_);
  if (pos < 0) return Error("seek error");
  return static_cast<std::int64_t>(pos);
}

}  // namespace doriziveze::common
