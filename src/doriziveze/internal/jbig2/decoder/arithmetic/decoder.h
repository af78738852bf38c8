// The MQ arithmetic decoder of the JBIG2 coded data, with its integer (IAx) and symbol-ID
// (IAID) procedures and the adaptive statistics every decision reads and updates.
// The decoder reads the coded bytes from a view in memory; it keeps the code register in the
// non-inverted form. Bytes past the end of the view read as 0xFF, so the end of the data acts
// as a marker and further decisions decode as the encoder's 1-bit feeding would give them.
// Thread safety: a decoder and its statistics serve one caller; the probability table is constant.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "doriziveze/common/result.h"

namespace doriziveze::internal::jbig2::decoder::arithmetic {

// One context family: per context its probability state (0 to 46) and its MPS.
class DecoderStats {
 public:
  DecoderStats(std::int32_t contextSize, std::int32_t index);

  void SetIndex(std::int32_t index) { index_ = index; }
  std::int32_t Index() const { return index_; }
  std::int32_t ContextSize() const { return static_cast<std::int32_t>(codingContextTable_.size()); }
  // Every state and MPS back to 0.
  void Reset();
  // Same tables, index 0.
  DecoderStats Copy() const;
  // Takes dNew's entries over this record's length; a shorter source fails.
  common::Status Overwrite(const DecoderStats& dNew);
  // "Stats:  <n>\n" and one "Not zero at: <cx> - <state>\n" per context off state 0.
  std::string String() const;

 private:
  friend class Decoder;
  std::int32_t index_ = 0;
  std::vector<std::uint8_t> codingContextTable_;
  std::vector<std::uint8_t> mps_;
};

DecoderStats NewStats(std::int32_t contextSize, std::int32_t index);

// The integers' out-of-band report.
inline constexpr std::int32_t kOOB = 0x7FFFFFFF;

// The probability estimation table: per state its Qe, the next state after an MPS and after an
// LPS, and whether an LPS switches the MPS. Shared with the tests' encoder so it exists once.
struct QeRow {
  std::uint32_t qe;
  std::uint8_t nmps;
  std::uint8_t nlps;
  std::uint8_t switchMps;
};

inline constexpr std::array<QeRow, 47> kQe = {{
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
}};

class Decoder {
 public:
  // Context bits of the generic templates 0 to 3 and of the refinement templates 0 and 1.
  static constexpr std::array<std::uint32_t, 4> ContextSize = {16, 13, 10, 10};
  static constexpr std::array<std::uint32_t, 2> ReferedToContextSize = {13, 10};

  // Starts decoding at the view's first byte. The bytes must outlive the decoder.
  explicit Decoder(std::span<const std::uint8_t> data);
  explicit Decoder(std::vector<std::uint8_t>&&) = delete;  // would leave the view dangling

  // One decision in context stats.Index(); a context outside the table fails.
  common::Result<int> DecodeBit(DecoderStats& stats) {
    const std::int32_t cx = stats.index_;
    if (cx < 0 || cx >= stats.ContextSize()) return badContext(cx, stats.ContextSize());
    return decide(stats.codingContextTable_[static_cast<std::size_t>(cx)], stats.mps_[static_cast<std::size_t>(cx)]);
  }
  // One integer; OOB comes back as kOOB. Without stats a fresh record serves this call alone.
  common::Result<std::int32_t> DecodeInt(DecoderStats* stats);
  // One symbol ID of codeLen bits; codeLen 0 gives 0 and decodes nothing.
  common::Result<std::int64_t> DecodeIAID(std::uint64_t codeLen, DecoderStats& stats);

  // Index of the byte the code register stands on (the data's length or more once the
  // decoder reads past the end).
  std::size_t Position() const { return bp_; }

 private:
  static common::Error badContext(std::int32_t cx, std::int32_t size);
  std::uint8_t byteAt(std::size_t i) const { return i < data_.size() ? data_[i] : 0xFF; }
  int decide(std::uint8_t& state, std::uint8_t& mps);
  void byteIn();
  void renormalize();
  common::Result<int> decodeIntBit(DecoderStats& stats);

  std::span<const std::uint8_t> data_;
  std::size_t bp_ = 0;
  std::uint64_t c_ = 0;
  std::uint32_t a_ = 0;
  std::int32_t ct_ = 0;
  std::int64_t previous_ = 0;
};

}  // namespace doriziveze::internal::jbig2::decoder::arithmetic
