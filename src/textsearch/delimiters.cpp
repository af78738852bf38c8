/*
 * Holds the delimiter strings and strips delimiters from both ends of a text, leaving those inside
 * it.
 */
#include "textsearch/delimiters.h"

#include "strutil/quote.h"

namespace textsearch {

const strutil::Set delimters{"'", "\"", ",", " ", ">", "<", "`", "\t", "\n", "\r\n", "\r",
                             ".", "(", ")", "_", "-", ":", "|", "=", "\xEF\xBF\xBD"};

std::u32string trimDelims(std::u32string_view runes) {
  // [b, e) is what remains; when every rune is a delimiter, b meets e and the result is empty.
  size_t b = 0, e = runes.size();
  while (b < e && IsDelimiter(runes[b])) ++b;
  while (e > b && IsDelimiter(runes[e - 1])) --e;
  return std::u32string(runes.substr(b, e - b));
}

std::string trimDelimsStr(std::string_view text) {
  return strutil::FromRunes(trimDelims(strutil::ToRunes(text)));
}

}  // namespace textsearch
