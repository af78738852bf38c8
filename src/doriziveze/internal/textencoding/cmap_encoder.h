// Text through CMaps: an optional code-to-CID CMap followed by a CID-to-Unicode (or
// code-to-Unicode) CMap. Used by Type0 fonts over a predefined *-UCS2 map, and over a font's
// ToUnicode map alone on the rune-to-code road. Codes enter with all their bytes (up to four)
// and CIDs stay 32-bit between the two maps; RuneToCharcode gives the writers, which show
// two-byte codes, the code's low 16 bits.
// Decision: a CID whose text is empty gives (U+FFFD, false) from CharcodeToRune.
// Thread safety: only reads its CMaps, which are immutable and may be shared.
#pragma once

#include <memory>
#include <string>

#include "doriziveze/internal/cmap/cmap.h"
#include "doriziveze/internal/textencoding/text_encoder.h"

namespace doriziveze::internal::textencoding {

class CMapEncoder final : public TextEncoder {
 public:
  CMapEncoder(std::string baseName, std::shared_ptr<const cmap::CMap> codeToCID,
              std::shared_ptr<const cmap::CMap> cidToUnicode)
      : baseName_(std::move(baseName)), codeToCID_(std::move(codeToCID)), cidToUnicode_(std::move(cidToUnicode)) {}

  // The text of a code through both maps, or (U+FFFD, false).
  std::pair<std::string, bool> charcodeToString(CharCode code) const;

  std::pair<Rune, bool> CharcodeToRune(CharCode code) override;
  std::string Decode(common::ByteView raw) override;
  common::Bytes Encode(std::string_view str) override;
  std::pair<CharCode, bool> RuneToCharcode(Rune r) override;
  std::string String() const override { return baseName_; }
  core::PdfObjectPtr ToPdfObject() const override;

 private:
  std::string baseName_;
  std::shared_ptr<const cmap::CMap> codeToCID_;
  std::shared_ptr<const cmap::CMap> cidToUnicode_;
};

}  // namespace doriziveze::internal::textencoding
