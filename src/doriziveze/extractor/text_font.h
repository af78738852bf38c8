// What the page text walk asks of a font, and of the loader that makes fonts: the font
// layer's PdfFont and NewPdfFontFromPdfObject answer through an adapter. Declares exactly the
// calls the walk makes.
// Thread safety: fonts are read-only once loaded; a loader serves one caller.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doriziveze/common/byte_view.h"
#include "doriziveze/common/result.h"
#include "doriziveze/core/pdf_object.h"
#include "doriziveze/internal/textencoding/text_encoder.h"

namespace doriziveze::extractor {

using internal::textencoding::CharCode;
using internal::textencoding::Rune;

class TextFont {
 public:
  virtual ~TextFont() = default;
  // The character codes of a shown string, split the font's way.
  virtual std::vector<CharCode> BytesToCharcodes(common::ByteView bytes) const = 0;
  // One UTF-8 text per code (ToUnicode, else the encoder's code point, else U+FFFD); gives the
  // number of codes that had no Unicode text.
  virtual int CharcodesToStrings(const std::vector<CharCode>& codes, std::vector<std::string>& texts) const = 0;
  // The glyph's horizontal advance in glyph-space units (thousandths of text space).
  virtual std::pair<double, bool> GetCharMetrics(CharCode code) const = 0;
  // Whether the font has an encoder, and the encoder's code point for a code.
  virtual bool HasEncoder() const = 0;
  virtual std::pair<Rune, bool> CharcodeToRune(CharCode code) const = 0;
  // "FONT{...}", for diagnostics and the mark texts.
  virtual std::string String() const = 0;

  // What the walk asks of one shown code, in one record.
  struct ShownCode {
    CharCode code = 0;
    std::string_view text;  // as CharcodesToStrings gives it
    double width = 0;       // GetCharMetrics
    bool hasWidth = false;
    bool hasRune = false;   // the encoder's code point, when HasEncoder and it maps the code
    Rune rune = 0;
  };
  struct Shown {
    std::size_t codes = 0;  // codes of the string (out has one record per code with a text)
    int misses = 0;         // of those, codes without Unicode text
  };
  // The codes of a shown string with their answers, in `out` (replaced); texts the font does
  // not keep are held in `store` until the next call. The answers are those of the calls
  // above, which this asks by default; a font may give them from tables.
  virtual Shown ShowCodes(common::ByteView bytes, std::vector<ShownCode>& out, std::vector<std::string>& store) const;
};

class FontLoader {
 public:
  virtual ~FontLoader() = default;
  // The font of a font dictionary; errors that report something not supported wrap
  // core::ErrNotSupported.
  [[nodiscard]] virtual common::Result<std::shared_ptr<const TextFont>> NewPdfFontFromPdfObject(
      const core::PdfObjectPtr& obj) = 0;
  // Helvetica with StandardEncoding, for text shown before any font was set; absent when
  // the build has no fonts (such text is then passed over).
  virtual std::shared_ptr<const TextFont> DefaultFont() = 0;
};

}  // namespace doriziveze::extractor
