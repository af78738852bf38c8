/*
 * Collects output bits and bytes in storage that grows on demand. Each write first extends the
 * data through reserve or reserveTo, then stores at the position given by byteIndex_ and
 * bitIndex_. The data length len_ is separate from that position, so skipping backwards moves the
 * position without shortening the data. Bits are OR-ed in, which is why newly reserved bytes have
 * to be zero.
 */
#include "doriziveze/internal/jbig2/writer/buffer.h"

#include <algorithm>
#include <cstring>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::writer {

common::Status Buffer::reserve(std::size_t n) {
  const std::size_t cap = store_.size();
  if (cap - len_ >= n) {
    // Storage kept by Reset may hold old bytes; reserved bytes must be zero for the OR-ing.
    if (n > 0) std::memset(store_.data() + len_, 0, n);
    len_ += n;
    return {};
  }
  if (cap == 0 && n < 64) {
    store_.assign(64, 0);
    len_ = n;
    return {};
  }
  // A write that starts inside a byte spills into one byte more than it brings, hence the extra
  // one.
  const std::uint64_t newLen = std::uint64_t{len_} + n + (bitIndex_ != 0 ? 1 : 0);
  if (n > maxBytes_ || newLen > maxBytes_) {
    common::Log.Error("BUFFER too large");
    return common::LimitError("JBIG2 buffer size");
  }
  std::uint64_t newCap = 2 * std::uint64_t{cap} + n;
  // Growth roughly doubles the storage but stays within the limit, and newLen was checked against
  // it above. With cap 64, len_ 60 and n 10 on a byte boundary, newLen is 70 and newCap 138; a
  // limit of 100 would cut newCap to 100.
  newCap = std::max<std::uint64_t>(newLen, std::min<std::uint64_t>(newCap, maxBytes_));
  std::vector<std::uint8_t> grown(static_cast<std::size_t>(newCap), 0);
  if (len_ > 0) std::memcpy(grown.data(), store_.data(), len_);
  store_ = std::move(grown);
  len_ = static_cast<std::size_t>(newLen);
  return {};
}

common::Status Buffer::WriteBit(int bit) {
  if (bit != 0 && bit != 1) {
    return errors::Errorf("Buffer.WriteBit", "bit value must be in range {{0,1}} but is: {}", bit);
  }
  if (auto s = reserveTo(byteIndex_ + 1); !s) return s;
  internal::orBit(store_.data(), byteIndex_, bitIndex_, msb_, bit);
  if (++bitIndex_ == 8) {
    bitIndex_ = 0;
    ++byteIndex_;
  }
  return {};
}

common::Result<int> Buffer::WriteBits(std::uint64_t bits, int number) {
  if (number < 0 || number > 64) {
    return errors::Errorf("Buffer.WriterBits", "bits number must be in range <0,64>, is: '{}'", number);
  }
  for (int k = 0; k < number; ++k) {
    // Picks the bit that belongs next in the stream's order. For the value 110 in binary and
    // number 3, MSB order writes 1, 1, 0 and LSB order writes 0, 1, 1.
    const int i = msb_ ? number - 1 - k : k;
    if (auto s = WriteBit(static_cast<int>((bits >> i) & 1)); !s) {
      return errors::Wrapf(s.error(), "Buffer.WriterBits", "bit: {}", i);
    }
  }
  return number / 8;
}

common::Status Buffer::WriteByte(std::uint8_t b) {
  // In the middle of a byte, the value is split over two bytes, and both must exist before putByte
  // runs.
  if (auto s = reserveTo(byteIndex_ + (bitIndex_ != 0 ? 2 : 1)); !s) return s;
  internal::putByte(store_.data(), byteIndex_, bitIndex_, msb_, b);
  return {};
}

common::Result<std::size_t> Buffer::Write(std::span<const std::uint8_t> p) {
  if (auto s = reserve(p.size()); !s) return s.error();
  if (bitIndex_ == 0) {
    std::size_t n = std::min(p.size(), len_ - byteIndex_);
    if (n > 0) std::memcpy(store_.data() + byteIndex_, p.data(), n);
    byteIndex_ += n;
    return n;
  }
  for (std::uint8_t b : p) {
    if (auto s = WriteByte(b); !s) return s.error();
  }
  return p.size();
}

common::Status Buffer::SkipBits(std::int64_t n) {
  if (n == 0) return {};
  const std::int64_t bit = bitIndex_;
  // The target is still in the current byte, so only the bit index moves; a later write reserves
  // the byte if it is missing.
  if (n > -8 && n < 8 && bit + n >= 0 && bit + n <= 7) {
    bitIndex_ = static_cast<std::uint8_t>(bit + n);
    return {};
  }
  std::int64_t pos;
  if (__builtin_add_overflow(static_cast<std::int64_t>(byteIndex_) * 8 + bit, n, &pos)) {
    return common::LimitError("JBIG2 buffer size");
  }
  if (pos < 0) return errors::Error("Writer.SkipBits", "index out of range");
  // The move is computed in bits from the start. From byte 2, bit 3, a skip of -5 gives 19 - 5 =
  // 14, which is byte 1, bit 6.
  const auto newByte = static_cast<std::size_t>(pos / 8);
  const auto newBit = static_cast<std::uint8_t>(pos % 8);
  if (newByte > byteIndex_ && newByte + 1 > len_) {
    // From byte 0, bit 3, a skip of 10 lands on byte 1, bit 5; if the data is shorter than 2
    // bytes, 2 are added, the second for the partly skipped byte.
    if (auto s = reserve(newByte - byteIndex_ + (newBit != 0 ? 1 : 0)); !s) return s;
  }
  byteIndex_ = newByte;
  bitIndex_ = newBit;
  return {};
}

void Buffer::FinishByte() {
  if (bitIndex_ == 0) return;
  bitIndex_ = 0;
  ++byteIndex_;
}

std::int64_t Buffer::Len() const {
  // With 5 bytes of data and the position at byte 2, bit 3, the result is 5 - 2 - 1 = 2.
  return static_cast<std::int64_t>(len_) - static_cast<std::int64_t>(byteIndex_) - (bitIndex_ != 0 ? 1 : 0);
}

void Buffer::Reset() {
  len_ = 0;
  byteIndex_ = 0;
  bitIndex_ = 0;
}

}  // namespace doriziveze::internal::jbig2::writer
