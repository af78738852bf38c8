// Bit strings written as text, for the codec tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doriziveze::codec_testing {

// "0111 10" → bytes, first bit most significant, 0 bits to the byte's end; characters other
// than '0' and '1' are skipped.
inline std::vector<std::uint8_t> BitsFromString(const std::string& s) {
  std::vector<std::uint8_t> out;
  int n = 0;
  for (char c : s) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() = static_cast<std::uint8_t>(out.back() | (0x80u >> (n % 8)));
    ++n;
  }
  return out;
}

}  // namespace doriziveze::codec_testing
