// The PDF character classes, used by the lexer and by the content-stream, CMap and
// PostScript parsers.
#pragma once

#include <cstdint>

namespace doriziveze::core {

inline bool IsWhiteSpace(std::uint8_t c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}
inline bool IsDelimiter(std::uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}
inline bool IsDecimalDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
inline bool IsOctalDigit(std::uint8_t c) { return c >= '0' && c <= '7'; }
inline bool IsFloatDigit(std::uint8_t c) { return IsDecimalDigit(c) || c == '.'; }
inline bool IsPrintable(std::uint8_t c) { return c >= 0x21 && c <= 0x7E; }

}  // namespace doriziveze::core
