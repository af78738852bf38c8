// Fonts standing in for the font layer in tests: one byte per code, the byte's character as
// its text (bytes from 0x80 have none), widths from a table or 500.
#pragma once

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>

#include "doriziveze/core/errors.h"
#include "doriziveze/extractor/text_font.h"

namespace doriziveze::extractor {

// Gives tests a font and a loader whose answers are known in advance, so that expected marks can
// be worked out by hand. The loader picks a font by its base font name, fills the font's override
// maps and hands it out as const. Text and width lookups then consult those maps before falling
// back to the defaults.
class FakeFont final : public TextFont {
 public:
  explicit FakeFont(std::string name) : name_(std::move(name)) {}
  std::vector<CharCode> BytesToCharcodes(common::ByteView bytes) const override {
    return std::vector<CharCode>(bytes.begin(), bytes.end());
  }
  // Appends one text per code to texts without clearing it, and returns how many codes had none.
  // An entry in toUnicode wins over the ASCII rule and is not a miss: with 0xFB mapped, the codes
  // 41, FB and FC (hex) give "A", the mapped text and U+FFFD, and the result is 1.
  int CharcodesToStrings(const std::vector<CharCode>& codes, std::vector<std::string>& texts) const override {
    int misses = 0;
    for (CharCode c : codes) {
      if (auto it = toUnicode.find(c); it != toUnicode.end()) {
        texts.push_back(it->second);
      } else if (c < 0x80) {
        texts.emplace_back(1, static_cast<char>(c));
      } else {
        texts.emplace_back("\xEF\xBF\xBD");
        ++misses;
      }
    }
    return misses;
  }
  std::pair<double, bool> GetCharMetrics(CharCode code) const override {
    if (auto it = widths.find(code); it != widths.end()) return {it->second, it->second >= 0};
    return {500, true};
  }
  bool HasEncoder() const override { return true; }
  // Does not look at toUnicode, so a code mapped there to other text still reports its own value,
  // and one from 0x80 still has no rune.
  std::pair<Rune, bool> CharcodeToRune(CharCode code) const override { return {code, code < 0x80}; }
  std::string String() const override { return "FONT{fake " + name_ + "}"; }

  std::map<CharCode, std::string> toUnicode;
  std::map<CharCode, double> widths;  // a negative width: no metrics

 private:
  std::string name_;
};

// Loads a FakeFont named by /BaseFont; /Subtype /Type3 is not supported, /BaseFont /Broken fails.
class FakeLoader final : public FontLoader {
 public:
  common::Result<std::shared_ptr<const TextFont>> NewPdfFontFromPdfObject(const core::PdfObjectPtr& obj) override {
    // Counted before any check, so failed loads count too; DefaultFont does not touch it.
    ++loads;
    auto d = core::As<core::PdfObjectDictionary>(core::TraceToDirectObject(obj));
    if (!d) return common::Error::WrapText(core::ErrNotSupported, "unsupported font (feature not currently supported)");
    auto [sub, ok] = core::GetNameVal(d->Get("Subtype"));
    if (sub == "Type3") {
      return common::Error::WrapText(core::ErrNotSupported, "Type3 fonts are not currently supported");
    }
    auto [name, found] = core::GetNameVal(d->Get("BaseFont"));
    if (name == "Broken") return common::Error("broken font");
    auto f = std::make_shared<FakeFont>(name);
    if (name == "Ligatures") f->toUnicode[0xFB] = "\xEF\xAC\x81";  // U+FB01
    // The key is the digit zero, 0x30. The count constructor is needed because a "\0" literal
    // would make an empty string, not a text of one NUL byte.
    if (name == "Nul") f->toUnicode['0'] = std::string(1, '\0');
    if (name == "NoWidth") f->widths['x'] = -1;
    return std::shared_ptr<const TextFont>(f);
  }
  std::shared_ptr<const TextFont> DefaultFont() override { return std::make_shared<FakeFont>("Helvetica"); }

  int loads = 0;
};

}  // namespace doriziveze::extractor
