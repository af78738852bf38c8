/*
 * Converts text between UTF-8, UTF-16BE and PDFDocEncoding with code points as the common middle
 * form: each conversion to or from UTF-8 goes through DecodeUTF8 or EncodeUTF8. Bad UTF-8 and
 * unpaired surrogates turn into U+FFFD, while PDFDocEncoding drops what it cannot map and logs it.
 * The PDFDocEncoding lookups share one pair of tables, built on first use. Quote stands apart and
 * walks the UTF-8 bytes itself, since it must show invalid bytes as they were.
 */
#include "doriziveze/internal/strutils/strutils.h"

#include <utf8proc.h>

#include <array>
#include <unordered_map>

#include "doriziveze/common/logger.h"

namespace doriziveze::internal::strutils {

using common::Log;

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// PDFDocEncoding of bytes 0x18 to 0x1F and 0x80 to 0x9E (ISO 32000-1, Annex D).
constexpr std::array<char32_t, 8> kAccents = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr std::array<char32_t, 31> kSpecials = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};

// The byte-to-code-point table and its inverse. An entry of -1 marks a byte without a code point,
// so the array holds int rather than char32_t.
struct Tables {
  std::array<int, 256> pdfDocEncoding{};
  std::unordered_map<char32_t, unsigned char> pdfdocEncodingRuneMap;
  Tables() {
    pdfDocEncoding.fill(-1);
    for (int b = 0x01; b <= 0x17; ++b) pdfDocEncoding[b] = b;
    for (int i = 0; i < 8; ++i) pdfDocEncoding[0x18 + i] = static_cast<int>(kAccents[i]);
    for (int b = 0x20; b <= 0x7E; ++b) pdfDocEncoding[b] = b;
    for (int i = 0; i < 31; ++i) pdfDocEncoding[0x80 + i] = static_cast<int>(kSpecials[i]);
    // 0xA0 breaks the run of bytes that stand for themselves: it holds U+20AC, so U+00A0 has no
    // byte in the inverse map.
    pdfDocEncoding[0xA0] = 0x20AC;
    for (int b = 0xA1; b <= 0xFF; ++b) {
      if (b != 0xAD) pdfDocEncoding[b] = b;
    }
    // The inverse is derived from the finished array, so this loop must come last. No code point
    // occurs twice in the array, so no entry overwrites another.
    for (int b = 0; b < 256; ++b) {
      if (pdfDocEncoding[b] >= 0) {
        pdfdocEncodingRuneMap[static_cast<char32_t>(pdfDocEncoding[b])] = static_cast<unsigned char>(b);
      }
    }
  }
};

const Tables& tables() {
  // A function-local static is initialized once even when several threads make the first call
  // together.
  static const Tables t;
  return t;
}

}  // namespace

int PdfDocEncodingRune(unsigned char b) { return tables().pdfDocEncoding[b]; }

std::u32string DecodeUTF8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // An error result is zero or negative; stepping one byte instead keeps the loop moving and
    // lets decoding pick up at the next byte.
    if (n <= 0) {
      out.push_back(kReplacement);
      n = 1;
    } else {
      out.push_back(static_cast<char32_t>(cp));
    }
    p += n;
    left -= n;
  }
  return out;
}

std::string EncodeUTF8(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) {
    // utf8proc_encode_char does not reject surrogates itself, so they are replaced before the
    // call, as are values past U+10FFFF.
    if (!utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(r))) r = kReplacement;
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

std::u32string UTF16ToRunes(std::string_view b) {
  if (b.size() == 1) return std::u32string(1, static_cast<unsigned char>(b[0]));
  std::string padded;
  if (b.size() % 2 == 1) {
    Log.Debug("ERROR: UTF16ToRunes. Padding with zeros.");
    padded.assign(b);
    padded.push_back('\0');
    // b now views padded, which is declared outside this block so that it outlives the loop below.
    b = padded;
  }
  std::u32string out;
  out.reserve(b.size() / 2);
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t u = (static_cast<char32_t>(static_cast<unsigned char>(b[i])) << 8) | static_cast<unsigned char>(b[i + 1]);
    // A high surrogate is joined only with a low one right after it. Otherwise just its own two
    // bytes are consumed, and the next unit is decoded by itself.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      char32_t l = (static_cast<char32_t>(static_cast<unsigned char>(b[i + 2])) << 8) |
                   static_cast<unsigned char>(b[i + 3]);
      if (l >= 0xDC00 && l < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        out.push_back(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
        // Skips the low surrogate; the loop header adds the other two bytes.
        i += 2;
        continue;
      }
    }
    out.push_back(u >= 0xD800 && u < 0xE000 ? kReplacement : u);
  }
  return out;
}

std::string UTF16ToString(std::string_view b) { return EncodeUTF8(UTF16ToRunes(b)); }

std::string StringToUTF16(std::string_view s) {
  std::string out;
  auto put = [&out](char32_t u) {
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  for (char32_t r : DecodeUTF8(s)) {
    if (r >= 0x10000) {
      // U+1F600 leaves 0xF600, whose top bits 0x3D give D83D and whose low ten bits 0x200 give
      // DE00.
      r -= 0x10000;
      put(0xD800 + (r >> 10));
      put(0xDC00 + (r & 0x3FF));
    } else {
      put(r);
    }
  }
  return out;
}

std::u32string PDFDocEncodingToRunes(std::string_view b) {
  std::u32string out;
  out.reserve(b.size());
  for (unsigned char c : b) {
    int r = tables().pdfDocEncoding[c];
    // The byte is left out, not replaced, so the result can be shorter than the input.
    if (r < 0) {
      Log.Debug("Error: PDFDocEncoding input mapping error {} - skipping", static_cast<int>(c));
      continue;
    }
    out.push_back(static_cast<char32_t>(r));
  }
  return out;
}

std::string PDFDocEncodingToString(std::string_view b) { return EncodeUTF8(PDFDocEncodingToRunes(b)); }

std::string StringToPDFDocEncoding(std::string_view s) {
  std::string out;
  const auto& m = tables().pdfdocEncodingRuneMap;
  for (char32_t r : DecodeUTF8(s)) {
    auto it = m.find(r);
    if (it == m.end()) {
      Log.Debug("ERROR: PDFDocEncoding rune mapping missing {}/{:X} - skipping",
                EncodeUTF8(std::u32string(1, r)), static_cast<std::uint32_t>(r));
      continue;
    }
    out.push_back(static_cast<char>(it->second));
  }
  return out;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Only the first byte of a bad sequence is escaped, for example 0xFF as \xff, and decoding
    // resumes at the byte after it.
    if (n <= 0) {
      out += "\\x";
      out += kHex[*p >> 4];
      out += kHex[*p & 0xF];
      ++p;
      --left;
      continue;
    }
    switch (cp) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default: {
        auto cat = utf8proc_category(cp);
        // The category range takes in letters, marks, numbers, punctuation and symbols.
        // Separators, controls, format characters, private use and unassigned code points fall
        // outside it, so the plain space is admitted by name while U+00A0 is escaped.
        bool printable = cp == ' ' || (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO);
        if (printable) {
          out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        } else if (cp < 0x80) {
          out += "\\x";
          out += kHex[cp >> 4];
          out += kHex[cp & 0xF];
        } else {
          int digits = cp < 0x10000 ? 4 : 8;
          out += digits == 4 ? "\\u" : "\\U";
          for (int i = digits - 1; i >= 0; --i) out += kHex[(cp >> (4 * i)) & 0xF];
        }
      }
    }
    p += n;
    left -= n;
  }
  return out + "\"";
}

}  // namespace doriziveze::internal::strutils
