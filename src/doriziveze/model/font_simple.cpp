// Simple fonts: one byte per code, widths from /FirstChar, /LastChar and /Widths, the
// encoding from /Encoding, the embedded program or the standard fonts' built-in ones.
#include <limits>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/textencoding/differences_encoding.h"
#include "doriziveze/internal/textencoding/simple_encoding.h"
#include "doriziveze/model/font.h"
#include "doriziveze/model/font_internal.h"

namespace doriziveze::model {

using common::Log;
using fontdetail::Entry;
namespace te = doriziveze::internal::textencoding;
namespace fonts = internal::fonts;

// Fills the width table from the font dictionary, storing the entries as they stand for
// ToPdfObject to write back. A missing FirstChar or LastChar takes 0 or 255, while one of the
// wrong type fails the font. Without Widths the table stays empty and the call still succeeds.
Status readSimpleWidths(pdfFontSimple& f, const core::PdfObjectDictionary& d) {
  f.FirstChar = Entry(d, "FirstChar");
  if (!f.FirstChar) f.FirstChar = core::MakeInteger(0);
  auto [first, okFirst] = core::GetIntVal(f.FirstChar);
  if (!okFirst) {
    Log.Debug("ERROR: Invalid FirstChar type ({})", TypeName(f.FirstChar));
    return core::ErrTypeError;
  }
  f.LastChar = Entry(d, "LastChar");
  if (!f.LastChar) f.LastChar = core::MakeInteger(255);
  auto [last, okLast] = core::GetIntVal(f.LastChar);
  if (!okLast) {
    Log.Debug("ERROR: Invalid LastChar type ({})", TypeName(f.LastChar));
    return core::ErrTypeError;
  }
  // Cleared before Widths is looked at, so each later return without widths leaves an empty table
  // rather than one from an earlier read.
  f.charWidths.clear();
  f.Widths = Entry(d, "Widths");
  if (!f.Widths) return {};
  auto [arr, isArr] = core::GetArray(f.Widths);
  if (!isArr) {
    Log.Debug("ERROR: Widths attribute != array ({})", TypeName(f.Widths));
    return core::ErrTypeError;
  }
  auto widths = arr->ToFloat64Array();
  if (!widths) {
    Log.Debug("ERROR: converting widths to array");
    return core::ErrTypeError;
  }
  // A damaged range keeps the font (its glyphs are the text): an impossible range gives no
  // widths, a count that differs from the range gives the widths there are for the codes they
  // reach. The codes without a width take the font's fallback (/MissingWidth, or the built-in
  // widths of a standard font).
  if (first < 0 || last < first) {
    Log.Debug("ERROR: Invalid widths range FirstChar={} LastChar={}; {} widths ignored", first, last, widths->size());
    return {};
  }
  // Counted in unsigned arithmetic because the added 1 could overflow a signed value when LastChar
  // is near its maximum. Codes 32 to 126 give 95. The test above has already ruled out negative
  // and reversed ranges, which would wrap here.
  const std::uint64_t expected = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) + 1;
  std::size_t n = widths->size();
  if (n != expected) {
    Log.Debug("ERROR: Invalid widths length != {} ({}); the widths there are serve", expected, n);
    // Surplus widths are cut: codes 65 to 66 with five widths use two. With too few, n stays as it
    // is, so three widths for codes 0 to 255 cover codes 0, 1 and 2.
    if (expected < n) n = static_cast<std::size_t>(expected);
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t code = static_cast<std::uint64_t>(first) + i;
    if (code > std::numeric_limits<CharCode>::max()) break;  // no code reaches it
    f.charWidths[static_cast<CharCode>(code)] = fontdetail::ClampWidth((*widths)[i]);
  }
  return {};
}

// Builds the font from its own dictionary and a copy of the common part already read. No encoder
// is chosen here: addEncoding does that from the Encoding kept below, which is traced so that its
// later type tests see the name or dictionary itself.
Result<std::shared_ptr<pdfFontSimple>> newSimpleFontFromPdfObject(const std::shared_ptr<core::PdfObjectDictionary>& d,
                                                                  const fontCommon& base) {
  auto f = std::make_shared<pdfFontSimple>();
  f->common = base;
  if (auto st = readSimpleWidths(*f, *d); !st) return st.error();
  if (auto enc = Entry(*d, "Encoding")) f->Encoding = core::TraceToDirectObject(enc);
  return f;
}

// The font's own encoder comes before the standard font's. The last resort is requested anew on
// each call and not stored, so the result is usable even before addEncoding has run.
TextEncoderPtr pdfFontSimple::Encoder() const {
  if (encoder) return encoder;
  if (std14Encoder) return std14Encoder;
  return te::NewStandardEncoder();
}

namespace {
// Fonts whose own encoding is not StandardEncoding.
constexpr std::pair<const char*, const char*> builtinEncodings[] = {
    {"Symbol", "SymbolEncoding"},
    {"ZapfDingbats", "ZapfDingbatsEncoding"},
};
constexpr unsigned kFlagSymbolic = 4;
}  // namespace

