// The detector delimiter set and its fast one-rune test.
// Thread safety: constant after static initialisation.
#pragma once

#include <string>
#include <string_view>

#include "strutil/set.h"

namespace textsearch {

// One-rune strings: ' " , space > < ` TAB LF CR . ( ) _ - : | = U+FFFD, and the entry CR LF.
extern const strutil::Set delimters;

// Whether the rune c, as a one-rune string, is in the detector delimiter set.
inline bool IsDelimiter(char32_t c) {
  switch (c) {
    case '\'': case '"': case ',': case ' ': case '>': case '<': case '`': case '\t':
    case '\n': case '\r': case '.': case '(': case ')': case '_': case '-': case ':':
    case '|': case '=': case 0xFFFD:
      return true;
    default:
      return false;
  }
}

// Runes with every leading and trailing detector delimiter removed.
std::u32string trimDelims(std::u32string_view runes);
std::string trimDelimsStr(std::string_view text);

}  // namespace textsearch
