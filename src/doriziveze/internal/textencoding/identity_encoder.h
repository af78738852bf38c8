// The encoder of Type0 fonts whose /Encoding is Identity-H or Identity-V: a code and a code
// point are the same number (runes narrowed to their low 16 bits on the way back).
// Thread safety: lookups record what they translate; one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "doriziveze/internal/textencoding/text_encoder.h"

namespace doriziveze::internal::textencoding {

class IdentityEncoder final : public TextEncoder {
 public:
  explicit IdentityEncoder(std::string baseName) : baseName_(std::move(baseName)) {}

  std::pair<Rune, bool> CharcodeToRune(CharCode code) override;
  std::string Decode(common::ByteView raw) override { return decodeString16bit(*this, raw); }
  common::Bytes Encode(std::string_view str) override { return encodeString16bit(*this, str); }
  std::pair<CharCode, bool> RuneToCharcode(Rune r) override;
  std::string String() const override { return baseName_; }
  // Null when there is no name, else the name.
  core::PdfObjectPtr ToPdfObject() const override;

  // "space" for U+0020, else "uni" and at least four upper-case hexadecimal digits.
  std::pair<GlyphName, bool> RuneToGlyph(Rune r) const;
  // "space", or "uni" and exactly four hexadecimal digits; else (0, false).
  std::pair<Rune, bool> GlyphToRune(std::string_view glyph) const;
  // The runes recorded so far, in no fixed order.
  std::vector<Rune> RegisteredRunes() const;

 private:
  void record(Rune r);

  std::string baseName_;
  std::unique_ptr<std::unordered_set<Rune>> registeredMap_;
};

std::shared_ptr<IdentityEncoder> NewIdentityTextEncoder(std::string baseName);

}  // namespace doriziveze::internal::textencoding
