// The code tables behind a single-byte encoding (package-internal; entry header
// textencoding.h): byte to rune, and the inverse in which the lowest code of a rune wins.
// Thread safety: immutable once built.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "doriziveze/internal/textencoding/text_encoder.h"

namespace doriziveze::internal::textencoding {

struct SingleByteTable {
  static constexpr Rune kNone = -1;

  std::array<Rune, 256> decode;
  std::unordered_map<Rune, std::uint8_t> encode;
  std::vector<CharCode> codes;  // every code of decode, ascending

  SingleByteTable() { decode.fill(kNone); }
  // Fills `encode` and `codes` from `decode`.
  void Finish() {
    for (int b = 0; b < 256; ++b) {
      if (decode[b] == kNone) continue;
      codes.push_back(static_cast<CharCode>(b));
      encode.emplace(decode[b], static_cast<std::uint8_t>(b));
    }
  }
};

}  // namespace doriziveze::internal::textencoding
