// Bit-level output of the JBIG2 code: BinaryWriter with Buffer, a growable byte buffer
// (buffer.h), and Writer, which writes into a byte array of fixed size given by its caller.
// Bits are OR-ed into bytes, so a 0 bit leaves a byte as it was; a whole byte written on a
// byte boundary is stored. The bit order is fixed when a writer is made: most significant bit
// first (MSB) or least significant first (LSB).
// Thread safety: a writer serves one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "doriziveze/common/result.h"

namespace doriziveze::internal::jbig2::writer {

class BinaryWriter {
 public:
  virtual ~BinaryWriter() = default;

  virtual std::span<std::uint8_t> Data() = 0;
  // Moves to the next byte boundary when bits of the current byte were written.
  virtual void FinishByte() = 0;
  // Moves the position n bits, backwards for negative n, without writing.
  virtual common::Status SkipBits(std::int64_t n) = 0;
  virtual common::Result<std::size_t> Write(std::span<const std::uint8_t> p) = 0;
  virtual common::Status WriteBit(int bit) = 0;
  // The low `number` bits (0 to 64); gives number / 8.
  virtual common::Result<int> WriteBits(std::uint64_t bits, int number) = 0;
  virtual common::Status WriteByte(std::uint8_t b) = 0;
};

namespace internal {

// ORs one bit at (byteIndex, bitIndex). REQUIRES: byteIndex inside data.
inline void orBit(std::uint8_t* data, std::size_t byteIndex, std::uint8_t bitIndex, bool msb, int bit) {
  if (bit == 0) return;
  data[byteIndex] |= static_cast<std::uint8_t>(msb ? 0x80u >> bitIndex : 1u << bitIndex);
}

// Writes b at (byteIndex, bitIndex) and advances byteIndex. REQUIRES: byteIndex inside data,
// and byteIndex + 1 as well when bitIndex is not 0.
inline void putByte(std::uint8_t* data, std::size_t& byteIndex, std::uint8_t bitIndex, bool msb,
                    std::uint8_t b) {
  if (bitIndex == 0) {
    data[byteIndex++] = b;
    return;
  }
  const unsigned k = bitIndex;
  if (msb) {
    data[byteIndex++] |= static_cast<std::uint8_t>(b >> k);
    data[byteIndex] = static_cast<std::uint8_t>(b << (8 - k));
  } else {
    data[byteIndex++] |= static_cast<std::uint8_t>(b << k);
    data[byteIndex] = static_cast<std::uint8_t>(b >> (8 - k));
  }
}

}  // namespace internal

// Writes into the caller's array, which must outlive it and never grows; writing past its
// end is end of data (common::ErrEOF).
class Writer {
 public:
  Writer(std::span<std::uint8_t> data, bool msb) : data_(data), msb_(msb) {}

  common::Status WriteBit(int bit);
  common::Status WriteByte(std::uint8_t b);
  // All of p or nothing.
  common::Result<std::size_t> Write(std::span<const std::uint8_t> p);
  std::span<std::uint8_t> Data() { return data_; }

 private:
  std::span<std::uint8_t> data_;
  std::uint8_t bitIndex_ = 0;
  std::size_t byteIndex_ = 0;
  bool msb_;
};

inline Writer NewMSB(std::span<std::uint8_t> data) { return Writer(data, true); }

}  // namespace doriziveze::internal::jbig2::writer
