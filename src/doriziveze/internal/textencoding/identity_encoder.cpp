/*
 * Translates between codes and code points by arithmetic alone, with no table to consult, so
 * neither direction can miss. Both directions go through record, and RegisteredRunes hands back
 * what it gathered. The glyph-name lookups leave that set alone.
 */
#include "doriziveze/internal/textencoding/identity_encoder.h"

#include <fmt/format.h>

#include "doriziveze/internal/textencoding/hex_digit.h"

namespace doriziveze::internal::textencoding {

void IdentityEncoder::record(Rune r) {
  if (!registeredMap_) registeredMap_ = std::make_unique<std::unordered_set<Rune>>();
  registeredMap_->insert(r);
}

std::pair<Rune, bool> IdentityEncoder::CharcodeToRune(CharCode code) {
  record(code);
  return {code, true};
}

std::pair<CharCode, bool> IdentityEncoder::RuneToCharcode(Rune r) {
  record(r);
  // The mask applies to the returned code only: U+1F600 gives 0xF600, while the set keeps the full
  // 0x1F600.
  return {static_cast<CharCode>(static_cast<std::uint32_t>(r) & 0xFFFF), true};
}

core::PdfObjectPtr IdentityEncoder::ToPdfObject() const {
  if (baseName_.empty()) return core::MakeNull();
  return core::MakeName(baseName_);
}

std::pair<GlyphName, bool> IdentityEncoder::RuneToGlyph(Rune r) const {
  if (r == 0x20) return {"space", true};
  return {fmt::format("uni{:04X}", r), true};
}

std::pair<Rune, bool> IdentityEncoder::GlyphToRune(std::string_view glyph) const {
  if (glyph == "space") return {0x20, true};
  // The length test admits four digits only, so the five-digit names RuneToGlyph writes above
  // 0xFFFF are not read back. Digits may be of either case: uni20ac gives 0x20AC.
  if (glyph.size() != 7 || glyph.substr(0, 3) != "uni") return {0, false};
  Rune v = 0;
  for (char c : glyph.substr(3)) {
    int d = hexDigit(c);
    if (d < 0) return {0, false};
    v = v * 16 + d;
  }
  return {v, true};
}

std::vector<Rune> IdentityEncoder::RegisteredRunes() const {
  if (!registeredMap_) return {};
  return std::vector<Rune>(registeredMap_->begin(), registeredMap_->end());
}

std::shared_ptr<IdentityEncoder> NewIdentityTextEncoder(std::string baseName) {
  return std::make_shared<IdentityEncoder>(std::move(baseName));
}

}  // namespace doriziveze::internal::textencoding
