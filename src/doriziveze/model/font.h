// Fonts of a page: font dictionaries loaded into PdfFont, which splits shown strings into
// character codes, gives each code's Unicode text and each glyph's advance width.
//
// Ownership: a PdfFont owns its concrete font, a Type0 font its descendant; fonts keep the
// objects they read as the object layer's shared handles, so they outlive nothing they need.
// Thread safety: a font is used by one thread at a time (encoders record what they translate).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doriziveze/common/byte_view.h"
#include "doriziveze/common/result.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/core/pdf_object.h"
#include "doriziveze/internal/cmap/cmap.h"
#include "doriziveze/internal/textencoding/simple_encoding.h"
#include "doriziveze/internal/textencoding/text_encoder.h"
#include "doriziveze/model/errors.h"
#include "doriziveze/model/internal/fonts/std_font.h"
#include "doriziveze/model/internal/fonts/ttf.h"

namespace doriziveze::model {

using internal::fonts::CharMetrics;
using doriziveze::internal::textencoding::CharCode;
using doriziveze::internal::textencoding::Rune;
using doriziveze::internal::textencoding::SimpleEncoderPtr;
using doriziveze::internal::textencoding::TextEncoderPtr;

// Each of these wraps core::ErrNotSupported: common::Is(err, core::ErrNotSupported) finds them.
inline constexpr ErrorId ErrFontNotSupported{"unsupported font (feature not currently supported)"};
inline constexpr ErrorId ErrType3FontNotSupported{"Type3 fonts are not currently supported (feature not currently supported)"};
inline constexpr ErrorId ErrType1CFontNotSupported{"Type1C fonts are not currently supported (feature not currently supported)"};
// The error of one of the three, wrapping the not-supported sentinel.
Error FontError(const ErrorId& id);

inline constexpr const char* HelveticaName = "Helvetica";

// The clear-text part of an embedded Type 1 program: its /FontName and built-in encoding.
struct fontFile {
  std::string name;     // as written after the key, a name with its slash
  std::string subtype;  // the stream's /Subtype name, or empty
  SimpleEncoderPtr encoder;
  std::string String() const;
};
[[nodiscard]] Result<std::shared_ptr<fontFile>> newFontFileFromPdfObject(const core::PdfObjectPtr& obj);
// Fills name and encoder from the clear-text segment.
[[nodiscard]] Status parseType1ASCIIPart(fontFile& f, common::ByteView data);

class PdfFontDescriptor {
 public:
  // Entries as stored, not traced; absent when missing.
  core::PdfObjectPtr FontName, FontFamily, FontStretch, FontWeight, Flags, FontBBox, ItalicAngle, Ascent, Descent,
      Leading, CapHeight, XHeight, StemV, StemH, AvgWidth, MaxWidth, MissingWidth, FontFile, FontFile2, FontFile3,
      CharSet, Style, Lang, FD, CIDSet;

  std::int64_t flags = 0;
  double missingWidth = 0;
  std::shared_ptr<fontFile> fontFile_;
  std::shared_ptr<const internal::fonts::TtfType> fontFile2_;

  [[nodiscard]] Result<double> GetAscent() const;
  [[nodiscard]] Result<double> GetDescent() const;
  [[nodiscard]] Result<double> GetCapHeight() const;
  std::string String() const;
  // The stored entries (not the parsed values) in a new dictionary inside `container`, which
  // the first call makes; returns the container.
  core::PdfObjectPtr ToPdfObject();

  std::shared_ptr<core::PdfIndirectObject> container;
};

// A descriptor dictionary (or a reference or indirect object holding one). A font program that
// cannot be read is logged and left out, except a Type1C /FontFile, which fails the read with
// ErrType1CFontNotSupported.
[[nodiscard]] Result<std::shared_ptr<PdfFontDescriptor>> newPdfFontDescriptorFromPdfObject(const core::PdfObjectPtr& obj);

// The fields every concrete font begins with.
struct fontCommon {
  std::string basefont;
  std::string subtype;
  std::string name;
  core::PdfObjectPtr toUnicode;
  std::shared_ptr<const doriziveze::internal::cmap::CMap> toUnicodeCmap;
  std::shared_ptr<PdfFontDescriptor> fontDescriptor;
  std::int64_t objectNumber = 0;

