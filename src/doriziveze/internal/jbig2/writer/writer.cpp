/*
 * Writes bits and bytes into a fixed array. Each method checks the remaining room before it stores
 * anything, so a call that gives ErrEOF leaves both data and position unchanged.
 */
#include "doriziveze/internal/jbig2/writer/writer.h"

#include "doriziveze/common/byte_source.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::writer {

using common::ErrEOF;

common::Status Writer::WriteBit(int bit) {
  if (bit != 0 && bit != 1) return errors::Error("WriteBit", "invalid bit value");
  if (byteIndex_ >= data_.size()) return ErrEOF;
  internal::orBit(data_.data(), byteIndex_, bitIndex_, msb_, bit);
  if (++bitIndex_ == 8) {
    bitIndex_ = 0;
    ++byteIndex_;
  }
  return {};
}

common::Status Writer::WriteByte(std::uint8_t b) {
  // Inside a byte, the value also needs the following byte, so the last byte is not enough.
  if (byteIndex_ >= data_.size() || (byteIndex_ + 1 == data_.size() && bitIndex_ != 0)) return ErrEOF;
  internal::putByte(data_.data(), byteIndex_, bitIndex_, msb_, b);
  return {};
}

common::Result<std::size_t> Writer::Write(std::span<const std::uint8_t> p) {
  std::size_t room = byteIndex_ < data_.size() ? data_.size() - byteIndex_ : 0;
  // The partly filled byte cannot take a whole one. With 4 bytes and the position at byte 1, bit
  // 3, room drops from 3 to 2.
  if (room > 0 && bitIndex_ != 0) --room;
  if (room < p.size()) return ErrEOF;
  for (std::uint8_t b : p) internal::putByte(data_.data(), byteIndex_, bitIndex_, msb_, b);
  return p.size();
}

}  // namespace doriziveze::internal::jbig2::writer
