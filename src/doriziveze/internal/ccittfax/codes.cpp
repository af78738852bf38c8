/*
 * Turns code tables written as strings of 0 and 1 into maps from run length to code and into
 * arrays indexed directly by the next bits of coded data. Both go through toCode, which
 * left-aligns the bits, so that fill can take a code's top bits as an array index. The accessors
 * build their data on the first call and return the same object afterwards.
 */
#include "doriziveze/internal/ccittfax/codes.h"

#include <array>
#include <span>

namespace doriziveze::internal::ccittfax {
namespace {

// The first character lands in the top bit, and leading zeros count towards the length: "0011"
// gives Code 0x3000 with BitsWritten 4.
code toCode(const char* bits) {
  code c;
  for (const char* b = bits; *b != '\0'; ++b) {
    if (*b == '1') c.Code = static_cast<std::uint16_t>(c.Code | (0x8000u >> c.BitsWritten));
    ++c.BitsWritten;
  }
  return c;
}

codeMap toMap(std::span<const TableCode> table) {
  codeMap m;
  for (const TableCode& t : table) m.emplace(t.run, toCode(t.bits));
  return m;
}

std::unordered_map<int, std::uint8_t> makeMasks() {
  std::unordered_map<int, std::uint8_t> m;
  // The cast drops what moves past bit 7: k = 3 gives 0xF8 and k = 8 gives 0.
  for (int k = 0; k <= 8; ++k) m.emplace(k, static_cast<std::uint8_t>(0xFFu << k));
  return m;
}

// Every index whose leading bits are the code's gets the entry.
template <class Entry, std::size_t N>
void fill(std::array<Entry, N>& table, int peekBits, const code& c, const Entry& e) {
  const unsigned shift = static_cast<unsigned>(16 - peekBits);
  const unsigned first = static_cast<unsigned>(c.Code) >> shift;
  // The code must not be longer than peekBits. With 7 peek bits, v1r (0x6000, 3 bits) has first =
  // 48 and count = 16, so it takes indexes 48 to 63.
  const unsigned count = 1u << static_cast<unsigned>(peekBits - c.BitsWritten);
  for (unsigned i = 0; i < count; ++i) table[first + i] = e;
}

using RunTableArray = std::array<RunEntry, 1u << kRunPeekBits>;

RunTableArray makeRunTable(std::span<const TableCode> terms, std::span<const TableCode> makeups) {
  // Slots that no code fills keep run -1, which readers must check before using the entry.
  RunTableArray t{};
  for (auto table : {terms, makeups, std::span<const TableCode>(kCommonMakeups)}) {
    for (const TableCode& tc : table) {
      const code c = toCode(tc.bits);
      fill(t, kRunPeekBits, c, RunEntry{static_cast<std::int16_t>(tc.run), static_cast<std::uint8_t>(c.BitsWritten)});
    }
  }
  return t;
}

}  // namespace

const codeMap& wTerms() {
  static const codeMap m = toMap(kWhiteTerms);
  return m;
}
const codeMap& bTerms() {
  static const codeMap m = toMap(kBlackTerms);
  return m;
}
const codeMap& wMakeups() {
  static const codeMap m = toMap(kWhiteMakeups);
  return m;
}
const codeMap& bMakeups() {
  static const codeMap m = toMap(kBlackMakeups);
  return m;
}
const codeMap& commonMakeups() {
  static const codeMap m = toMap(kCommonMakeups);
  return m;
}
const std::unordered_map<int, std::uint8_t>& masks() {
  static const auto m = makeMasks();
  return m;
}

const RunEntry* RunTable(bool white) {
  static const RunTableArray whiteTable = makeRunTable(kWhiteTerms, kWhiteMakeups);
  static const RunTableArray blackTable = makeRunTable(kBlackTerms, kBlackMakeups);
  return white ? whiteTable.data() : blackTable.data();
}

const ModeEntry* ModeTable() {
  static const auto table = [] {
    // Slots left unfilled stay Mode::None with 0 bits.
    std::array<ModeEntry, 1u << kModePeekBits> t{};
    const std::pair<code, Mode> modes[] = {{p, Mode::Pass},  {h, Mode::Horizontal}, {v0, Mode::V0},
                                           {v1r, Mode::VR1}, {v2r, Mode::VR2},      {v3r, Mode::VR3},
                                           {v1l, Mode::VL1}, {v2l, Mode::VL2},      {v3l, Mode::VL3}};
    for (const auto& [c, m] : modes) fill(t, kModePeekBits, c, ModeEntry{m, static_cast<std::uint8_t>(c.BitsWritten)});
    return t;
  }();
  return table.data();
}

}  // namespace doriziveze::internal::ccittfax