  bool isCIDFont() const;
  std::int64_t fontFlags() const { return fontDescriptor ? fontDescriptor->flags : 0; }
  std::string coreString() const;
  std::string String() const;
  // A new dictionary of the entries every font writes: /Type, /BaseFont, /Subtype (`subtype`
  // when the font has none), /FontDescriptor and /ToUnicode.
  std::shared_ptr<core::PdfObjectDictionary> asPdfObjectDictionary(const std::string& subtype) const;
  // That dictionary as the new object of `container`, which is made when there is none.
  std::shared_ptr<core::PdfObjectDictionary> writeInto(std::shared_ptr<core::PdfIndirectObject>& container,
                                                       const std::string& subtype) const;
};

class PdfFont;

// The concrete font behind a PdfFont.
class pdfFont {
 public:
  virtual ~pdfFont() = default;
  virtual TextEncoderPtr Encoder() const = 0;
  virtual std::pair<CharMetrics, bool> GetRuneMetrics(Rune r) const = 0;
  virtual std::pair<CharMetrics, bool> GetCharMetrics(CharCode code) const = 0;
  // The font dictionary in the font's container (made on the first call), rebuilt on each call.
  // Nothing on the text road writes fonts.
  virtual core::PdfObjectPtr ToPdfObject() = 0;
  virtual const fontCommon& baseFields() const = 0;
  virtual std::shared_ptr<PdfFontDescriptor> getFontDescriptor() const = 0;
  virtual const char* typeName() const = 0;
};

using CharWidths = std::map<CharCode, double>;

class pdfFontSimple final : public pdfFont {
 public:
  fontCommon common;
  CharWidths charWidths;
  TextEncoderPtr encoder;
  TextEncoderPtr std14Encoder;
  std::shared_ptr<PdfFontDescriptor> std14Descriptor;
  core::PdfObjectPtr FirstChar, LastChar, Widths;
  core::PdfObjectPtr Encoding;  // traced
  std::shared_ptr<const internal::fonts::CharMetricsMap> fontMetrics;
  internal::fonts::StdFont stdFont;  // keeps fontMetrics alive for a substituted font
  std::shared_ptr<core::PdfIndirectObject> container;

  TextEncoderPtr Encoder() const override;
  std::pair<CharMetrics, bool> GetRuneMetrics(Rune r) const override;
  std::pair<CharMetrics, bool> GetCharMetrics(CharCode code) const override;
  core::PdfObjectPtr ToPdfObject() override;
  const fontCommon& baseFields() const override { return common; }
  std::shared_ptr<PdfFontDescriptor> getFontDescriptor() const override {
    return common.fontDescriptor ? common.fontDescriptor : std14Descriptor;
  }
  const char* typeName() const override { return "*model.pdfFontSimple"; }

  void SetEncoder(TextEncoderPtr e) { encoder = std::move(e); }
  [[nodiscard]] Status addEncoding();
  // (base name, differences) of /Encoding.
  [[nodiscard]] Result<std::pair<std::string, doriziveze::internal::textencoding::Differences>> getFontEncoding() const;
  void updateStandard14Font();
};

class pdfCIDFont : public pdfFont {
 public:
  fontCommon common;
  std::shared_ptr<core::PdfObjectDictionary> CIDSystemInfo;
  core::PdfObjectPtr DW, W, DW2, W2, CIDToGIDMap;
  std::map<CharCode, double> widths;
  double defaultWidth = 1000;
  bool type2 = false;
  std::shared_ptr<core::PdfIndirectObject> container;

