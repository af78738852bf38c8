// The encoder of embedded TrueType programs: codes are glyph indices, through the program's
// character-to-glyph map, which the encoder shares with the TrueType reader (subsetting prunes
// the reader's map too).
// Decision: where several runes share a glyph, CharcodeToRune gives the lowest.
// Thread safety: lookups record runes and SubsetRegistered edits the shared map; one thread
// at a time.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "doriziveze/internal/textencoding/text_encoder.h"

namespace doriziveze::internal::textencoding {

using RuneToGIDMap = std::unordered_map<Rune, GID>;

class TrueTypeFontEncoder final : public TextEncoder {
 public:
  explicit TrueTypeFontEncoder(std::shared_ptr<RuneToGIDMap> runeToGIDMap)
      : runeToGIDMap_(runeToGIDMap ? std::move(runeToGIDMap) : std::make_shared<RuneToGIDMap>()) {}

  std::pair<Rune, bool> CharcodeToRune(CharCode code) override;
  std::string Decode(common::ByteView raw) override { return decodeString16bit(*this, raw); }
  common::Bytes Encode(std::string_view str) override { return encodeString16bit(*this, str); }
  std::pair<CharCode, bool> RuneToCharcode(Rune r) override;
  std::string String() const override;
  // Always the null object.
  core::PdfObjectPtr ToPdfObject() const override { return core::MakeNull(); }

  // The glyph of a name: "uni" and hexadecimal digits (seven characters), else the glyph
  // table alone (no aliases, ligatures or numeric rules).
  std::pair<CharCode, bool> GlyphToCharcode(std::string_view glyph);
  // Drops from the shared map every rune RuneToCharcode has not recorded.
  void SubsetRegistered();
  std::vector<Rune> RegisteredRunes() const;

 private:
  std::shared_ptr<RuneToGIDMap> runeToGIDMap_;
  std::unique_ptr<std::unordered_set<Rune>> registeredMap_;
};

std::shared_ptr<TrueTypeFontEncoder> NewTrueTypeFontEncoder(std::shared_ptr<RuneToGIDMap> runeToGIDMap);

}  // namespace doriziveze::internal::textencoding
