#include "doriziveze/extractor/model_fonts.h"

#include "doriziveze/extractor/text_mark.h"
#include "doriziveze/model/font.h"

namespace doriziveze::extractor {

namespace {

class modelFont final : public TextFont {
 public:
  explicit modelFont(std::shared_ptr<model::PdfFont> f) : font_(std::move(f)), encoder_(font_->Encoder()) {
    const model::fontCommon* base = font_->baseFields();
    oneByte_ = dynamic_cast<const model::pdfFontSimple*>(font_->actualFont()) && base && !base->isCIDFont();
    for (CharCode c = 0; c < kTable; ++c) {
      auto [m, ok] = font_->GetCharMetrics(c);
      widths_[c] = {m.Wx, ok};
      runes_[c] = encoder_ ? encoder_->CharcodeToRune(c) : std::pair<Rune, bool>{0, false};
      if (oneByte_) {
        auto s = font_->CharcodesToStrings(std::vector<CharCode>{c});
        if (!s.texts.empty()) texts_[c] = s.texts[0];
        misses_[c] = s.numMisses > 0;
      }
    }
  }

  std::vector<CharCode> BytesToCharcodes(common::ByteView bytes) const override { return font_->BytesToCharcodes(bytes); }
  int CharcodesToStrings(const std::vector<CharCode>& codes, std::vector<std::string>& texts) const override {
    auto s = font_->CharcodesToStrings(codes);
    texts = std::move(s.texts);
    return s.numMisses;
  }
  std::pair<double, bool> GetCharMetrics(CharCode code) const override {
    if (code < kTable) return widths_[code];
    auto [m, ok] = font_->GetCharMetrics(code);
    return {m.Wx, ok};
  }
  bool HasEncoder() const override { return encoder_ != nullptr; }
  std::pair<Rune, bool> CharcodeToRune(CharCode code) const override {
    if (code < kTable) return runes_[code];
    if (!encoder_) return {0, false};
    return encoder_->CharcodeToRune(code);
  }
  std::string String() const override { return font_->String(); }

  // A simple font's codes are its bytes: every answer comes from the tables.
  Shown ShowCodes(common::ByteView bytes, std::vector<ShownCode>& out, std::vector<std::string>& store) const override {
    if (!oneByte_) return TextFont::ShowCodes(bytes, out, store);
    out.resize(bytes.size());
    int misses = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const CharCode c = bytes[i];
      ShownCode& o = out[i];
      o.code = c;
      o.text = texts_[c].view();
      o.width = widths_[c].first;
      o.hasWidth = widths_[c].second;
      o.hasRune = encoder_ && runes_[c].second;
      o.rune = runes_[c].first;
      misses += misses_[c];
    }
    return {bytes.size(), misses};
  }

 private:
  std::shared_ptr<model::PdfFont> font_;
  // The encoder is fixed once the font is loaded; held to spare a lookup per glyph.
  internal::textencoding::TextEncoderPtr encoder_;
  // The answers for one-byte codes, which nearly every glyph has, asked once at load: the
  // lookups go through virtual calls and maps of the font.
  static constexpr CharCode kTable = 256;
  std::pair<double, bool> widths_[kTable];
  std::pair<Rune, bool> runes_[kTable];
  // For a simple font (codes are bytes), the text of each code and whether it had none.
  bool oneByte_ = false;
  MarkText texts_[kTable];
  bool misses_[kTable] = {};
};

}  // namespace

common::Result<std::shared_ptr<const TextFont>> ModelFontLoader::NewPdfFontFromPdfObject(const core::PdfObjectPtr& obj) {
  auto f = model::NewPdfFontFromPdfObject(obj);
  if (!f) return f.error();
  return std::shared_ptr<const TextFont>(std::make_shared<modelFont>(std::move(*f)));
}

std::shared_ptr<const TextFont> ModelFontLoader::DefaultFont() {
  return std::make_shared<modelFont>(model::DefaultFont());
}

FontLoader& ModelFonts() {
  static ModelFontLoader loader;
  return loader;
}

}  // namespace doriziveze::extractor