  TextEncoderPtr Encoder() const override { return nullptr; }
  std::pair<CharMetrics, bool> GetRuneMetrics(Rune r) const override;
  std::pair<CharMetrics, bool> GetCharMetrics(CharCode code) const override;
  // CIDFontType2 writes its dictionary; CIDFontType0 writes the null object.
  core::PdfObjectPtr ToPdfObject() override;
  const fontCommon& baseFields() const override { return common; }
  std::shared_ptr<PdfFontDescriptor> getFontDescriptor() const override { return common.fontDescriptor; }
  const char* typeName() const override { return type2 ? "*model.pdfCIDFontType2" : "*model.pdfCIDFontType0"; }
};

class pdfFontType0 final : public pdfFont {
 public:
  fontCommon common;
  TextEncoderPtr encoder;
  std::shared_ptr<PdfFont> DescendantFont;
  // Code to CID: the predefined or embedded /Encoding CMap; absent for Identity-H/V.
  std::shared_ptr<const doriziveze::internal::cmap::CMap> codeToCID;
  core::PdfObjectPtr Encoding;  // written when set; the loader leaves it unset
  std::shared_ptr<core::PdfIndirectObject> container;

  TextEncoderPtr Encoder() const override { return encoder; }
  std::pair<CharMetrics, bool> GetRuneMetrics(Rune r) const override;
  std::pair<CharMetrics, bool> GetCharMetrics(CharCode code) const override;
  core::PdfObjectPtr ToPdfObject() override;
  const fontCommon& baseFields() const override { return common; }
  std::shared_ptr<PdfFontDescriptor> getFontDescriptor() const override;
  const char* typeName() const override { return "*model.pdfFontType0"; }
  std::pair<std::vector<CharCode>, bool> bytesToCharcodes(common::ByteView data) const;
};

// The W array of a CID font, keyed by CID.
[[nodiscard]] Result<std::map<CharCode, double>> parseCIDFontWidthsArray(const core::PdfObjectPtr& w);

class PdfFont {
 public:
  explicit PdfFont(std::shared_ptr<pdfFont> context) : context_(std::move(context)) {}

  std::string BaseFont() const;
  std::string Subtype() const;
  bool IsCID() const;
  std::shared_ptr<PdfFontDescriptor> FontDescriptor() const;
  std::string ToUnicode() const;
  std::string String() const;
  TextEncoderPtr Encoder() const;

  std::vector<CharCode> BytesToCharcodes(common::ByteView data) const;
  struct Strings {
    std::vector<std::string> texts;  // one per code
    int numChars = 0;
    int numMisses = 0;
  };
  Strings CharcodesToStrings(const std::vector<CharCode>& codes) const;
  // Runes of the joined texts, with the number of codes and of misses.
  std::vector<Rune> CharcodesToUnicodeWithStats(const std::vector<CharCode>& codes, int* numHits, int* numMisses) const;
  std::pair<std::string, int> CharcodeBytesToUnicode(common::ByteView data, int* numMisses = nullptr) const;
  std::pair<CharMetrics, bool> GetRuneMetrics(Rune r) const;
  // Always found for a loaded font: a width the font lacks is the descriptor's /MissingWidth, or 0.
  std::pair<CharMetrics, bool> GetCharMetrics(CharCode code) const;

  // Writing: the font dictionary (the null object without a concrete font), and text as the
  // font's codes, through its ToUnicode map first and then its encoder, with the runes neither
  // can encode counted as misses.
  core::PdfObjectPtr ToPdfObject() const;
  std::pair<common::Bytes, int> RunesToCharcodeBytes(const std::vector<Rune>& runes) const;
  std::pair<common::Bytes, int> StringToCharcodeBytes(std::string_view str) const;

  const fontCommon* baseFields() const { return context_ ? &context_->baseFields() : nullptr; }
  pdfFont* actualFont() const { return context_.get(); }

 private:
  std::shared_ptr<pdfFont> context_;
};

// Loads a font dictionary (or a reference or indirect object holding one). Type3 fonts and
// Type1C programs come back as a usable simple font together with the not-supported error.
struct LoadedFont {
  std::shared_ptr<PdfFont> font;
  std::optional<Error> err;
};
LoadedFont newPdfFontFromPdfObject(const core::PdfObjectPtr& fontObj, bool allowType0);
[[nodiscard]] Result<std::shared_ptr<PdfFont>> NewPdfFontFromPdfObject(const core::PdfObjectPtr& fontObj);

// A new Helvetica with its built-in encoding on every call.
std::shared_ptr<PdfFont> DefaultFont();

}  // namespace doriziveze::model
