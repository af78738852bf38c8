/*
 * Classifies the runes that the header's inline ASCII tests hand on, by their utf8proc category,
 * and measures the share of digits in a text.
 */
#include "strutil/runes.h"

#include <utf8proc.h>

#include "strutil/quote.h"

namespace strutil {

static utf8proc_category_t category(char32_t c) {
  // Values past the last code point count as unassigned and so belong to no class tested here.
  if (c > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

bool IsDigitSlow(char32_t c) { return category(c) == UTF8PROC_CATEGORY_ND; }

bool IsLetterSlow(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsUpperSlow(char32_t c) { return category(c) == UTF8PROC_CATEGORY_LU; }

// An invalid byte counts as one rune that is no digit; "a1b2" gives 2 / 4 = 0.5.
double NumberToNonNumberRatio(std::string_view s) {
  size_t runes = 0, digits = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeRune(s, i, len);
    i += len;
    ++runes;
    if (IsDigit(r)) ++digits;
  }
  if (runes == 0) return 0;
  return static_cast<double>(digits) / static_cast<double>(runes);
}

}  // namespace strutil
