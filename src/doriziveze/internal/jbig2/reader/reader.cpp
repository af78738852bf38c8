/*
 * Serves bits, bytes and words out of a byte sequence. The shared bit logic draws whole bytes
 * through takeByte and keeps the unread low bits of the last one in cache_, with their count in
 * bits_. Reader supplies takeByte over a span in memory and adds positioning. Mark and Reset save
 * and restore the byte position together with the held bits, since either alone would not describe
 * a place in the middle of a byte.
 */
#include "doriziveze/internal/jbig2/reader/reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "doriziveze/common/logger.h"

namespace doriziveze::internal::jbig2::reader {

using common::ErrEOF;
using common::Error;
using common::Result;

namespace {

// The n lowest bits set: lowMask(3) is 0x07. Masking with it keeps cache_ free of bits already
// returned, which ReadBits and ReadByte rely on when they use cache_ unmasked.
constexpr std::uint8_t lowMask(unsigned n) { return static_cast<std::uint8_t>((1u << n) - 1u); }

}  // namespace

std::uint8_t BitReader::Align() {
  std::uint8_t had = bits_;
  bits_ = 0;
  cache_ = 0;
  return had;
}

Result<int> BitReader::ReadBit() {
  if (bits_ > 0) {
    --bits_;
    int bit = (cache_ >> bits_) & 1;
    cache_ &= lowMask(bits_);
    return bit;
  }
  auto b = takeByte();
  if (!b) return b.error();
  bits_ = 7;
  cache_ = *b & 0x7F;
  return *b >> 7;
}

Result<bool> BitReader::ReadBool() {
  auto b = ReadBit();
  if (!b) return b.error();
  return *b == 1;
}

Result<std::uint64_t> BitReader::ReadBits(std::uint8_t n) {
  if (n > 64) return Error("reader: ReadBits: more than 64 bits asked");
  // The held bits cover the request with some left over. Asking for exactly bits_ bits takes the
  // path below, which then needs no new byte and leaves nothing held.
  if (n < bits_) {
    bits_ = static_cast<std::uint8_t>(bits_ - n);
    auto v = static_cast<std::uint64_t>((cache_ >> bits_) & lowMask(n));
    cache_ &= lowMask(bits_);
    return v;
  }
  // Saved so that a failed read gives the held bits back to the caller.
  const std::uint8_t heldBits = bits_;
  const std::uint8_t heldCache = cache_;
  std::uint64_t v = cache_;
  unsigned wanted = n - bits_;
  bits_ = 0;
  cache_ = 0;
  while (wanted >= 8) {
    auto b = takeByte();
    if (!b) {
      bits_ = heldBits;
      cache_ = heldCache;
      return b.error();
    }
    v = (v << 8) | *b;
    wanted -= 8;
  }
  if (wanted > 0) {
    auto b = takeByte();
    if (!b) {
      bits_ = heldBits;
      cache_ = heldCache;
      return b.error();
    }
    // The top bits of one more byte finish the value and the rest become the held bits. With 3
    // bits held and n = 12, wanted starts at 9: one whole byte leaves 1, so this byte gives its
    // top bit and 7 stay held.
    v = (v << wanted) | static_cast<std::uint64_t>(*b >> (8 - wanted));
    bits_ = static_cast<std::uint8_t>(8 - wanted);
    cache_ = *b & lowMask(bits_);
  }
  return v;
}

Result<std::uint8_t> BitReader::ReadByte() {
  auto b = takeByte();
  if (!b) return b.error();
  if (bits_ == 0) return *b;
  // The held bits become the top of the result and the number held does not change. With 3 held,
  // they move up by 5, the new byte adds its top 5 bits, and its low 3 are held next.
  auto v = static_cast<std::uint8_t>((cache_ << (8 - bits_)) | (*b >> bits_));
  cache_ = *b & lowMask(bits_);
  return v;
}

Result<std::uint32_t> BitReader::ReadUint32() {
  std::uint8_t b[4] = {0, 0, 0, 0};
  auto n = Read(b);
  if (!n) return n.error();
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

Result<std::size_t> BitReader::readBytewise(std::span<std::uint8_t> buffer) {
  std::size_t i = 0;
  for (; i < buffer.size(); ++i) {
    auto b = ReadByte();
    if (!b) {
      if (common::Is(b.error(), ErrEOF)) break;
      return b.error();
    }
    buffer[i] = *b;
  }
  return i;
}

Result<std::uint8_t> Reader::takeByte() {
  if (r_ < 0 || static_cast<std::uint64_t>(r_) >= in_.size()) return ErrEOF;
  return in_[static_cast<std::size_t>(r_++)];
}

Result<std::size_t> Reader::Read(std::span<std::uint8_t> buffer) {
  if (bits_ == 0) {
    if (r_ < 0 || static_cast<std::uint64_t>(r_) >= in_.size()) return ErrEOF;
    // On a byte boundary a short read succeeds with the smaller count; only a read that starts at
    // the end is ErrEOF. In the middle of a byte, the path below reports ErrEOF for any shortfall.
    std::size_t n = std::min(buffer.size(), in_.size() - static_cast<std::size_t>(r_));
    if (n > 0) std::memcpy(buffer.data(), in_.data() + r_, n);
    r_ += static_cast<std::int64_t>(n);
    return n;
  }
  auto n = readBytewise(buffer);
  if (!n) return n.error();
  if (*n < buffer.size()) return ErrEOF;
  return n;
}

void Reader::Mark() {
  mark_ = r_;
  markBits_ = bits_;
  markCache_ = cache_;
}

void Reader::Reset() {
  r_ = mark_;
  bits_ = markBits_;
  cache_ = markCache_;
}

Result<std::int64_t> Reader::Seek(std::int64_t offset, int whence) {
  std::int64_t base;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = r_; break;
    case 2: base = static_cast<std::int64_t>(in_.size()); break;
    default: return Error("reader.Reader.Seek: invalid whence");
  }
  std::int64_t pos;
  if (__builtin_add_overflow(base, offset, &pos)) {
    // Only a positive offset can overflow here (base is never negative): far past the end.
    pos = std::numeric_limits<std::int64_t>::max();
  }
  if (pos < 0) return Error("reader.Reader.Seek: negative position");
  // A position past the end is accepted here; the next read from it gives ErrEOF.
  r_ = pos;
  bits_ = 0;
  cache_ = 0;
  return r_;
}

void Reader::ConsumeRemainingBits() {
  if (bits_ == 0) return;
  auto r = ReadBits(bits_);
  if (!r) common::Log.Debug("ConsumeRemainigBits failed: {}", r.error().message());
}

std::shared_ptr<Reader> New(std::span<const std::uint8_t> data) { return std::make_shared<Reader>(data); }

}  // namespace doriziveze::internal::jbig2::reader
