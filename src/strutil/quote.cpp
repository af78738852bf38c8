/*
 * Decodes UTF-8 one rune at a time, encodes runes back, and builds the escaping and lower-casing
 * on that pair. The loops step by the length DecodeRune sets, which is at least 1, so they end on
 * any input. U+FFFD with length 1 marks an invalid byte, while a U+FFFD really written in the text
 * has length 3. Quote, Escape and EscapeLines all go through appendEscaped, which shows each rune
 * to an EscapeSet in text order.
 */
#include "strutil/quote.h"

#include <utf8proc.h>

#include <cstdio>

namespace strutil {

// The caller must keep i below s.size(), since the first byte is read without a check. The lead
// byte picks the sequence length, and cont tests the bound before it reads a following byte.
char32_t DecodeRune(std::string_view s, size_t i, size_t& len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t n = s.size() - i;
  // Stays 1 on every failing return, so decoding resumes at the very next byte: E2 82 41 gives
  // U+FFFD, U+FFFD, then 'A'.
  len = 1;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return b0;
  auto cont = [&](size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  // C0 and C1 could only begin overlong forms of ASCII, so they fall through to the last return.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 0xFFFD;
    len = 2;
    return static_cast<char32_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0xFFFD;
    if (b0 == 0xE0 && p[1] < 0xA0) return 0xFFFD;  // overlong
    if (b0 == 0xED && p[1] > 0x9F) return 0xFFFD;  // surrogate
    len = 3;
    return static_cast<char32_t>(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0xFFFD;
    // F0 followed by less than 90 would be an overlong form of a rune below U+10000; F4 followed
    // by 90 would already be U+110000, past the last code point.
    if (b0 == 0xF0 && p[1] < 0x90) return 0xFFFD;
    if (b0 == 0xF4 && p[1] > 0x8F) return 0xFFFD;
    len = 4;
    return static_cast<char32_t>(((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                 ((p[2] & 0x3F) << 6) | (p[3] & 0x3F));
  }
  return 0xFFFD;
}

std::u32string ToRunes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    out.push_back(DecodeRune(s, i, len));
    i += len;
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t r) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so they are replaced before encoding
  // and the output stays valid.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::string_view units, bool bigEndian) {
  const size_t n = units.size() / 2;
  auto unit = [&](size_t k) -> char32_t {
    const auto a = static_cast<unsigned char>(units[2 * k]);
    const auto b = static_cast<unsigned char>(units[2 * k + 1]);
    return bigEndian ? (static_cast<char32_t>(a) << 8) | b : (static_cast<char32_t>(b) << 8) | a;
  };
  std::string out;
  out.reserve(units.size());
  for (size_t k = 0; k < n; ++k) {
    char32_t u = unit(k);
    // The bound on k + 1 keeps the look-ahead inside the text. A high surrogate without its
    // partner leaves the next unit unread, to be handled on its own turn.
    if (u >= 0xD800 && u < 0xDC00 && k + 1 < n) {
      const char32_t lo = unit(k + 1);
      if (lo >= 0xDC00 && lo < 0xE000) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++k;
      }
    }
    AppendUtf8(out, u);  // a surrogate left alone becomes U+FFFD there
  }
  if (units.size() % 2 != 0) AppendUtf8(out, 0xFFFD);
  return out;
}

std::string FromRunes(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) AppendUtf8(out, r);
  return out;
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeRune(s, i, len);
    if (r == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      AppendUtf8(out, r);
    } else {
      // Valid sequences are copied byte for byte, so valid text comes back identical.
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

char32_t ToLowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeRune(s, i, len);
    if (r == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      AppendUtf8(out, r);
    } else if (r < 0x80) {
      out.push_back(static_cast<char>(ToLowerRune(r)));
    } else {
      AppendUtf8(out, ToLowerRune(r));
    }
    i += len;
  }
  return out;
}

