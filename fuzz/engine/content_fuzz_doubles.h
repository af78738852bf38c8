// A font and resources for the content-stream fuzz target: one byte per code with its
// character as text, widths varying by code; the form as /Fm1 (placing itself is allowed),
// DeviceRGB and an Indexed space as /CS0 and /CS1.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "doriziveze/contentstream/resources.h"
#include "doriziveze/extractor/text_font.h"
#include "doriziveze/model/colorspace.h"

namespace fuzzdoubles {

using namespace doriziveze;

// Stands in for a PDF's fonts and page resources so that a content stream can run without a
// document. MakeResources builds one Resources object with two font dictionaries, a colour space
// and a copy of the form's bytes. Resources answers lookups by fixed names, and Loader turns a
// font dictionary it handed out into a Font, whose code width follows the Subtype. Text, widths
// and misses are then computed from the code alone, so equal input gives equal results.
class Font final : public extractor::TextFont {
 public:
  explicit Font(bool twoByte) : twoByte_(twoByte) {}
  std::vector<extractor::CharCode> BytesToCharcodes(common::ByteView b) const override {
    std::vector<extractor::CharCode> codes;
    if (!twoByte_) return std::vector<extractor::CharCode>(b.begin(), b.end());
    for (std::size_t i = 0; i < b.size(); i += 2) {
      // High byte first; an odd last byte is paired with zero, so 01 02 03 gives 0x0102 and
      // 0x0300.
      codes.push_back(static_cast<extractor::CharCode>(b[i] << 8 | (i + 1 < b.size() ? b[i + 1] : 0)));
    }
    return codes;
  }
  int CharcodesToStrings(const std::vector<extractor::CharCode>& codes, std::vector<std::string>& texts) const override {
    int misses = 0;
    for (auto c : codes) {
      // Only two-byte codes can reach this value. It yields the one-character fi ligature, a
      // multi-byte text that is not counted as a miss.
      if (c == 0xFB01) {
        texts.emplace_back("\xEF\xAC\x81");
      } else if (c < 0x80) {
        texts.emplace_back(1, static_cast<char>(c));
      } else {
        // U+FFFD keeps one text per code, so texts stay in step with codes even on a miss.
        texts.emplace_back("\xEF\xBF\xBD");
        ++misses;
      }
    }
    return misses;
  }
  // Widths run from 0 to 900, and multiples of 11 report no metrics: 65 gives 300 and true, 66
  // gives 450 and false.
  std::pair<double, bool> GetCharMetrics(extractor::CharCode c) const override { return {(c % 7) * 150.0, c % 11 != 0}; }
  bool HasEncoder() const override { return !twoByte_; }
  std::pair<extractor::Rune, bool> CharcodeToRune(extractor::CharCode c) const override { return {c, c < 0x80}; }
  std::string String() const override { return twoByte_ ? "FONT{type0}" : "FONT{simple}"; }

 private:
  bool twoByte_;
};

class Loader final : public extractor::FontLoader {
 public:
  common::Result<std::shared_ptr<const extractor::TextFont>> NewPdfFontFromPdfObject(const core::PdfObjectPtr& obj) override {
    auto d = core::As<core::PdfObjectDictionary>(core::TraceToDirectObject(obj));
    if (!d) return common::Error::WrapText(core::ErrNotSupported, "unsupported font");
    auto [sub, ok] = core::GetNameVal(d->Get("Subtype"));
    // Every Subtype other than Type0 gives the one-byte font.
    return std::shared_ptr<const extractor::TextFont>(std::make_shared<Font>(sub == "Type0"));
  }
  std::shared_ptr<const extractor::TextFont> DefaultFont() override { return std::make_shared<Font>(false); }
};

class Resources final : public contentstream::ContentResources {
 public:
  std::shared_ptr<model::PdfColorspace> GetColorspaceByName(std::string_view name) const override {
    if (name == "CS0") return model::NewPdfColorspaceDeviceRGB();
    if (name == "CS1") return indexed;
    return nullptr;
  }
  core::PdfObjectPtr GetFontByName(std::string_view name) const override {
    if (name == "F1") return simple;
    if (name == "F2") return type0;
    return nullptr;
  }
  std::pair<std::shared_ptr<core::PdfObjectStream>, contentstream::XObjectType> GetXObjectByName(
      std::string_view name) const override {
    if (name == "Fm1") return {stream, contentstream::XObjectTypeForm};
    if (name == "Im1") return {stream, contentstream::XObjectTypeImage};
    return {nullptr, contentstream::XObjectTypeUndefined};
  }
  common::Result<Form> GetXObjectFormByName(std::string_view name) const override {
    // An unknown name is a successful result holding an empty Form, not an error.
    if (name != "Fm1") return Form{};
    Form f;
    f.content = content;
    // Identity scale with a shift of 10 by 10.
    f.matrix = core::MakeArrayFromFloats({1, 0, 0, 1, 10, 10});
    return f;
  }

  core::PdfObjectPtr simple, type0;
  std::shared_ptr<model::PdfColorspace> indexed;
  std::shared_ptr<core::PdfObjectStream> stream = std::make_shared<core::PdfObjectStream>();
  common::Bytes content;
};

inline std::shared_ptr<const contentstream::ContentResources> MakeResources(std::string_view formContent) {
  auto r = std::make_shared<Resources>();
  auto simple = core::MakeDict();
  simple->Set("Subtype", core::MakeName("Type1"));
  auto type0 = core::MakeDict();
  type0->Set("Subtype", core::MakeName("Type0"));
  r->simple = simple;
  r->type0 = type0;
  // The highest index is 1, so the table holds two RGB entries: 0 is black, 1 is white. The
  // explicit length 6 is needed because the literal starts with a zero byte.
  auto idx = core::MakeArray({core::MakeName("Indexed"), core::MakeName("DeviceRGB"), core::MakeInteger(1),
                              core::MakeHexString(std::string_view("\0\0\0\xff\xff\xff", 6))});
  // On failure indexed stays null, and looking up CS1 then returns null.
  if (auto cs = model::NewPdfColorspaceFromPdfObject(idx)) r->indexed = *cs;
  r->content.assign(formContent.begin(), formContent.end());
  return r;
}

}  // namespace fuzzdoubles
