/*
 * Presents a range of another stream as a stream of its own, with positions starting at 0. Reads
 * go through takeByte, which calls fill when the position lies outside the bytes fetched last;
 * fill moves the wrapped stream to the matching place and reads from there. Mark, Reset and Seek
 * change only the window's own position and held bits, so the wrapped stream is not touched until
 * a fetch is needed.
 */
#include "doriziveze/internal/jbig2/reader/substream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "doriziveze/common/logger.h"

namespace doriziveze::internal::jbig2::reader {

using common::ErrEOF;
using common::Error;
using common::Result;

SubstreamReader::SubstreamReader(std::shared_ptr<StreamReader> wrapped, std::uint64_t offset,
                                 std::uint64_t length)
    : wrapped_(std::move(wrapped)), offset_(offset), length_(length) {
  // A declared length may run far past the data (segment lengths reach 2^31): hold only what
  // the wrapped stream can deliver, the rest of the window reads as zeros.
  std::uint64_t avail = wrapped_->Deliverable();
  avail = avail > offset_ ? avail - offset_ : 0;
  // With 1000 deliverable bytes, offset 900 and a length of 2^31, the buffer gets 100 bytes.
  buffer_.assign(static_cast<std::size_t>(std::min(avail, length_)), 0);
}

Result<std::shared_ptr<SubstreamReader>> NewSubstreamReader(std::shared_ptr<StreamReader> wrapped,
                                                            std::uint64_t offset, std::uint64_t length) {
  if (!wrapped) return Error(kRootReaderNil);
  common::Log.Trace("New substream at offset: {} with length: {}", offset, length);
  return std::make_shared<SubstreamReader>(std::move(wrapped), offset, length);
}

common::Status SubstreamReader::fill() {
  // Requires streamPos_ < length_, which takeByte checks first; otherwise the subtraction for
  // `want` would wrap. The sum of offset and position may itself wrap or exceed what a signed Seek
  // can take, so it is capped at the largest signed value.
  std::uint64_t target = offset_ + streamPos_;
  if (target < offset_ || target > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    target = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  // The wrapped stream is shared, so another user may have moved it since the last fetch.
  if (wrapped_->StreamPosition() != static_cast<std::int64_t>(target)) {
    auto s = wrapped_->Seek(static_cast<std::int64_t>(target), 0);
    if (!s) return s.error();
  }
  bufferBase_ = streamPos_;
  auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), length_ - streamPos_));
  auto n = wrapped_->Read(std::span<std::uint8_t>(buffer_.data(), want));
  if (!n) return n.error();
  // Clears what an earlier fetch left behind the bytes delivered now.
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(*n), buffer_.begin() + static_cast<std::ptrdiff_t>(want), 0);
  // Only delivered bytes count as fetched, so a position beyond them leads to a new fetch.
  bufferTop_ = bufferBase_ + *n;
  return {};
}

Result<std::uint8_t> SubstreamReader::takeByte() {
  if (streamPos_ >= length_) return ErrEOF;
  if (streamPos_ < bufferBase_ || streamPos_ >= bufferTop_) {
    auto s = fill();
    if (!s) return s.error();
  }
  std::uint64_t i = streamPos_ - bufferBase_;
  ++streamPos_;
  return i < buffer_.size() ? buffer_[static_cast<std::size_t>(i)] : std::uint8_t{0};
}

Result<std::size_t> SubstreamReader::Read(std::span<std::uint8_t> buffer) {
  if (streamPos_ >= length_) {
    common::Log.Trace("StreamPos: '{}' >= length: '{}'", streamPos_, length_);
    return ErrEOF;
  }
  // A request that crosses the window's end gives a short count instead of an error.
  return readBytewise(buffer);
}

void SubstreamReader::Mark() {
  mark_ = streamPos_;
  markBits_ = bits_;
  markCache_ = cache_;
}

void SubstreamReader::Reset() {
  streamPos_ = mark_;
  bits_ = markBits_;
  cache_ = markCache_;
}

Result<std::int64_t> SubstreamReader::Seek(std::int64_t offset, int whence) {
  // Unsigned arithmetic on purpose: a position moved below 0 wraps far past `length` and
  // reads as end of data.
  auto off = static_cast<std::uint64_t>(offset);
  switch (whence) {
    case 0: streamPos_ = off; break;
    case 1: streamPos_ += off; break;
    case 2: streamPos_ = length_ + off; break;
    default: return Error("reader.SubstreamReader.Seek invalid whence");
  }
  bits_ = 0;
  cache_ = 0;
  // Seeking to -1 from the start stores 2^64 - 1 and returns -1; the call itself succeeds.
  return static_cast<std::int64_t>(streamPos_);
}

}  // namespace doriziveze::internal::jbig2::reader
