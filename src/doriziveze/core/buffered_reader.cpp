/*
 * Serves small reads out of one fixed buffer and goes to the source when that runs dry. Unread
 * bytes lie in buf_ from pos_ up to end_, and base_ tracks the file offset of buf_[0], so base_ +
 * end_ is where the source should stand; Reposition relies on that sum.
 */
#include "doriziveze/core/buffered_reader.h"

#include <cstring>

namespace doriziveze::core {

// Moves the unread bytes to the front, then makes at most one source read behind them. Success may
// add fewer bytes than wanted, or none, so Peek, ReadByte and Discard call it in loops.
Status BufferedReader::fill() {
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    // With base_ 1000 and pos_ 300, buf_[0] now holds offset 1300.
    if (base_ >= 0) base_ += static_cast<std::int64_t>(pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  // Once a read has failed, the source is not asked again until Reset clears err_.
  if (!err_.ok()) return err_;
  while (end_ < kSize) {
    auto r = src_->Read(buf_.data() + end_, kSize - end_);
    if (!r) {
      err_ = r.error();
      return err_;
    }
    end_ += *r;
    return {};
  }
  return {};
}

BufferedReader::Peeked BufferedReader::Peek(std::size_t n) {
  if (n > kSize) n = kSize;
  // fill may overwrite the consumed byte, leaving nothing to put back.
  canUnread_ = false;
  while (end_ - pos_ < n) {
    if (!fill()) break;
  }
  std::size_t have = end_ - pos_;
  if (have >= n) return {ByteView(buf_.data() + pos_, n), Status()};
  return {ByteView(buf_.data() + pos_, have), err_.ok() ? Status(ErrEOF) : err_};
}

Result<std::uint8_t> BufferedReader::ReadByte() {
  while (pos_ == end_) {
    if (auto st = fill(); !st) {
      canUnread_ = false;
      return st.error();
    }
  }
  canUnread_ = true;
  return buf_[pos_++];
}

Status BufferedReader::UnreadByte() {
  if (!canUnread_ || pos_ == 0) return Error("bufio: invalid use of UnreadByte");
  --pos_;
  canUnread_ = false;
  return {};
}

Result<std::size_t> BufferedReader::Discard(std::size_t n) {
  canUnread_ = false;
  std::size_t done = 0;
  while (done < n) {
    if (pos_ == end_) {
      // Bytes skipped before the failure stay consumed, though their count is not returned.
      if (auto st = fill(); !st) return st.error();
      continue;
    }
    std::size_t take = end_ - pos_;
    if (take > n - done) take = n - done;
    pos_ += take;
    done += take;
  }
  return done;
}

Result<std::size_t> BufferedReader::Read(std::uint8_t* p, std::size_t n) {
  canUnread_ = false;
  if (n == 0) return std::size_t{0};
  if (pos_ == end_) {
    if (!err_.ok()) return err_.error();
    // A large read on an empty buffer goes straight into the caller's memory. base_ first passes
    // the spent buffer, then the bytes read, so it still matches the source.
    if (n >= kSize) {
      if (base_ >= 0) base_ += static_cast<std::int64_t>(end_);
      pos_ = end_ = 0;
      auto r = src_->Read(p, n);
      if (!r) {
        err_ = r.error();
      } else if (base_ >= 0) {
        base_ += static_cast<std::int64_t>(*r);
      }
      return r;
    }
    if (auto st = fill(); !st && pos_ == end_) return st.error();
  }
  std::size_t take = end_ - pos_;
  if (take > n) take = n;
  std::memcpy(p, buf_.data() + pos_, take);
  pos_ += take;
  return take;
}

void BufferedReader::Reset(std::int64_t position) {
  pos_ = end_ = 0;
  canUnread_ = false;
  err_ = Status();
  base_ = position;
}

bool BufferedReader::Reposition(std::int64_t position) {
  if (base_ < 0 || position < base_) return false;
  const std::int64_t bufferEnd = base_ + static_cast<std::int64_t>(end_);
  if (position > bufferEnd) return false;
  // The bytes held are the file's whatever happened since; only the source's position
  // decides whether reading on from the buffer's end is still right.
  auto here = src_->Seek(0, common::Whence::Current);
  if (!here || *here != bufferEnd) return false;
  // With base_ 1000 and end_ 500, position 1200 gives pos_ 200, and 1500 gives an empty but valid
  // buffer.
  pos_ = static_cast<std::size_t>(position - base_);
  canUnread_ = false;
  return true;
}

}  // namespace doriziveze::core
