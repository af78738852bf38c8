/*
 * Turns codes into text by way of an optional code-to-CID map and then a CID-to-Unicode map, and
 * goes back through the same maps in reverse order. Without the first map the code itself serves
 * as the CID. Without the second, lookups in both directions report not found.
 */
#include "doriziveze/internal/textencoding/cmap_encoder.h"

#include "doriziveze/internal/strutils/strutils.h"

namespace doriziveze::internal::textencoding {

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

// A rune that is no scalar value is looked up as U+FFFD.
std::string runeText(Rune r) {
  bool valid = r >= 0 && strutils::IsScalarValue(static_cast<std::uint64_t>(r));
  char32_t c = valid ? static_cast<char32_t>(r) : U'\uFFFD';
  return strutils::EncodeUTF8(std::u32string_view(&c, 1));
}

}  // namespace

std::pair<std::string, bool> CMapEncoder::charcodeToString(CharCode code) const {
  if (!cidToUnicode_) return {kReplacement, false};
  cmap::CharCode cid = code;
  if (codeToCID_) {
    auto [c, ok] = codeToCID_->CharcodeToCID(code);
    if (!ok) return {kReplacement, false};
    cid = c;
  }
  return cidToUnicode_->CharcodeToUnicode(cid);
}

std::pair<Rune, bool> CMapEncoder::CharcodeToRune(CharCode code) {
  auto [text, ok] = charcodeToString(code);
  if (!ok || text.empty()) return {kReplacementRune, false};
  // Only the first code point is returned: a code whose text is "ffi" gives 'f'. Decode keeps the
  // whole text.
  return {static_cast<Rune>(strutils::DecodeUTF8(text).front()), true};
}

std::pair<CharCode, bool> CMapEncoder::RuneToCharcode(Rune r) {
  if (!cidToUnicode_) return {0, false};
  auto [cid, ok] = cidToUnicode_->StringToCID(runeText(r));
  if (!ok) return {0, false};
  // The writers show two-byte codes: the code is kept to its low 16 bits, as they write it.
  if (!codeToCID_) return {static_cast<std::uint16_t>(cid), true};
  auto [code, found] = codeToCID_->CIDToCharcode(cid);
  if (!found) return {0, false};
  return {static_cast<std::uint16_t>(code), true};
}

common::Bytes CMapEncoder::Encode(std::string_view str) {
  if (!cidToUnicode_) return {};
  // The width of the Unicode map, not of the code map, picks the one-byte or two-byte form.
  if (cidToUnicode_->NBits() == 8) return encodeString8bit(*this, str);
  return encodeString16bit(*this, str);
}

std::string CMapEncoder::Decode(common::ByteView raw) {
  if (codeToCID_) {
    auto [codes, ok] = codeToCID_->BytesToCharcodes(raw);
    // If the code map cannot split the bytes, they are read as two-byte codes below.
    if (ok) {
      std::string text;
      for (cmap::CharCode c : codes) text += charcodeToString(c).first;
      return text;
    }
  }
  return decodeString16bit(*this, raw);
}

core::PdfObjectPtr CMapEncoder::ToPdfObject() const {
  if (baseName_.empty()) return core::MakeNull();
  return core::MakeName(baseName_);
}

}  // namespace doriziveze::internal::textencoding
