// SubstreamReader: a window of `length` bytes at `offset` of another stream, positions counted
// from the window's start. Bytes are fetched from the wrapped stream on demand, the whole rest
// of the window per request, into a buffer that never holds more than the wrapped stream can
// deliver after `offset`. Window bytes the wrapped stream does not deliver read as zeros up to
// `length`; a read at or past `length` (or at a position moved below 0) is end of data.
// The window does not own the wrapped stream, it shares it.
// Thread safety: one caller at a time, also across windows of one stream.
#pragma once

#include <memory>
#include <vector>

#include "doriziveze/internal/jbig2/reader/reader.h"

namespace doriziveze::internal::jbig2::reader {

class SubstreamReader final : public BitReader {
 public:
  SubstreamReader(std::shared_ptr<StreamReader> wrapped, std::uint64_t offset, std::uint64_t length);

  std::uint64_t Length() const override { return length_; }
  void Mark() override;
  common::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  void Reset() override;
  common::Result<std::int64_t> Seek(std::int64_t offset, int whence) override;
  std::int64_t StreamPosition() const override { return static_cast<std::int64_t>(streamPos_); }
  std::uint64_t Deliverable() const override { return buffer_.size(); }

  std::uint64_t Offset() const { return offset_; }

 protected:
  common::Result<std::uint8_t> takeByte() override;

 private:
  common::Status fill();

  std::uint64_t streamPos_ = 0;
  std::shared_ptr<StreamReader> wrapped_;
  std::uint64_t offset_;
  std::uint64_t length_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t bufferBase_ = 0;
  std::uint64_t bufferTop_ = 0;
  std::uint64_t mark_ = 0;
  std::uint8_t markBits_ = 0;
  std::uint8_t markCache_ = 0;
};

// A window over `wrapped`; fails with the plain error "root reader is nil" without one.
common::Result<std::shared_ptr<SubstreamReader>> NewSubstreamReader(std::shared_ptr<StreamReader> wrapped,
                                                                    std::uint64_t offset,
                                                                    std::uint64_t length);

}  // namespace doriziveze::internal::jbig2::reader