// Gives the encoding name and the differences laid over it. The default name comes from the font
// name, and a name in Encoding or BaseEncoding takes its place. The caller must have an Encoding
// set, since anything but a name or dictionary is a type error.
Result<std::pair<std::string, te::Differences>> pdfFontSimple::getFontEncoding() const {
  std::string baseName;
  for (auto [font, enc] : builtinEncodings) {
    if (common.basefont == font) baseName = enc;
  }
  if (baseName.empty()) {
    baseName = "StandardEncoding";
    if (common.fontDescriptor && (common.fontDescriptor->flags & kFlagSymbolic)) {
      // The first row wins when a name holds both.
      for (auto [font, enc] : builtinEncodings) {
        // A part of the name is enough here, so a symbolic font called ABCDEF+Symbol gets
        // SymbolEncoding. Without the symbolic flag only the exact names matched above count.
        if (common.basefont.find(font) != std::string::npos) {
          baseName = enc;
          break;
        }
      }
    }
  }
  te::Differences diffs;
  if (auto n = core::As<core::PdfObjectName>(Encoding)) return std::make_pair(n->val, diffs);
  auto dict = core::As<core::PdfObjectDictionary>(Encoding);
  if (!dict) {
    Log.Debug("ERROR: Encoding not a name or dict ({}) {}", TypeName(Encoding), Encoding ? Encoding->String() : "");
    return Error(core::ErrTypeError);
  }
  // A BaseEncoding that is missing or not a name keeps the default found above.
  if (auto [b, ok] = core::GetNameVal(Entry(*dict, "BaseEncoding")); ok) baseName = b;
  if (auto dv = Entry(*dict, "Differences")) {
    auto [arr, isArr] = core::GetArray(dv);
    if (!isArr) {
      Log.Debug("ERROR: Bad font encoding dict={} Differences={}", dict->String(), TypeName(dv));
      return Error(core::ErrTypeError);
    }
    auto r = te::FromFontDifferences(arr);
    if (!r) return r.error();
    diffs = std::move(*r);
  }
  return std::make_pair(baseName, diffs);
}

// Chooses the encoder: an explicit Encoding wins, then the embedded program's own map. When
// neither gives one, the font's encoder is left alone and Encoder() supplies its fallback.
Status pdfFontSimple::addEncoding() {
  std::string baseName;
  if (auto se = std::dynamic_pointer_cast<te::SimpleEncoder>(Encoder())) baseName = se->BaseName();
  if (Encoding) {
    auto r = getFontEncoding();
    if (!r) {
      Log.Debug("ERROR: BaseFont={:?} Subtype={:?} Encoding={} err={}", common.basefont, common.subtype,
                Encoding->String(), r.error().message());
      return r.error();
    }
    auto& [name, diffs] = *r;
    // The base name of the encoder in force serves only when the Encoding yields an empty name.
    auto enc = te::NewSimpleTextEncoder(name.empty() ? baseName : name, diffs);
    if (!enc) return enc.error();
    SetEncoder(std::move(*enc));
    return {};
  }
  const auto& desc = common.fontDescriptor;
  if (!desc) return {};
  if (common.subtype == "Type1" && desc->fontFile_ && desc->fontFile_->encoder) {
    Log.Debug("Using fontFile");
    SetEncoder(desc->fontFile_->encoder);
  } else if (common.subtype == "TrueType" && desc->fontFile2_) {
    Log.Debug("Using FontFile2");
    if (auto enc = desc->fontFile2_->MakeEncoder(); enc) {
      SetEncoder(std::move(*enc));
    } else {
      // A program without a usable map is no error for the font, which goes on with what Encoder()
      // gives.
      Log.Debug("No encoding from FontFile2: {}", enc.error().message());
    }
  }
  return {};
}

// Replaces the width table with the built-in widths, going from code to rune to metric. It depends
// on the encoder, so the encoder must be settled first. An encoder that is not a simple one leaves
// the old table in place.
void pdfFontSimple::updateStandard14Font() {
  auto se = std::dynamic_pointer_cast<te::SimpleEncoder>(Encoder());
  if (!se) {
    Log.Error("Wrong encoder type. font={}.", common.String());
    return;
  }
  CharWidths w;
  for (CharCode code : se->Charcodes()) {
    // A code without a rune or metric is stored as 0, and GetCharMetrics then reports 0 as a known
    // width instead of its 250 fallback.
    double width = 0;
    if (auto [r, ok] = se->CharcodeToRune(code); ok && fontMetrics) {
      if (auto it = fontMetrics->find(r); it != fontMetrics->end()) width = it->second.Wx;
    }
    w[code] = width;
  }
  charWidths = std::move(w);
}

core::PdfObjectPtr pdfFontSimple::ToPdfObject() {
  auto d = common.writeInto(container, "");
  d->SetIfNotNil("FirstChar", FirstChar);
  d->SetIfNotNil("LastChar", LastChar);
  d->SetIfNotNil("Widths", Widths);
  if (Encoding) {
    // The Encoding kept from loading takes precedence, and the encoder is asked only when there is
    // none.
    d->Set("Encoding", Encoding);
  } else if (encoder) {
    // An encoder with nothing to write (a program's own map) gives the null object.
    if (auto o = encoder->ToPdfObject(); o && !core::As<core::PdfObjectNull>(o)) d->Set("Encoding", o);
  }
  return container;
}

// A code outside the table gets 250 in a standard font. In other fonts the false result tells the
// caller that no width is known.
std::pair<CharMetrics, bool> pdfFontSimple::GetCharMetrics(CharCode code) const {
  if (auto it = charWidths.find(code); it != charWidths.end()) return {CharMetrics{it->second, 0}, true};
  if (fonts::IsStdFont(common.basefont)) return {CharMetrics{250, 0}, true};
  return {CharMetrics{}, false};
}

// Built-in metrics are searched by rune first, so where they exist they win over the table.
// Otherwise the rune is turned into a code and its width looked up.
std::pair<CharMetrics, bool> pdfFontSimple::GetRuneMetrics(Rune r) const {
  if (fontMetrics) {
    if (auto it = fontMetrics->find(r); it != fontMetrics->end()) return {it->second, true};
  }
  auto [code, found] = Encoder()->RuneToCharcode(r);
  if (!found) {
    if (r != ' ') Log.Trace("No charcode for rune={} font={}", r, common.String());
    return {CharMetrics{}, false};
  }
  return GetCharMetrics(code);
}

}  // namespace doriziveze::model
