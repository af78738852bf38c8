// Buffer: a growable byte buffer written bit by bit or byte by byte, the output of the JBIG2
// segment writers. Its length may run ahead of the write position (Write reserves its whole
// length first; a backward SkipBits leaves written bytes behind). It never grows past the
// stream limit it was made with; the write that would need more fails with the limit error.
// Thread safety: one caller at a time.
#pragma once

#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/internal/jbig2/writer/writer.h"

namespace doriziveze::internal::jbig2::writer {

class Buffer final : public BinaryWriter {
 public:
  Buffer(bool msb, std::uint64_t maxBytes) : maxBytes_(maxBytes), msb_(msb) {}

  std::span<std::uint8_t> Data() override { return {store_.data(), len_}; }
  void FinishByte() override;
  common::Status SkipBits(std::int64_t n) override;
  common::Result<std::size_t> Write(std::span<const std::uint8_t> p) override;
  common::Status WriteBit(int bit) override;
  common::Result<int> WriteBits(std::uint64_t bits, int number) override;
  common::Status WriteByte(std::uint8_t b) override;

  // Length of the data minus the write position (the partly written byte counts as written).
  std::int64_t Len() const;
  // Empties the buffer, keeping its storage.
  void Reset();
  void ResetBitIndex() { bitIndex_ = 0; }

  std::size_t Capacity() const { return store_.size(); }
  std::size_t ByteIndex() const { return byteIndex_; }
  std::uint8_t BitIndex() const { return bitIndex_; }

 private:
  // Makes the data n bytes longer (zero bytes), growing the storage when needed.
  common::Status reserve(std::size_t n);
  // Makes sure the data reaches byte `end - 1`.
  common::Status reserveTo(std::size_t end) { return end > len_ ? reserve(end - len_) : common::Status(); }

  std::vector<std::uint8_t> store_;  // its size is the capacity
  std::size_t len_ = 0;
  std::uint8_t bitIndex_ = 0;
  std::size_t byteIndex_ = 0;
  std::uint64_t maxBytes_;
  bool msb_;
};

// An empty MSB-first Buffer; no storage until the first write.
inline Buffer BufferedMSB(const common::Limits& limits = common::Limits::Default()) {
  return Buffer(true, limits.maxStreamDecodedBytes);
}

}  // namespace doriziveze::internal::jbig2::writer
