// Rune classes the detectors test one rune at a time (Unicode categories and White_Space),
// with ASCII fast paths, and the digit ratio of a token.
// Thread safety: pure functions.
#pragma once

#include <string_view>

namespace strutil {

bool IsDigitSlow(char32_t c);
bool IsLetterSlow(char32_t c);
bool IsUpperSlow(char32_t c);

// Decimal digit (Unicode category Nd).
inline bool IsDigit(char32_t c) { return c < 0x80 ? (c >= '0' && c <= '9') : IsDigitSlow(c); }
// Unicode letter (category L).
inline bool IsLetter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return IsLetterSlow(c);
}
// Unicode upper case (category Lu).
inline bool IsUpper(char32_t c) { return c < 0x80 ? (c >= 'A' && c <= 'Z') : IsUpperSlow(c); }
// Unicode White_Space.
inline bool IsSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decimal digits in s divided by the runes in s (0 for an empty text).
double NumberToNonNumberRatio(std::string_view s);

}  // namespace strutil
