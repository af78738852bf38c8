// The walk's fonts from the font layer: each loaded PdfFont answers the walk's TextFont calls.
// Thread safety: the loader holds no state; each font serves one thread at a time.
#pragma once

#include "doriziveze/extractor/text_font.h"

namespace doriziveze::extractor {

// Loads fonts with the font layer (Type0 fonts allowed); its errors are passed on unchanged,
// so the not-supported ones still wrap core::ErrNotSupported.
class ModelFontLoader final : public FontLoader {
 public:
  [[nodiscard]] common::Result<std::shared_ptr<const TextFont>> NewPdfFontFromPdfObject(
      const core::PdfObjectPtr& obj) override;
  std::shared_ptr<const TextFont> DefaultFont() override;
};

// One loader for every caller (it is stateless).
FontLoader& ModelFonts();

}  // namespace doriziveze::extractor
