// The variable-length codes of CCITT Group 3 and Group 4 fax coding: run-length codes of
// both colours, the line-end codes and the two-dimensional mode codes, transcribed once here
// and read by the fax codec and by the JBIG2 MMR decoder. Besides the maps by run length,
// lookup tables built from the same codes find a code from a peek of the next 13 (run codes)
// or 7 (mode codes) bits.
// Thread safety: built at start, read-only afterwards.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace doriziveze::internal::ccittfax {

struct code {
  std::uint16_t Code = 0;  // left-aligned: the first bit is the most significant
  int BitsWritten = 0;
};

// One transcribed table entry: a run length and its bits, first bit first.
struct TableCode {
  int run;
  const char* bits;
};

#include "doriziveze/internal/ccittfax/code_tables.inc"

using codeMap = std::unordered_map<int, code>;

// Built on first use, so that other files' start-up code may read them.
const codeMap& wTerms();
const codeMap& bTerms();
const codeMap& wMakeups();
const codeMap& bMakeups();
const codeMap& commonMakeups();
const std::unordered_map<int, std::uint8_t>& masks();

inline constexpr code eol{0x0010, 12};
inline constexpr code eol1{0x0018, 13};
inline constexpr code eol0{0x0010, 13};
inline constexpr code p{0x1000, 4};
inline constexpr code h{0x2000, 3};
inline constexpr code v0{0x8000, 1};
inline constexpr code v1r{0x6000, 3};
inline constexpr code v2r{0x0C00, 6};
inline constexpr code v3r{0x0600, 7};
inline constexpr code v1l{0x4000, 3};
inline constexpr code v2l{0x0800, 6};
inline constexpr code v3l{0x0400, 7};

// Lookup of a run code from the next kRunPeekBits bits (left-aligned in the index).
inline constexpr int kRunPeekBits = 13;
struct RunEntry {
  std::int16_t run = -1;  // -1: no code starts with these bits
  std::uint8_t bits = 0;
};
// white: false for the black table.
const RunEntry* RunTable(bool white);

// The two-dimensional modes, with the vertical offsets in order from -3 to +3.
enum class Mode : std::uint8_t { None, Pass, Horizontal, VL3, VL2, VL1, V0, VR1, VR2, VR3 };
inline constexpr int kModePeekBits = 7;
struct ModeEntry {
  Mode mode = Mode::None;
  std::uint8_t bits = 0;
};
const ModeEntry* ModeTable();
// a1 - b1 of a vertical mode.
inline int VerticalOffset(Mode m) { return static_cast<int>(m) - static_cast<int>(Mode::V0); }

}  // namespace doriziveze::internal::ccittfax
