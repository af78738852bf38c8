// Texts compared as multisets of characters, as the font tests compare the walker's text with
// pdftotext's: NFKC through utf8proc, white space and control characters left out.
#pragma once

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "doriziveze/internal/strutils/strutils.h"

namespace doriziveze::model::testing {

// A text as a multiset of characters after NFKC, white space and control characters left out.
using CharBag = std::map<std::int32_t, int>;

inline CharBag bagOf(const std::string& utf8) {
  // Invalid bytes become U+FFFD so that NFKC accepts the text; NULs (left out anyway) go first,
  // or the C string would end at them.
  auto runes = doriziveze::internal::strutils::DecodeUTF8(utf8);
  runes.erase(std::remove(runes.begin(), runes.end(), U'\0'), runes.end());
  const std::string clean = doriziveze::internal::strutils::EncodeUTF8(runes);
  CharBag bag;
  utf8proc_uint8_t* nfkc = utf8proc_NFKC(reinterpret_cast<const utf8proc_uint8_t*>(clean.c_str()));
  if (!nfkc) return bag;
  for (const utf8proc_uint8_t* q = nfkc; *q;) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(q, -1, &cp);
    if (n <= 0) break;
    q += n;
    switch (utf8proc_category(cp)) {
      case UTF8PROC_CATEGORY_ZS: case UTF8PROC_CATEGORY_ZL: case UTF8PROC_CATEGORY_ZP:
      case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF: case UTF8PROC_CATEGORY_CS:
      case UTF8PROC_CATEGORY_CO: case UTF8PROC_CATEGORY_CN:
        continue;
      default:
        ++bag[cp];
    }
  }
  std::free(nfkc);
  return bag;
}

inline int bagSize(const CharBag& b) {
  int n = 0;
  for (const auto& [c, k] : b) n += k;
  return n;
}

// Twice the shared characters over all characters of both: 1 for equal multisets.
inline double similarity(const CharBag& a, const CharBag& b) {
  int total = bagSize(a) + bagSize(b);
  if (total == 0) return 1;
  int shared = 0;
  for (const auto& [c, k] : a) {
    if (auto it = b.find(c); it != b.end()) shared += std::min(k, it->second);
  }
  return 2.0 * shared / total;
}

}  // namespace doriziveze::model::testing
