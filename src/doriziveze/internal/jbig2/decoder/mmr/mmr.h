// The MMR decoder of JBIG2 generic regions: T.6 two-dimensional coding against the row
// above (white above the first row), with the fax codec's run and mode code tables.
// Reads from a view in memory; bits past its end read as 0. Changes beyond the width are cut
// at the width. A row without a valid code is left white and the next row takes a white
// reference; more than width + 1 changes in a row, or an end-of-line code as the very first
// code, fail. An end-of-line code later on ends the bitmap (the rows left stay white).
// Thread safety: a decoder serves one caller; the code tables are shared and constant.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace doriziveze::internal::jbig2::decoder::mmr {

class Decoder {
 public:
  // The data must outlive the decoder.
  Decoder(std::span<const std::uint8_t> data, std::int64_t width, std::int64_t height);
  explicit Decoder(std::vector<std::uint8_t>&&, std::int64_t, std::int64_t) = delete;

  // Decodes one bitmap of width x height from where the previous one ended (a closing
  // end-of-block is skipped, the next bitmap starts on the following byte).
  common::Result<bitmap::BitmapPtr> UncompressMMR(const common::Limits& limits = common::Limits::Default());

  // Bytes consumed so far, counted from the view's start.
  std::size_t Position() const { return (bit_ + 7) / 8; }

 private:
  std::uint32_t peek(int n) const;
  void skip(int n) { bit_ += static_cast<std::size_t>(n); }
  bool atEnd() const { return bit_ >= data_.size() * 8; }
  // One run of the colour: make-up codes then a terminating code; -1 when no code matches.
  std::int64_t readRun(bool white);
  enum class Line { Done, Invalid, End };
  common::Result<Line> decodeLine(std::vector<std::int64_t>& ref, std::vector<std::int64_t>& cur,
                                  std::size_t& curCount, bool first);

  std::span<const std::uint8_t> data_;
  std::int64_t width_;
  std::int64_t height_;
  std::size_t bit_ = 0;
};

}  // namespace doriziveze::internal::jbig2::decoder::mmr
