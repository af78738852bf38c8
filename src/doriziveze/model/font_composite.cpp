// Composite fonts: a Type0 font over one CID font, its code-to-CID CMap, and the CID
// fonts' /W widths.
#include <type_traits>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/internal/textencoding/cmap_encoder.h"
#include "doriziveze/internal/textencoding/identity_encoder.h"
#include "doriziveze/model/font.h"
#include "doriziveze/model/font_internal.h"

namespace doriziveze::model {

using common::Log;
using fontdetail::Entry;
namespace cmap = doriziveze::internal::cmap;
namespace te = doriziveze::internal::textencoding;

namespace {

// An embedded encoding CMap with its predefined usecmap base merged; absent when it does not load.
std::shared_ptr<const cmap::CMap> loadEmbeddedEncoding(const core::PdfObjectStream& stream) {
  // A failure to decode or parse is logged and gives a null map instead of an error, so the font
  // still loads. GetCharMetrics then takes each code as its own CID, and bytesToCharcodes reports
  // false.
  auto data = core::DecodeStream(stream);
  if (!data) {
    Log.Debug("Encoding CMap does not decode: {}", data.error().message());
    return nullptr;
  }
  const auto& limits = core::LimitsFor(stream);
  auto m = cmap::LoadCmapFromDataCID(*data, limits);
  if (!m) {
    Log.Debug("Encoding CMap does not parse: {}", m.error().message());
    return nullptr;
  }
  auto& cm = *m;
  // A base that cannot be loaded or merged is logged and passed over, and loading goes on with the
  // map at hand. The codespace test must stay after this step, so that it judges the map as
  // merged.
  if (!cm->UseCMap().empty()) {
    auto base = cmap::LoadPredefinedCMap(cm->UseCMap());
    if (!base) {
      Log.Debug("usecmap {} of the encoding CMap: {}", cm->UseCMap(), base.error().message());
    } else if (auto st = cmap::MergeUseCMap(*cm, **base, limits); !st) {
      Log.Debug("usecmap {} not merged: {}", cm->UseCMap(), st.error().message());
    }
  }
  // Codespace ranges tell how many bytes form a code. A CMap without them cannot split a string,
  // so it counts as not loaded.
  if (cm->Codespaces().empty()) return nullptr;
  return cm;
}

// Exact match on the names of the CID-to-Unicode CMaps. The Type0 loader uses it to decide whether
// the descendant's ToUnicode map can turn CIDs into text.
bool isUCS2Map(const std::string& name) {
  return name == "Adobe-CNS1-UCS2" || name == "Adobe-GB1-UCS2" || name == "Adobe-Japan1-UCS2" ||
         name == "Adobe-Korea1-UCS2" || name == "Adobe-KR-UCS2";
}

}  // namespace

LoadedFont newPdfFontFromPdfObject(const core::PdfObjectPtr& fontObj, bool allowType0);

Result<std::shared_ptr<pdfFontType0>> newPdfFontType0FromPdfObject(const std::shared_ptr<core::PdfObjectDictionary>& d,
                                                                   const fontCommon& base) {
  auto [arr, isArr] = core::GetArray(Entry(*d, "DescendantFonts"));
  if (!isArr) {
    Log.Debug("ERROR: Invalid DescendantFonts - not an array");
    return Error(core::ErrRangeError);
  }
  if (arr->Len() != 1) {
    Log.Debug("ERROR: Array length != 1 ({})", arr->Len());
    return Error(core::ErrRangeError);
  }
  auto desc = newPdfFontFromPdfObject(arr->Get(0), false);
  // Any error fails the whole composite font, even where the loader also returned a usable font,
  // as it does for Type3 and Type1C.
  if (desc.err) {
    Log.Debug("ERROR: Failed loading descendant font: err={} {}", desc.err->message(), base.String());
    return *desc.err;
  }
  auto f = std::make_shared<pdfFontType0>();
  f->common = base;
  f->DescendantFont = desc.font;
  std::string encName;
  auto encObj = Entry(*d, "Encoding");
  // The name decides which member is filled. Identity-H and Identity-V give an encoder and no
  // codeToCID, so a code is its own CID; a predefined CMap gives codeToCID and no encoder yet; an
  // unknown name leaves both null, and the load still succeeds.
  if (auto [name, isName] = core::GetNameVal(encObj); isName) {
    encName = name;
    if (name == "Identity-H" || name == "Identity-V") {
      f->encoder = te::NewIdentityTextEncoder(name);
    } else if (cmap::IsPredefinedCMap(name)) {
      auto m = cmap::LoadPredefinedCMap(name);
      if (m) {
        f->codeToCID = std::move(*m);
      } else {
        Log.Debug("WARN: could not load predefined CMap {}: {}", name, m.error().message());
      }
    } else {
      Log.Debug("Unhandled cmap {:?}", name);
    }
  } else if (auto [stream, isStream] = core::GetStream(core::TraceToDirectObject(encObj)); isStream) {
    f->codeToCID = loadEmbeddedEncoding(*stream);
  }
  const fontCommon* db = desc.font->baseFields();
  // Must follow the /Encoding step, since it takes codeToCID from there and replaces an identity
  // encoder set there. The text of a code is then found in two steps, code to CID and CID to
  // Unicode. For an embedded CMap encName is empty; for Identity codeToCID is null.
  if (db && db->toUnicodeCmap && isUCS2Map(db->toUnicodeCmap->Name())) {
    f->encoder = std::make_shared<te::CMapEncoder>(encName, f->codeToCID, db->toUnicodeCmap);
  }
  return f;
}

// Reads the two forms of /W, a first CID with a list of widths, or a first and last CID with one
// width. For example [1 [500 600] 10 12 250] sets CID 1 to 500, CID 2 to 600 and CIDs 10 to 12 to
// 250. A missing or non-array /W gives an empty map, and a CID set twice keeps the later width.
Result<std::map<CharCode, double>> parseCIDFontWidthsArray(const core::PdfObjectPtr& w) {
  std::map<CharCode, double> widths;
  auto [arr, isArr] = core::GetArray(w);
  if (!isArr) return widths;
  const auto& el = arr->Elements();
  std::size_t n = el.size();
  // Each entry needs at least two elements, so a single element left at the end is ignored without
  // an error.
  for (std::size_t i = 0; i + 1 < n;) {
    auto [c, okC] = core::GetIntVal(el[i]);
    if (!okC) {
      return Error(fmt::format("bad font W obj0: i={} {}", i, el[i] ? el[i]->String() : "<nil>"));
    }
    // Unsigned arithmetic makes the sums below wrap instead of overflowing. The key is then cut to
    // 16 bits, so with first 65535 the second width of a list goes to CID 0.
    auto first = static_cast<std::uint64_t>(c);
    auto next = core::TraceToDirectObject(el[i + 1]);
    if (auto sub = core::As<core::PdfObjectArray>(next)) {
      std::uint64_t k = 0;
      for (const auto& v : sub->Elements()) {
        auto num = core::GetNumberAsFloat(v);
        if (!num) return Error(fmt::format("bad font W array obj1: i={} {}", i + 1, sub->String()));
        widths[static_cast<std::uint16_t>(first + k)] = fontdetail::ClampWidth(*num);
        ++k;
      }
      i += 2;
    } else if (auto last = core::As<core::PdfObjectInteger>(next)) {
      // The loop condition ensures n is at least 2 here, so n - 1 cannot wrap. [5 9] fails at this
      // test because the range has no width.
      if (i + 2 > n - 1) return Error(fmt::format("bad font W array: arr2={}", arr->String()));
      auto num = core::GetNumberAsFloat(el[i + 2]);
      if (!num) return Error(fmt::format("bad font W int obj2: i={} {}", i + 2, el[i + 2] ? el[i + 2]->String() : "<nil>"));
      double v = fontdetail::ClampWidth(*num);
      auto lastCode = static_cast<std::uint64_t>(last->val);
      // A range whose last CID is below its first sets nothing, but its three elements are still
      // consumed. Its width was checked above, so a bad width fails the array even then.
      if (lastCode >= first) {
        // CIDs are 16-bit and wrap at 65,536, so a longer range sets every CID.
        std::uint64_t count = lastCode - first + 1;
        if (count > 65536) count = 65536;
        for (std::uint64_t k = 0; k < count; ++k) widths[static_cast<std::uint16_t>(first + k)] = v;
      }
      i += 3;
    } else {
      return Error(fmt::format("bad font W obj1 type: i={} {}", i + 1, next ? next->String() : "<nil>"));
    }
  }
  return widths;
}

Result<std::shared_ptr<pdfCIDFont>> newPdfCIDFontFromPdfObject(const std::shared_ptr<core::PdfObjectDictionary>& d,
                                                               const fontCommon& base, bool type2) {
  auto f = std::make_shared<pdfCIDFont>();
  f->common = base;
  f->type2 = type2;
  auto [info, isDict] = core::GetDict(Entry(*d, "CIDSystemInfo"));
  // CIDSystemInfo is the one entry whose absence fails the load here. A missing /DW keeps the
  // default of 1000 and a missing /W leaves the width map empty, but a malformed /W array also
  // fails the font.
  if (!isDict) {
    Log.Debug("ERROR: CIDSystemInfo (Required) missing. font={}", base.String());
    return Error(ErrRequiredAttributeMissing);
  }
  f->CIDSystemInfo = info;
  f->DW = Entry(*d, "DW");
  f->W = Entry(*d, "W");
  f->DW2 = Entry(*d, "DW2");
  f->W2 = Entry(*d, "W2");
  if (type2) f->CIDToGIDMap = Entry(*d, "CIDToGIDMap");
  if (auto dw = core::GetNumberAsFloat(f->DW); dw) f->defaultWidth = fontdetail::ClampWidth(*dw);
  auto w = parseCIDFontWidthsArray(f->W);
  if (!w) return w.error();
  f->widths = std::move(*w);
  return f;
}

// The rune is ignored, since nothing here maps Unicode to a CID; the answer is a default width.
// The two kinds differ: CIDFontType0 always answers with defaultWidth, while CIDFontType2 looks at
// the stored /DW again and answers just when it is an integer. A missing or real /DW therefore
// gives not found.
std::pair<CharMetrics, bool> pdfCIDFont::GetRuneMetrics(Rune) const {
  if (!type2) return {CharMetrics{defaultWidth, 0}, true};
  if (auto i = core::As<core::PdfObjectInteger>(core::TraceToDirectObject(DW))) {
    return {CharMetrics{fontdetail::ClampWidth(static_cast<double>(i->val)), 0}, true};
  }
  return {CharMetrics{}, false};
}

core::PdfObjectPtr pdfCIDFont::ToPdfObject() {
  if (!type2) return core::MakeNull();
  // The entries go out as they were read. Changes to widths or defaultWidth do not reach the
  // output unless W or DW is changed too.
  auto d = common.writeInto(container, "CIDFontType2");
  d->SetIfNotNil("CIDSystemInfo", CIDSystemInfo);
  d->SetIfNotNil("DW", DW);
  d->SetIfNotNil("DW2", DW2);
  d->SetIfNotNil("W", W);
  d->SetIfNotNil("W2", W2);
  d->SetIfNotNil("CIDToGIDMap", CIDToGIDMap);
  return container;
}

core::PdfObjectPtr pdfFontType0::ToPdfObject() {
  auto d = common.writeInto(container, "Type0");
  // An Encoding object set by the caller wins over the one the encoder would write.
  if (Encoding) {
    d->Set("Encoding", Encoding);
  } else if (encoder) {
    d->SetIfNotNil("Encoding", encoder->ToPdfObject());
  }
  // The array has exactly one element, which is what the loader demands when it reads the font
  // back.
  if (DescendantFont) d->Set("DescendantFonts", core::MakeArray({DescendantFont->ToPdfObject()}));
  return container;
}

std::pair<CharMetrics, bool> pdfCIDFont::GetCharMetrics(CharCode cid) const {
  if (auto it = widths.find(cid); it != widths.end()) return {CharMetrics{it->second, 0}, true};
  // The fraction is dropped from a CIDFontType2 default alone: a /DW of 500.7 gives 500, while a
  // width of 500.7 listed in /W is returned whole. Either way the width is reported as found.
  double w = type2 ? std::trunc(defaultWidth) : defaultWidth;
  return {CharMetrics{w, 0}, true};
}

std::pair<CharMetrics, bool> pdfFontType0::GetRuneMetrics(Rune r) const {
  if (!DescendantFont) return {CharMetrics{}, false};
  return DescendantFont->GetRuneMetrics(r);
}

std::pair<CharMetrics, bool> pdfFontType0::GetCharMetrics(CharCode code) const {
  if (!DescendantFont) return {CharMetrics{}, false};
  // Widths are keyed by CID; a code the CMap lacks shows CID 0.
  CharCode cid = code;
  // If the CMap takes code 32 to CID 1, the width looked up is that of CID 1, not 32. Without a
  // CMap the code goes through unchanged.
  if (codeToCID) {
    auto [c, ok] = codeToCID->CharcodeToCID(code);
    cid = ok ? c : 0;
  }
  return DescendantFont->GetCharMetrics(cid);
}

// The font's own descriptor comes first. Composite fonts normally carry it on the CID font, hence
// the fallback to the descendant.
std::shared_ptr<PdfFontDescriptor> pdfFontType0::getFontDescriptor() const {
  if (common.fontDescriptor) return common.fontDescriptor;
  return DescendantFont ? DescendantFont->FontDescriptor() : nullptr;
}

std::pair<std::vector<CharCode>, bool> pdfFontType0::bytesToCharcodes(common::ByteView data) const {
  // The CMap's codes keep all their bytes (up to four).
  static_assert(std::is_same_v<CharCode, doriziveze::internal::cmap::CharCode>);
  // False tells the caller that the bytes were not split here, either because there is no CMap, as
  // with Identity, or because the CMap could not split the data. The list is empty in both cases.
  if (!codeToCID) return {{}, false};
  auto [codes, ok] = codeToCID->BytesToCharcodes(data);
  if (!ok) return {{}, false};
  // A structured binding is not moved implicitly on return, so without std::move the vector would
  // be copied.
  return {std::move(codes), true};
}

}  // namespace doriziveze::model
