// The CCITT Group 3 and Group 4 fax codec: the parameter record (the PDF CCITTFaxDecode
// parameters) with decoding and encoding. Decoding finds each row's changing elements; the
// pixel rows of Decode and the packed bits of the PDF filter are both filled from them.
// White and black are values of each call, chosen by BlackIs1: calls with different
// polarity may run at the same time.
// Thread safety: an Encoder is a value; Decode and Encode read it and change nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/common/result.h"

namespace doriziveze::internal::ccittfax {

// Decoded rows as runs: row r's changing elements (the positions where the colour differs
// from the pixel before it, white before the first pixel) and its length. All rows share one
// buffer.
struct RowChanges {
  struct Row {
    std::size_t first = 0;  // index of the row's first changing element
    std::uint32_t count = 0;
    std::int32_t length = 0;
  };
  std::vector<std::int32_t> changes;
  std::vector<Row> rows;
  // Set when damaged data ended decoding after the rows kept (see DecodeChanges).
  std::optional<common::Error> damage;

  std::span<const std::int32_t> Changes(std::size_t r) const { return {changes.data() + rows[r].first, rows[r].count}; }
};

// Rows of one byte per pixel, in one buffer.
struct DecodedRows {
  std::vector<std::uint8_t> pixels;
  std::vector<std::size_t> starts;  // row r is [starts[r], starts[r + 1])

  std::size_t size() const { return starts.empty() ? 0 : starts.size() - 1; }
  std::span<const std::uint8_t> operator[](std::size_t r) const {
    return {pixels.data() + starts[r], starts[r + 1] - starts[r]};
  }
};

struct Encoder {
  int K = 0;
  bool EndOfLine = false;
  bool EncodedByteAlign = false;
  int Columns = 0;
  int Rows = 0;
  bool EndOfBlock = false;
  bool BlackIs1 = false;
  int DamagedRowsBeforeError = 0;  // carried, not acted upon

  std::uint8_t White() const { return BlackIs1 ? 0 : 1; }
  std::uint8_t Black() const { return BlackIs1 ? 1 : 0; }

  // The rows, one byte per pixel holding White() or Black(), as long as the data make them.
  // More than maxPixels decoded pixels fail with the limit error.
  [[nodiscard]] common::Result<DecodedRows> Decode(
      std::span<const std::uint8_t> encoded,
      std::uint64_t maxPixels = common::Limits::Default().maxImagePixels) const;
  // The same decoding, as changing elements. With keepRowsBeforeDamage, damaged data after at
  // least one complete row gives the rows before the damaged one, with the error in `damage`;
  // damage in the first row and the pixel limit still fail.
  [[nodiscard]] common::Result<RowChanges> DecodeChanges(
      std::span<const std::uint8_t> encoded,
      std::uint64_t maxPixels = common::Limits::Default().maxImagePixels, bool keepRowsBeforeDamage = false) const;

  // Codes rows of one byte per pixel; a byte that is not White() counts as black.
  std::vector<std::uint8_t> Encode(const std::vector<std::vector<std::uint8_t>>& rows) const;
  // Codes samples of one byte per pixel as the PDF filter takes them: 255 is the pixel value
  // 1 and any other byte 0, each value white or black as BlackIs1 says; rows of Columns
  // samples, the last one padded with white. Nothing when Columns is below 1.
  std::vector<std::uint8_t> EncodeSamples(std::span<const std::uint8_t> samples) const;
};

// Packs decoded rows into bits, most significant first, exactly `columns` pixels a row (cut,
// or padded with white), with no alignment at row ends, and white rows after them up to
// `minRows`. `blackIs1` gives the bit of black.
std::vector<std::uint8_t> PackRows(const RowChanges& rows, int columns, bool blackIs1, std::size_t minRows = 0);

}  // namespace doriziveze::internal::ccittfax