bool IsTerminalControl(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return true;  // C0, DEL, C1
  switch (r) {
    case 0x061C:                                      // Arabic letter mark
    case 0x200E: case 0x200F:                         // left-to-right, right-to-left marks
    case 0x2028: case 0x2029:                         // line and paragraph separators
    case 0x202A: case 0x202B: case 0x202C: case 0x202D: case 0x202E:  // embeddings, overrides
    case 0x2066: case 0x2067: case 0x2068: case 0x2069:               // isolates
      return true;
    default:
      return false;
  }
}

bool EscapeSet::escapesWide(char32_t r) {
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME) {
    // The count goes from 8 to 9 on the ninth mark in a row, the first one escaped, and stays at 9
    // until a rune that is no mark resets it.
    if (marks_ <= kMaxMarks) ++marks_;  // saturates: only "past the bound" matters
    return marks_ > kMaxMarks;
  }
  marks_ = 0;
  switch (r) {
    case 0x115F: case 0x1160: case 0x3164: case 0xFFA0:  // Hangul fillers, letters by category
      return true;
    default:
      // The second test still matters for runes outside category Cf: the C1 controls and the
      // separators U+2028 and U+2029.
      return cat == UTF8PROC_CATEGORY_CF || IsTerminalControl(r);
  }
}

namespace {

// What Go's %q leaves as it is outside ASCII: graphic runes and the plain space.
bool goPrintable(char32_t r) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return cat != UTF8PROC_CATEGORY_CN && cat != UTF8PROC_CATEGORY_CC && cat != UTF8PROC_CATEGORY_CF &&
         cat != UTF8PROC_CATEGORY_CS && cat != UTF8PROC_CATEGORY_CO && cat != UTF8PROC_CATEGORY_ZL &&
         cat != UTF8PROC_CATEGORY_ZP && (cat != UTF8PROC_CATEGORY_ZS || r == 0x20);
}

void appendRuneEscape(std::string& out, char32_t r) {
  char buf[16];
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x80) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
  }
  out += buf;
}

// The one escaper of names and texts: `quoted` gives Go's %q (quotes, backslashes and every
// rune Go does not print escaped, in double quotes); both escape the escape set, in the same
// forms, and leave the rest as it is.
void appendEscaped(std::string& out, std::string_view s, bool quoted) {
  if (quoted) out.push_back('"');
  EscapeSet set;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    const char32_t r = DecodeRune(s, i, len);
    // Asked for every rune, even one that another branch will write, because the set counts runs
    // of combining marks and a skipped rune would join two runs.
    const bool hidden = set.Escapes(r);
    const bool invalid = r == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
    // Tested first so that the output shows the byte's real value; further down it would be
    // treated as the U+FFFD that stands in for it.
    if (invalid) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
    } else if (quoted && (r == '"' || r == '\\')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (hidden || (quoted && r >= 0x80 && !goPrintable(r))) {
      appendRuneEscape(out, r);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  if (quoted) out.push_back('"');
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendEscaped(out, s, true);
  return out;
}

std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s, false);
  return out;
}

std::string EscapeLines(std::string_view text, bool asTyped) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    // Each piece between stops is escaped by its own call, so the count of combining marks starts
    // again after every line end, and after every tab when asTyped is set.
    size_t end = text.find_first_of(asTyped ? "\n\t" : "\n", at);
    if (end == std::string_view::npos) end = text.size();
    size_t cut = end;
    // Moves the cut before the CR so that the whole CR LF is copied raw. With asTyped, "a\r\nb"
    // escapes "a", copies "\r\n", then escapes "b"; without it the CR is escaped. The end > at
    // test keeps the look-back inside this piece, also when the text begins with LF.
    if (asTyped && end < text.size() && text[end] == '\n' && end > at && text[end - 1] == '\r') --cut;
    appendEscaped(out, text.substr(at, cut - at), false);
    out.append(text.substr(cut, end < text.size() ? end + 1 - cut : 0));
    at = end + 1;
  }
  return out;
}

}  // namespace strutil
