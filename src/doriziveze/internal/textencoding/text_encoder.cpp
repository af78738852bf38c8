/*
 * Converts whole strings by handing each rune or code to the encoder passed in, so an encoder can
 * use these routines as the body of its own Encode and Decode. They call back only the single-item
 * lookups, since calling Encode or Decode from here could recurse without end. Whatever an encoder
 * records in those lookups is therefore recorded for whole strings too.
 */
#include "doriziveze/internal/textencoding/text_encoder.h"

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/strutils/strutils.h"

namespace doriziveze::internal::textencoding {

using common::Log;

common::Bytes encodeString8bit(TextEncoder& enc, std::string_view raw) {
  common::Bytes out;
  for (char32_t c : strutils::DecodeUTF8(raw)) {
    auto r = static_cast<Rune>(c);
    auto [code, found] = enc.RuneToCharcode(r);
    // Cutting a wider code to one byte would show another character: 0x141 would go out as 0x41.
    if (!found || code > 0xFF) {
      Log.Debug("Failed to map rune to charcode for rune 0x{:04x}", r);
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(code));
  }
  return out;
}

common::Bytes encodeString16bit(TextEncoder& enc, std::string_view raw) {
  common::Bytes out;
  for (char32_t c : strutils::DecodeUTF8(raw)) {
    auto r = static_cast<Rune>(c);
    auto [code, found] = enc.RuneToCharcode(r);
    if (!found) {
      Log.Debug("Failed to map rune to charcode. rune=U+{:04X}", r);
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(code >> 8));
    out.push_back(static_cast<std::uint8_t>(code & 0xFF));
  }
  return out;
}

std::string decodeString16bit(TextEncoder& enc, common::ByteView raw) {
  std::u32string runes;
  // The extra one covers an odd last byte: 5 bytes make 5 / 2 + 1 = 3 codes.
  runes.reserve(raw.size() / 2 + 1);
  for (std::size_t i = 0; i < raw.size(); i += 2) {
    unsigned hi = raw[i];
    unsigned lo = i + 1 < raw.size() ? raw[i + 1] : 0;
    auto code = static_cast<CharCode>(hi << 8 | lo);
    auto [r, found] = enc.CharcodeToRune(code);
    if (!found) {
      Log.Debug("Failed to map charcode to rune. charcode={:#x}", code);
      continue;
    }
    runes.push_back(static_cast<char32_t>(r));
  }
  return strutils::EncodeUTF8(runes);
}

}  // namespace doriziveze::internal::textencoding
