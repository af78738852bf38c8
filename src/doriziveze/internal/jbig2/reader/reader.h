// Bit-level input of the JBIG2 decoders, most significant bit first: StreamReader, Reader over
// bytes in memory, and (substream.h) SubstreamReader, a window inside another stream.
// Position model: a byte position and up to 7 held bits, the not yet returned low bits of the
// last byte taken (that byte counts as taken). End of data is common::ErrEOF ("EOF").
// Thread safety: a reader serves one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/common/result.h"

namespace doriziveze::internal::jbig2::reader {

inline constexpr const char* kRootReaderNil = "root reader is nil";

class StreamReader {
 public:
  virtual ~StreamReader() = default;

  // Drops the held bits; gives how many there were.
  virtual std::uint8_t Align() = 0;
  virtual int BitPosition() const = 0;
  virtual std::uint64_t Length() const = 0;
  virtual void Mark() = 0;
  virtual common::Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
  virtual common::Result<int> ReadBit() = 0;
  // n from 0 to 64; the first bit read is the most significant of the result.
  virtual common::Result<std::uint64_t> ReadBits(std::uint8_t n) = 0;
  virtual common::Result<bool> ReadBool() = 0;
  virtual common::Result<std::uint8_t> ReadByte() = 0;
  // Four bytes through Read, big-endian; bytes Read did not store stay zero.
  virtual common::Result<std::uint32_t> ReadUint32() = 0;
  virtual void Reset() = 0;
  // whence 0 from the start, 1 from the current byte, 2 from the end; held bits are dropped.
  virtual common::Result<std::int64_t> Seek(std::int64_t offset, int whence) = 0;
  virtual std::int64_t StreamPosition() const = 0;

  // How many bytes from its start this stream can really deliver (at most Length()); a window
  // sizes its buffer by it.
  virtual std::uint64_t Deliverable() const = 0;
};

// The bit logic both readers share, over their own way of taking the next byte.
class BitReader : public StreamReader {
 public:
  std::uint8_t Align() override;
  int BitPosition() const override { return bits_; }
  common::Result<int> ReadBit() override;
  common::Result<std::uint64_t> ReadBits(std::uint8_t n) override;
  common::Result<bool> ReadBool() override;
  common::Result<std::uint8_t> ReadByte() override;
  common::Result<std::uint32_t> ReadUint32() override;

 protected:
  // The next byte, or ErrEOF, or the error of the stream below.
  virtual common::Result<std::uint8_t> takeByte() = 0;
  // Fills `buffer` as ReadByte does; stops at the end of data. Gives the count, or the
  // first error other than end of data.
  common::Result<std::size_t> readBytewise(std::span<std::uint8_t> buffer);

  std::uint8_t cache_ = 0;
  std::uint8_t bits_ = 0;
};

class Reader final : public BitReader {
 public:
  // `data` must outlive the reader; it is not copied.
  explicit Reader(std::span<const std::uint8_t> data) : in_(data) {}

  std::uint64_t Length() const override { return in_.size(); }
  void Mark() override;
  common::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  void Reset() override;
  common::Result<std::int64_t> Seek(std::int64_t offset, int whence) override;
  std::int64_t StreamPosition() const override { return r_; }
  std::uint64_t Deliverable() const override { return in_.size(); }

  // Reads and discards the held bits.
  void ConsumeRemainingBits();

 protected:
  common::Result<std::uint8_t> takeByte() override;

 private:
  std::span<const std::uint8_t> in_;
  std::int64_t r_ = 0;
  std::int64_t mark_ = 0;
  std::uint8_t markBits_ = 0;
  std::uint8_t markCache_ = 0;
};

std::shared_ptr<Reader> New(std::span<const std::uint8_t> data);

}  // namespace doriziveze::internal::jbig2::reader
