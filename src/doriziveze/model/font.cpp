/*
 * Loads PDF font dictionaries into PdfFont objects and converts between character codes, text and
 * widths through them. Loading reads the fields the subtypes share, then picks the simple, Type0
 * or CID loader by Subtype; PdfFont wraps the result and forwards to it. Decoding runs from bytes
 * to codes to strings and asks the ToUnicode map before the font's encoder, and encoding keeps the
 * same preference. The inner loader can return a font and an error together, which the public
 * loader reduces to the error.
 */
#include "doriziveze/model/font.h"

#include <fmt/format.h>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/internal/strutils/strutils.h"
#include "doriziveze/internal/textencoding/cmap_encoder.h"
#include "doriziveze/internal/textencoding/glyph_list.h"
#include "doriziveze/internal/textencoding/simple_encoding.h"
#include "doriziveze/model/font_internal.h"

namespace doriziveze::model {

using common::Log;
using fontdetail::Entry;
namespace cmap = doriziveze::internal::cmap;
namespace fonts = internal::fonts;
namespace strutils = doriziveze::internal::strutils;

// Wraps the general core::ErrNotSupported under the text and identity of id. The address of id is
// passed on and newPdfFontFromPdfObject compares by address, so id must be a lasting constant, not
// a temporary.
Error FontError(const ErrorId& id) { return Error::WrapText(Error(core::ErrNotSupported), id.text, &id); }

namespace {

// A back-quoted text when it can stand so, else a double-quoted one.
std::string quoteBack(const std::string& s) {
  if (s.find('`') == std::string::npos) return "`" + s + "`";
  return fmt::format("{:?}", s);
}

// The ToUnicode stream's map; an entry that is not a readable map is logged and left out.
std::shared_ptr<const cmap::CMap> toUnicodeToCmap(const core::PdfObjectPtr& toUnicode, const fontCommon& font) {
  auto [stream, ok] = core::GetStream(toUnicode);
  if (!ok) {
    Log.Debug("ToUnicode is not a stream ({}); ignored", TypeName(toUnicode));
    return nullptr;
  }
  auto data = core::DecodeStream(*stream);
  if (!data) {
    Log.Debug("ToUnicode does not decode: {}; ignored", data.error().message());
    return nullptr;
  }
  // The second argument comes from the font's subtype, so the subtype must be set before this
  // function is called; with an empty one a CID font would be loaded as a simple font.
  auto m = cmap::LoadCmapFromData(*data, !font.isCIDFont(), core::LimitsFor(*stream));
  if (!m) {
    Log.Debug("ERROR: ObjectNumber={} err={}; ToUnicode ignored", font.objectNumber, m.error().message());
    return nullptr;
  }
  return std::move(*m);
}

// Result of reading the shared fields. An error does not mean the rest is empty: d is null when
// the object failed its first checks, but set when a later step failed, and the loader uses that
// difference.
struct BaseRead {
  std::shared_ptr<core::PdfObjectDictionary> d;
  fontCommon font;
  std::optional<Error> err;
  bool haveFont = false;
};

// Fills the result step by step, so an error return keeps what was read up to that point. d is set
// once the object is a dictionary, its Type is Font and its Subtype is a name.
BaseRead newFontBaseFieldsFromPdfObject(const core::PdfObjectPtr& fontObj) {
  BaseRead r;
  // The number is taken from the indirect object itself, since the dictionary found below no
  // longer carries it; a dictionary given directly leaves the field at its default.
  if (auto ind = core::As<core::PdfIndirectObject>(fontObj)) r.font.objectNumber = ind->ObjectNumber;
  auto [d, isDict] = core::GetDict(fontObj);
  if (!isDict) {
    Log.Debug("ERROR: Font not given by a dictionary ({})", TypeName(fontObj));
    r.err = FontError(ErrFontNotSupported);
    return r;
  }
  auto [type, hasType] = core::GetNameVal(Entry(*d, "Type"));
  if (!hasType) {
    r.err = Error(ErrRequiredAttributeMissing);
    return r;
  }
  if (type != "Font") {
    r.err = Error(core::ErrTypeError);
    return r;
  }
  auto [subtype, hasSub] = core::GetNameVal(Entry(*d, "Subtype"));
  if (!hasSub) {
    r.err = Error(ErrRequiredAttributeMissing);
    return r;
  }
  r.d = d;
  r.haveFont = true;
  r.font.subtype = subtype;
  if (auto [n, ok] = core::GetNameVal(Entry(*d, "Name")); ok) r.font.name = n;
  // This test has to come before BaseFont, which a Type 3 font need not have and whose absence
  // would give a different error. The dictionary, subtype and name are already stored, so the
  // caller can still try the simple loader.
  if (subtype == "Type3") {
    Log.Debug("ERROR: Type 3 font not supported. d={}", d->String());
    r.err = FontError(ErrType3FontNotSupported);
    return r;
  }
  auto [basefont, hasBase] = core::GetNameVal(Entry(*d, "BaseFont"));
  if (!hasBase) {
    r.err = Error(ErrRequiredAttributeMissing);
    return r;
  }
  r.font.basefont = basefont;
  // A descriptor that is present but unreadable fails the whole font, while an unreadable
  // ToUnicode further down is dropped and loading goes on.
  if (auto fd = Entry(*d, "FontDescriptor")) {
    auto desc = newPdfFontDescriptorFromPdfObject(fd);
    if (!desc) {
      Log.Debug("ERROR: Bad font descriptor. err={}", desc.error().message());
      r.err = desc.error();
      return r;
    }
    r.font.fontDescriptor = std::move(*desc);
  }
  if (auto tu = Entry(*d, "ToUnicode")) {
    r.font.toUnicode = core::TraceToDirectObject(tu);
    r.font.toUnicodeCmap = toUnicodeToCmap(tu, r.font);
    // The object and its map are kept or dropped together; otherwise the writer would put out a
    // ToUnicode entry that the font itself does not use.
    if (!r.font.toUnicodeCmap) r.font.toUnicode = nullptr;
  } else if (subtype == "CIDFontType0" || subtype == "CIDFontType2") {
    // A CID font without ToUnicode gets its map from its character collection: Registry Adobe and
    // Ordering Japan1 give the name Adobe-Japan1-UCS2. A name that is not predefined, or a map
    // that does not load, leaves the font without a map, but a bad CIDSystemInfo fails the font.
    auto info = cmap::NewCIDSystemInfo(Entry(*d, "CIDSystemInfo"));
    if (!info) {
      r.err = info.error();
      return r;
    }
    std::string name = info->Registry + "-" + info->Ordering + "-UCS2";
    if (cmap::IsPredefinedCMap(name)) {
      auto m = cmap::LoadPredefinedCMap(name);
      if (m) {
        r.font.toUnicodeCmap = std::move(*m);
      } else {
        Log.Debug("WARN: could not load predefined CMap {}: {}", name, m.error().message());
      }
    }
  }
  return r;
}

}  // namespace

// -- fontCommon

bool fontCommon::isCIDFont() const {
  if (subtype.empty()) Log.Debug("ERROR: isCIDFont. context is nil. font={}", String());
  return subtype == "Type0" || subtype == "CIDFontType0" || subtype == "CIDFontType2";
}

// Leaves off the FONT{} wrapper so that String and PdfFont::String can each put their own parts
// around the same text.
std::string fontCommon::coreString() const {
  std::string desc = fontDescriptor ? fontDescriptor->String() : "";
  return fmt::format("{} {} {:?} obj={} ToUnicode={} flags=0x{:x} {}", quoteBack(subtype), quoteBack(basefont), name,
                     objectNumber, toUnicode != nullptr, fontFlags(), desc);
}

std::string fontCommon::String() const { return "FONT{" + coreString() + "}"; }

// -- loading

namespace {

// Builds the font from built-in data: the subtype becomes Type1 even when the dictionary says
// TrueType, and the base font becomes the name std reports. Of pdfBase only the ToUnicode pair is
// taken. The caller still has to run addEncoding and updateStandard14Font.
std::shared_ptr<pdfFontSimple> loadStandardRoute(const std::shared_ptr<core::PdfObjectDictionary>& d,
                                                 const fontCommon& pdfBase, const fonts::StdFont& std) {
  auto f = std::make_shared<pdfFontSimple>();
  f->common.basefont = std.Name();
  f->common.subtype = "Type1";
  f->stdFont = std;
  // The pointer shares an empty owner, so it never frees the table and does not keep it alive; the
  // table must outlive the font.
  f->fontMetrics = std::shared_ptr<const fonts::CharMetricsMap>(std::shared_ptr<void>(), &std.GetMetricsTable());
  f->std14Encoder = std.Encoder();
  // The PDF's own ToUnicode map serves when it loaded.
  f->common.toUnicode = pdfBase.toUnicode;
  f->common.toUnicodeCmap = pdfBase.toUnicodeCmap;
  if (auto enc = Entry(*d, "Encoding")) f->Encoding = core::TraceToDirectObject(enc);
  return f;
}

}  // namespace

// Reads /FirstChar, /LastChar and /Widths into charWidths; failures as the loader reports them.
Status readSimpleWidths(pdfFontSimple& f, const core::PdfObjectDictionary& d);
Result<std::shared_ptr<pdfFontSimple>> newSimpleFontFromPdfObject(const std::shared_ptr<core::PdfObjectDictionary>& d,
                                                                  const fontCommon& base);
Result<std::shared_ptr<pdfFontType0>> newPdfFontType0FromPdfObject(const std::shared_ptr<core::PdfObjectDictionary>& d,
                                                                   const fontCommon& base);
Result<std::shared_ptr<pdfCIDFont>> newPdfCIDFontFromPdfObject(const std::shared_ptr<core::PdfObjectDictionary>& d,
                                                               const fontCommon& base, bool type2);

// Dispatches on the subtype. With allowType0 false a Type0 font is refused as cyclical, which
// stops composite fonts from nesting; the public loader passes true. The error in the result has
// to be looked at even when a font is present.
LoadedFont newPdfFontFromPdfObject(const core::PdfObjectPtr& fontObj, bool allowType0) {
  auto base = newFontBaseFieldsFromPdfObject(fontObj);
  if (base.err) {
    const ErrorId* id = base.err->id();
    // A set base.d shows that the dictionary passed its first checks, so the simple loader can be
    // tried. If it succeeds, the font is returned together with the original error; if it fails,
    // its own error is logged and the original one is still what the caller gets.
    if ((id == &ErrType3FontNotSupported || id == &ErrType1CFontNotSupported) && base.d) {
      auto simple = newSimpleFontFromPdfObject(base.d, base.font);
      if (!simple) {
        Log.Debug("ERROR: While loading simple font: font={} err={}", base.font.String(), simple.error().message());
        return {nullptr, base.err};
      }
      return {std::make_shared<PdfFont>(std::move(*simple)), base.err};
    }
    return {nullptr, base.err};
  }
  const auto& st = base.font.subtype;
  if (st == "Type0") {
    if (!allowType0) {
      Log.Debug("ERROR: Loading type0 not allowed. font={}", base.font.String());
      return {nullptr, Error("cyclical type0 loading")};
    }
    auto f = newPdfFontType0FromPdfObject(base.d, base.font);
    if (!f) {
      Log.Debug("ERROR: While loading Type0 font. font={} err={}", base.font.String(), f.error().message());
      return {nullptr, f.error()};
    }
    return {std::make_shared<PdfFont>(std::move(*f)), std::nullopt};
  }
  if (st == "Type1" || st == "MMType1" || st == "TrueType") {
    std::shared_ptr<pdfFontSimple> simple;
    // The base font name, not the subtype, chooses the route: a TrueType font named Helvetica
    // takes the built-in one.
    auto [std, isStd] = fonts::NewStdFontByName(base.font.basefont);
    if (isStd) {
      simple = loadStandardRoute(base.d, base.font, std);
    } else {
      auto s = newSimpleFontFromPdfObject(base.d, base.font);
      if (!s) {
        Log.Debug("ERROR: While loading simple font: font={} err={}", base.font.String(), s.error().message());
        return {nullptr, s.error()};
      }
      simple = std::move(*s);
    }
    // The order matters from here on: the encoding first, then the standard font update, then the
    // file's widths, so that nothing the update sets can replace a width from the file.
    if (auto st2 = simple->addEncoding(); !st2) return {nullptr, st2.error()};
    if (isStd) {
      simple->updateStandard14Font();
      // The PDF's own widths win over the built-in ones where they load.
      pdfFontSimple own;
      // Widths are read into a scratch font, so a read that fails halfway leaves the real one
      // untouched. On success they are merged code by code, and a code the file does not list
      // keeps the width it had.
      if (auto w = readSimpleWidths(own, *base.d); w) {
        for (auto& [code, width] : own.charWidths) simple->charWidths[code] = width;
      } else {
        Log.Debug("Widths of standard font {} ignored: {}", base.font.basefont, w.error().message());
      }
    }
    return {std::make_shared<PdfFont>(std::move(simple)), std::nullopt};
  }
  if (st == "CIDFontType0" || st == "CIDFontType2") {
    auto f = newPdfCIDFontFromPdfObject(base.d, base.font, st == "CIDFontType2");
    if (!f) {
      Log.Debug("ERROR: While loading cid font: {}", f.error().message());
      return {nullptr, f.error()};
    }
    return {std::make_shared<PdfFont>(std::move(*f)), std::nullopt};
  }
  Log.Debug("ERROR: Unsupported font type: font={}", base.font.String());
  return {nullptr, Error("unsupported font type: font=" + base.font.String())};
}

// Returns the error whenever there is one, so a Type 3 font fails here even if the simple loader
// managed to build it.
Result<std::shared_ptr<PdfFont>> NewPdfFontFromPdfObject(const core::PdfObjectPtr& fontObj) {
  auto r = newPdfFontFromPdfObject(fontObj, true);
  if (r.err) return *r.err;
  return r.font;
}

// Makes a new font object on each call, with no PDF dictionary behind it. If the built-in
// Helvetica is not found the process is aborted, so the result is never null.
std::shared_ptr<PdfFont> DefaultFont() {
  auto [std, ok] = fonts::NewStdFontByName(HelveticaName);
  if (!ok) {
    Log.Error("Helvetica should always be available");
    std::abort();
  }
  auto f = std::make_shared<pdfFontSimple>();
  f->common.basefont = std.Name();
  f->common.subtype = "Type1";
  f->stdFont = std;
  f->fontMetrics = std::shared_ptr<const fonts::CharMetricsMap>(std::shared_ptr<void>(), &std.GetMetricsTable());
  f->std14Encoder = std.Encoder();
  return std::make_shared<PdfFont>(std::move(f));
}

// Writes the entries the font kinds share into a new dictionary. The stored subtype wins, and st
// serves only a font that has none.
std::shared_ptr<core::PdfObjectDictionary> fontCommon::asPdfObjectDictionary(const std::string& st) const {
  auto d = core::MakeDict();
  d->Set("Type", core::MakeName("Font"));
  d->Set("BaseFont", core::MakeName(basefont));
  if (!subtype.empty()) {
    d->Set("Subtype", core::MakeName(subtype));
  } else {
    if (st.empty()) Log.Debug("ERROR: asPdfObjectDictionary no subtype. font={}", String());
    d->Set("Subtype", core::MakeName(st));
  }
  if (fontDescriptor) d->Set("FontDescriptor", fontDescriptor->ToPdfObject());
  // The object read from the file is reused if there is one. Otherwise a map held without an
  // object, such as the predefined one of a CID font, is written from its own stream; if that
  // fails, the key is left out and the rest of the dictionary stands.
  if (toUnicode) {
    d->Set("ToUnicode", toUnicode);
  } else if (toUnicodeCmap) {
    if (auto s = toUnicodeCmap->Stream(); s) {
      d->Set("ToUnicode", *s);
    } else {
      Log.Debug("WARN: could not get CMap stream. err={}", s.error().message());
    }
  }
  return d;
}

// The container is created on the first write and kept in the caller's variable, so later writes
// reuse the same indirect object and references to it stay good. Its previous content is replaced,
// not merged. The returned dictionary is the one now inside, so keys added to it land in the
// container.
std::shared_ptr<core::PdfObjectDictionary> fontCommon::writeInto(std::shared_ptr<core::PdfIndirectObject>& container,
                                                                 const std::string& st) const {
  if (!container) container = core::MakeIndirectObject(nullptr);
  auto d = asPdfObjectDictionary(st);
  container->Inner = d;
  return d;
}

// -- PdfFont

std::string PdfFont::BaseFont() const { return context_ ? context_->baseFields().basefont : ""; }

// A Type0 font also shows its descendant, as in Type0:CIDFontType2.
std::string PdfFont::Subtype() const {
  if (!context_) return "";
  std::string s = context_->baseFields().subtype;
  if (auto* t0 = dynamic_cast<const pdfFontType0*>(context_.get()); t0 && t0->DescendantFont) {
    s += ":" + t0->DescendantFont->Subtype();
  }
  return s;
}

bool PdfFont::IsCID() const { return context_ && context_->baseFields().isCIDFont(); }

// The descriptor read from the dictionary comes first, then whatever the wrapped font supplies.
// The result can be null, so callers must check it.
std::shared_ptr<PdfFontDescriptor> PdfFont::FontDescriptor() const {
  if (!context_) return nullptr;
  if (auto d = context_->baseFields().fontDescriptor) return d;
  if (auto d = context_->getFontDescriptor()) return d;
  Log.Error("All fonts have a Descriptor. font={}", context_->baseFields().String());
  return nullptr;
}

// Gives the name of the map, not converted text; an empty string can mean that there is no map.
std::string PdfFont::ToUnicode() const {
  if (!context_ || !context_->baseFields().toUnicodeCmap) return "";
  return context_->baseFields().toUnicodeCmap->Name();
}

TextEncoderPtr PdfFont::Encoder() const {
  if (!context_) {
    Log.Debug("ERROR: actualFont. context is nil.");
    return nullptr;
  }
  return context_->Encoder();
}

std::string PdfFont::String() const {
  if (!context_) return "FONT{<nil>}";
  auto enc = context_->Encoder();
  return fmt::format("FONT{{{} {} {}}}", context_->typeName(), context_->baseFields().coreString(),
                     enc ? enc->String() : "");
}

// Splits a string's bytes into codes. A Type0 font's own splitting is tried first; if it declines,
// the font falls through to the two-byte rule for CID fonts. Other fonts get one code for each
// byte.
std::vector<CharCode> PdfFont::BytesToCharcodes(common::ByteView data) const {
  std::vector<CharCode> codes;
  if (!context_) return codes;
  if (auto* t0 = dynamic_cast<const pdfFontType0*>(context_.get())) {
    if (auto [c, ok] = t0->bytesToCharcodes(data); ok) return c;
  }
  if (context_->baseFields().isCIDFont()) {
    // A lone byte is taken as the code itself: 41 gives 0x41, where the pair rule below would give
    // 0x4100.
    if (data.size() == 1) {
      codes.push_back(data[0]);
      return codes;
    }
    codes.reserve(data.size() / 2 + 1);
    for (std::size_t i = 0; i < data.size(); i += 2) {
      unsigned hi = data[i];
      // Pairs are read high byte first, and an odd last byte is padded with zero: 01 02 03 gives
      // 0x0102 and 0x0300.
      unsigned lo = i + 1 < data.size() ? data[i + 1] : 0;
      codes.push_back(static_cast<CharCode>(hi << 8 | lo));
    }
    return codes;
  }
  codes.assign(data.begin(), data.end());
  return codes;
}

// Gives exactly one text per code in the same order, so texts[i] belongs to codes[i], though one
// text may hold several characters. numChars counts the codes, missed ones included.
PdfFont::Strings PdfFont::CharcodesToStrings(const std::vector<CharCode>& codes) const {
  Strings out;
  out.numChars = static_cast<int>(codes.size());
  out.texts.reserve(codes.size());
  const fontCommon* base = baseFields();
  TextEncoderPtr enc;
  bool encAsked = false;
  for (CharCode code : codes) {
    if (base && base->toUnicodeCmap) {
      if (auto [s, ok] = base->toUnicodeCmap->CharcodeToUnicode(code); ok) {
        out.texts.push_back(std::move(s));
        continue;
      }
    }
    // The encoder is fetched only when the map first fails to answer. A separate flag records this
    // because null is a possible answer, and testing enc alone would ask again, and log again, for
    // later codes.
    if (!encAsked) {
      enc = Encoder();
      encAsked = true;
    }
    if (enc) {
      if (auto [r, ok] = enc->CharcodeToRune(code); ok) {
        char32_t c = static_cast<char32_t>(r);
        out.texts.push_back(strutils::EncodeUTF8(std::u32string_view(&c, 1)));
        continue;
      }
    }
    // These bytes are U+FFFD, the replacement character; it holds the place of the missing text so
    // that texts and codes stay in step.
    out.texts.emplace_back("\xEF\xBF\xBD");
    ++out.numMisses;
  }
  return out;
}

// Either count pointer may be null. numHits receives numChars, the number of codes, and the
// returned list can be longer than that, since one code's text may decode to several runes.
std::vector<Rune> PdfFont::CharcodesToUnicodeWithStats(const std::vector<CharCode>& codes, int* numHits,
                                                       int* numMisses) const {
  auto s = CharcodesToStrings(codes);
  if (numHits) *numHits = s.numChars;
  if (numMisses) *numMisses = s.numMisses;
  std::vector<Rune> runes;
  for (const auto& t : s.texts) {
    for (char32_t c : strutils::DecodeUTF8(t)) runes.push_back(static_cast<Rune>(c));
  }
  return runes;
}

std::pair<std::string, int> PdfFont::CharcodeBytesToUnicode(common::ByteView data, int* numMisses) const {
  auto runes = CharcodesToUnicodeWithStats(BytesToCharcodes(data), nullptr, numMisses);
  auto text = doriziveze::internal::textencoding::ExpandLigatures(runes);
  int n = 0;
  // Counts characters by skipping UTF-8 continuation bytes, which have the form 10xxxxxx: C3 A9
  // counts once, for C3. The count is taken after ligatures are expanded, so it can exceed the
  // number of codes.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return {text, n};
}

core::PdfObjectPtr PdfFont::ToPdfObject() const {
  if (!context_) {
    Log.Debug("ERROR: font context is nil");
    // An empty font gives a PDF null object rather than a null pointer, so the result can still be
    // stored as a value.
    return core::MakeNull();
  }
  return context_->ToPdfObject();
}

// Encoders are tried in the order decoding uses, the ToUnicode map and then the font's own, and
// the first that answers wins. Each rune is encoded by itself, so neighbouring runes are never
// joined into one code. A rune that no encoder maps is counted as a miss and adds no bytes, so the
// output can be shorter than the input suggests.
std::pair<common::Bytes, int> PdfFont::RunesToCharcodeBytes(const std::vector<Rune>& runes) const {
  std::vector<TextEncoderPtr> encoders;
  if (const auto* base = baseFields(); base && base->toUnicodeCmap) {
    encoders.push_back(std::make_shared<doriziveze::internal::textencoding::CMapEncoder>("", nullptr, base->toUnicodeCmap));
  }
  if (auto enc = Encoder()) encoders.push_back(std::move(enc));
  common::Bytes out;
  int misses = 0;
  for (Rune r : runes) {
    char32_t c = static_cast<char32_t>(r);
    const std::string one = strutils::EncodeUTF8(std::u32string_view(&c, 1));
    bool mapped = false;
    for (const auto& enc : encoders) {
      auto b = enc->Encode(one);
      // An empty result is read as not mapped and passes the rune to the next encoder.
      if (b.empty()) continue;
      out.insert(out.end(), b.begin(), b.end());
      mapped = true;
      break;
    }
    if (!mapped) {
      Log.Debug("ERROR: failed to map rune `{:?}` to charcode", one);
      ++misses;
    }
  }
  return {std::move(out), misses};
}

std::pair<common::Bytes, int> PdfFont::StringToCharcodeBytes(std::string_view str) const {
  std::vector<Rune> runes;
  for (char32_t c : strutils::DecodeUTF8(str)) runes.push_back(static_cast<Rune>(c));
  return RunesToCharcodeBytes(runes);
}

namespace {
// The flag tells whether a descriptor exists, not whether it gave a width, so a missingWidth of 0
// is returned as a valid measure.
std::pair<CharMetrics, bool> descriptorFallback(const std::shared_ptr<PdfFontDescriptor>& d) {
  if (d) return {CharMetrics{d->missingWidth, 0}, true};
  return {CharMetrics{}, false};
}
}  // namespace

// The wrapped font's own metrics come first, then the descriptor's missing width. False means that
// there is no font or that neither source answered, so the caller must test the flag before using
// the width.
std::pair<CharMetrics, bool> PdfFont::GetRuneMetrics(Rune r) const {
  if (!context_) return {CharMetrics{}, false};
  if (auto m = context_->GetRuneMetrics(r); m.second) return m;
  auto fb = descriptorFallback(context_->getFontDescriptor());
  if (!fb.second) Log.Debug("GetGlyphCharMetrics: No metrics for font={}", context_->baseFields().String());
  return fb;
}

// Unlike GetRuneMetrics, this returns false only when there is no font at all. A code without
// metrics in a font without a descriptor gives width 0 and true, so the flag cannot be used to
// find unmeasured codes.
std::pair<CharMetrics, bool> PdfFont::GetCharMetrics(CharCode code) const {
  if (!context_) {
    Log.Debug("ERROR: GetCharMetrics not implemented for font type=<nil>.");
    return {CharMetrics{}, false};
  }
  if (auto m = context_->GetCharMetrics(code); m.second) return m;
  // A loaded font always measures: the descriptor's /MissingWidth, else its default 0.
  auto fb = descriptorFallback(context_->getFontDescriptor());
  return {fb.first, true};
}

}  // namespace doriziveze::model
