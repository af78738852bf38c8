// The special spaces: Pattern, Indexed, Separation and DeviceN with its attributes. Their
// colours are colours of the underlying, base or alternate space.
#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/model/colorspace.h"
#include "doriziveze/model/colorspace_internal.h"

namespace doriziveze::model {

using common::Log;
using core::PdfObjectPtr;

// Builds, converts and writes colour spaces that stand on another space. The loaders load that
// inner space, and a tint function where there is one, through the shared colorLoadContext.
// ColorFromFloats of Indexed, Separation and DeviceN looks up or computes components and returns a
// colour of the inner space, so their ColorToRGB passes it straight on to that space. Pattern can
// instead wrap an inner colour together with a pattern name. Images of the other three are first
// rewritten as images of the inner space, by table lookup or by tintImage, and then converted
// there.
std::shared_ptr<PdfColorspaceSpecialPattern> NewPdfColorspaceSpecialPattern() {
  return std::make_shared<PdfColorspaceSpecialPattern>();
}
std::shared_ptr<PdfColorspaceSpecialIndexed> NewPdfColorspaceSpecialIndexed() {
  return std::make_shared<PdfColorspaceSpecialIndexed>();
}
std::shared_ptr<PdfColorspaceSpecialSeparation> NewPdfColorspaceSpecialSeparation() {
  return std::make_shared<PdfColorspaceSpecialSeparation>();
}
std::shared_ptr<PdfColorspaceDeviceN> NewPdfColorspaceDeviceN() { return std::make_shared<PdfColorspaceDeviceN>(); }

// ---- Pattern

Result<std::shared_ptr<PdfColorspaceSpecialPattern>> newPdfColorspaceSpecialPatternFromPdfObject(
    const PdfObjectPtr& obj, colorLoadContext& ctx) {
  Log.Trace("New Pattern CS from obj: {}", obj ? obj->String() : "<nil>");
  auto cs = NewPdfColorspaceSpecialPattern();
  if (auto io = core::As<core::PdfIndirectObject>(obj)) cs->container = io;
  auto direct = core::TraceToDirectObject(obj);
  // A bare name and an array of one entry mean the same thing, a pattern space without
  // UnderlyingCS. Only the array of two entries sets it.
  if (auto name = core::As<core::PdfObjectName>(direct)) {
    if (name->val != "Pattern") return Error("invalid name");
    return cs;
  }
  auto arr = core::As<core::PdfObjectArray>(direct);
  if (!arr) {
    Log.Error("Invalid Pattern CS Object: {}", direct ? direct->String() : "<nil>");
    return Error("invalid Pattern CS object");
  }
  if (arr->Len() != 1 && arr->Len() != 2) {
    Log.Error("Invalid Pattern CS array: {}", arr->String());
    return Error("invalid Pattern CS array");
  }
  if (auto first = core::As<core::PdfObjectName>(arr->Get(0)); first && first->val != "Pattern") {
    Log.Error("Invalid Pattern CS array name: {}", first->val);
    return Error("invalid name");
  }
  if (arr->Len() == 2) {
    auto under = NewPdfColorspaceFromPdfObject(core::TraceToDirectObject(arr->Get(1)), ctx);
    if (!under) return under.error();
    cs->UnderlyingCS = std::move(*under);
  }
  return cs;
}

Result<PdfColorPtr> PdfColorspaceSpecialPattern::ColorFromFloats(const std::vector<double>& vals) const {
  if (!UnderlyingCS) return Error("underlying CS not specified");
  // The result is a plain colour of the underlying space without a pattern name, so it is not a
  // colour that this space's own ColorToRGB takes.
  return UnderlyingCS->ColorFromFloats(vals);
}

Result<PdfColorPtr> PdfColorspaceSpecialPattern::ColorFromPdfObjects(const std::vector<PdfObjectPtr>& objects) const {
  if (objects.empty()) return Error("invalid number of parameters");
  // The pattern name is the last operand and the components come before it: for 1 0 0 /P1 the name
  // is P1 and the underlying space gets 1 0 0.
  auto name = core::As<core::PdfObjectName>(objects.back());
  if (!name) {
    Log.Debug("Pattern name not a name (got {})", TypeName(objects.back()));
    return Error(ErrTypeCheck);
  }
  auto color = std::make_shared<PdfColorPattern>();
  color->PatternName = name;
  // A name alone is complete: Color stays unset and no underlying space is needed. Components
  // without an underlying space are an error, as nothing could tell what they mean.
  if (objects.size() > 1) {
    if (!UnderlyingCS) {
      Log.Debug("Pattern color with defined color components but underlying cs missing");
      return Error("underlying CS not defined");
    }
    auto c = UnderlyingCS->ColorFromPdfObjects({objects.begin(), objects.end() - 1});
    if (!c) {
      Log.Debug("ERROR: Unable to convert color via underlying cs: {}", c.error().message());
      return c.error();
    }
    color->Color = std::move(*c);
  }
  return PdfColorPtr(std::move(color));
}

Result<PdfColorPtr> PdfColorspaceSpecialPattern::ColorToRGB(const PdfColorPtr& color) const {
  auto* p = AsColor<PdfColorPattern>(color);
  if (!p) {
    Log.Debug("Color not pattern (got {})", color ? static_cast<int>(color->Kind()) : -1);
    return Error(ErrTypeCheck);
  }
  // A pattern without a colour of its own has nothing to convert and comes back as it is. Callers
  // must therefore be ready for a result that is still a pattern colour and not RGB.
  if (!p->Color) return color;
  if (!UnderlyingCS) return Error("underlying CS not defined");
  return UnderlyingCS->ColorToRGB(p->Color);
}

Result<Image> PdfColorspaceSpecialPattern::ImageToRGB(const Image&) const {
  Log.Debug("Error: Image cannot be specified in Pattern colorspace");
  return Error("invalid colorspace for image (pattern)");
}

PdfObjectPtr PdfColorspaceSpecialPattern::ToPdfObject() {
  // The bare name is returned without going through intoContainer; only the array form does.
  if (!UnderlyingCS) return core::MakeName("Pattern");
  return intoContainer(core::MakeArray({core::MakeName("Pattern"), UnderlyingCS->ToPdfObject()}));
}

// ---- Indexed

Result<std::shared_ptr<PdfColorspaceSpecialIndexed>> newPdfColorspaceSpecialIndexedFromPdfObject(
    const PdfObjectPtr& obj, colorLoadContext& ctx) {
  auto cs = NewPdfColorspaceSpecialIndexed();
  if (auto io = core::As<core::PdfIndirectObject>(obj)) cs->container = io;
  auto arr = core::As<core::PdfObjectArray>(core::TraceToDirectObject(obj));
  if (!arr) return Error("type error");
  if (arr->Len() != 4) return Error("indexed CS: invalid array length");
  auto name = core::As<core::PdfObjectName>(arr->Get(0));
  if (!name) return Error("indexed CS: invalid name");
  if (name->val != "Indexed") return Error("indexed CS: wrong name");

  // The base's family is looked at before the base is loaded, so an Indexed space nested in
  // another is turned down without descending into it. If the name cannot be determined, the load
  // below decides.
  auto baseName = DetermineColorspaceNameFromPdfObject(arr->Get(1));
  if (baseName && (*baseName == "Indexed" || *baseName == "Pattern")) {
    Log.Debug("Error: Indexed colorspace cannot have Indexed/Pattern CS as base ({})", *baseName);
    return Error(errRangeError);
  }
  auto base = NewPdfColorspaceFromPdfObject(arr->Get(1), ctx);
  if (!base) return base.error();
  cs->Base = std::move(*base);

  auto hival = core::GetNumberAsInt64(arr->Get(2));
  if (!hival) return hival.error();
  // The highest index is inclusive, so a table has 1 to 256 entries.
  if (*hival < 0 || *hival > 255) return Error("indexed CS: Invalid hival");
  cs->HiVal = static_cast<int>(*hival);

  // Lookup keeps the entry just as the array holds it, for ToPdfObject to write back; the traced
  // object below serves only to read the bytes.
  cs->Lookup = arr->Get(3);
  auto lookup = core::TraceToDirectObject(cs->Lookup);
  common::Bytes table;
  if (auto s = core::As<core::PdfObjectString>(lookup)) {
    table = s->GetBytes();
  } else if (auto st = core::As<core::PdfObjectStream>(lookup)) {
    auto d = core::DecodeStream(*st);
    if (!d) return d.error();
    table = std::move(*d);
  } else {
    Log.Debug("Type: {}", TypeName(lookup));
    return Error("indexed CS: Invalid table format");
  }
  // A negative component count is raised to 0 before the cast, which would otherwise turn it into
  // a huge size.
  std::size_t n = static_cast<std::size_t>(std::max(cs->Base->GetNumComponents(), 0));
  // One byte per component for each entry: a base of 3 components with HiVal 15 needs 3 * 16 = 48
  // bytes.
  std::size_t want = n * static_cast<std::size_t>(cs->HiVal + 1);
  // A short table is kept as it is. ColorFromFloats then refuses the entries that are missing, and
  // ImageToRGB clips to the last full one.
  if (table.size() < want) {
    Log.Debug("PDF Incompatibility: Index stream too short");
    Log.Debug("Fail, len(data): {}, components: {}, hiVal: {}", table.size(), n, cs->HiVal);
  } else {
    // Bytes past the last entry are cut off. The table's size thus also enforces HiVal, which the
    // conversions do not look at themselves.
    table.resize(want);
  }
  cs->colorLookup = std::move(table);
  return cs;
}

Result<PdfColorPtr> PdfColorspaceSpecialIndexed::ColorFromFloats(const std::vector<double>& vals) const {
  if (vals.size() != 1) return rangeCheck();
  if (!Base) return Error("indexed base colorspace undefined");
  int n = Base->GetNumComponents();
  // Fractions are dropped towards zero: 3.7 selects entry 3, and -0.5 becomes negative zero,
  // passes the test below and selects entry 0.
  double t = std::trunc(vals[0]);
  // Checked before the index is formed: NaN, a negative and a huge value are no entry.
  if (n <= 0 || !(t >= 0) || t > 1e6) return Error("outside range");
  // Entries lie one after another, so with 3 components entry 3 starts at byte 9 and takes bytes 9
  // to 11.
  std::size_t start = static_cast<std::size_t>(n) * static_cast<std::size_t>(t);
  // The entry's last byte must lie within the table, which also refuses an entry that is only
  // partly there. n is at least 1 here, so the subtraction cannot wrap.
  if (start + static_cast<std::size_t>(n) - 1 >= colorLookup.size()) return Error("outside range");
  // Each byte maps onto the base's range for its component (0 to 1 for most bases; Lab's
  // L* runs to 100).
  std::vector<double> decode = Base->DecodeArray();
  std::vector<double> comps(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < comps.size(); ++i) {
    double b = colorLookup[start + i];
    // With a base range of -100 to 100 the byte 128 becomes about 0.39. A decode array with too
    // few pairs for the components falls back to 0 to 1, where the same byte gives about 0.502.
    comps[i] = decode.size() >= 2 * comps.size() ? interpolate(b, 0, 255, decode[2 * i], decode[2 * i + 1]) : b / 255;
  }
  return Base->ColorFromFloats(comps);
}

Result<PdfColorPtr> PdfColorspaceSpecialIndexed::ColorFromPdfObjects(const std::vector<PdfObjectPtr>& objects) const {
  return colorFromOperands(*this, objects, 1);
}

Result<PdfColorPtr> PdfColorspaceSpecialIndexed::ColorToRGB(const PdfColorPtr& color) const {
  if (!Base) return Error("indexed base colorspace undefined");
  // The colour already belongs to the base, because ColorFromFloats did the lookup, so no index is
  // involved here.
  return Base->ColorToRGB(color);
}

Result<Image> PdfColorspaceSpecialIndexed::ImageToRGB(const Image& img) const {
  if (!Base) return Error("indexed base colorspace undefined");
  int n = Base->GetNumComponents();
  if (n <= 0) return Error(fmt::format("bad base colorspace NumComponents={}", n));
  auto s = readSamples(img, maxImagePixels);
  if (!s) return s.error();
  auto un = static_cast<std::size_t>(n);
  // The decode array of img is not carried over: it concerns indexes, while the new samples are
  // table bytes, which the base spreads over its own default ranges.
  Image baseImg;
  baseImg.Width = img.Width;
  baseImg.Height = img.Height;
  baseImg.alphaData = img.alphaData;
  baseImg.hasAlpha = img.hasAlpha;
  // Table entries are bytes, so the base image has 8 bits per component whatever the depth of the
  // indexes.
  baseImg.BitsPerComponent = 8;
  baseImg.ColorComponents = n;
  common::Bytes& out = baseImg.Data;
  // Only full entries count: 47 bytes with 3 components give 15. The division needs un above 0,
  // which the check of n ensures.
  const std::size_t entries = colorLookup.size() / un;
  // Without a full entry there is nothing to clip to, and entries - 1 below would wrap. The image
  // then goes on with empty data instead of failing.
  if (entries == 0 && s->count > 0) {
    Log.Debug("ERROR: Can't clip index. Is PDF file damaged?");
  } else {
    // The buffer gets its full size up front, so the loop can write through a raw pointer that
    // moves on by one pixel per index.
    out.resize(static_cast<std::size_t>(s->count) * un);
    const std::uint8_t* table = colorLookup.data();
    std::uint8_t* o = out.data();
    for (std::uint64_t k = 0; k < s->count; ++k, o += un) {
      std::size_t i = (*s)[k];
      // With 16 entries an index of 20 gives entry 15. This differs from ColorFromFloats, which
      // returns an error for such an index.
      if (i >= entries) i = entries - 1;  // clipped to the last full entry
      std::memcpy(o, table + i * un, un);
    }
  }
  // DeviceRGB hands its image back as it is: no copy of it.
  if (dynamic_cast<const PdfColorspaceDeviceRGB*>(Base.get())) return baseImg;
  return Base->ImageToRGB(baseImg);
}

PdfObjectPtr PdfColorspaceSpecialIndexed::ToPdfObject() {
  // The original Lookup object is written, not colorLookup, so a change to the decoded bytes alone
  // does not reach the output. Absent parts become null to keep the four positions.
  return intoContainer(core::MakeArray({core::MakeName("Indexed"), Base ? Base->ToPdfObject() : core::MakeNull(),
                                        core::MakeInteger(HiVal), Lookup ? Lookup : core::MakeNull()}));
}

// ---- Separation and DeviceN

namespace {

// The alternate image of a tint-transform conversion: `groupSize` samples of the input make
// a pixel, a trailing incomplete group is skipped, each evaluation's outputs become samples
// through `toSample`. The transform must give as many outputs as the alternate takes.
template <class ToSample>
Result<Image> tintImage(const Image& img, std::uint64_t maxPixels, std::size_t groupSize, PdfFunction& tint,
                        const PdfColorspace& alternate, ToSample toSampleOf) {
  auto s = readSamples(img, maxPixels);
  if (!s) return s.error();
  auto altN = static_cast<std::size_t>(std::max(alternate.GetNumComponents(), 0));
  // The output keeps the depth of the input, in line with withData, which copies BitsPerComponent.
  // Only the number of samples per pixel changes, from groupSize to altN.
  sampleWriter w(s->bits, static_cast<std::size_t>(s->count / groupSize * altN));
  std::vector<double> in(groupSize);
  // One-input transforms of images of at most 8 bits see at most 256 values.
  std::vector<std::vector<std::uint32_t>> memo(groupSize == 1 && s->bits <= 8 ? 256 : 0);
  for (std::uint64_t i = 0; i + groupSize <= s->count; i += groupSize) {
    std::uint32_t first = (*s)[i];
    if (!memo.empty() && !memo[first].empty()) {
      for (auto v : memo[first]) w.put(v);
      continue;
    }
    // The transform gets tints from 0 to 1, not raw samples: at 4 bits a sample of 3 becomes 3 /
    // 15 = 0.2.
    for (std::size_t k = 0; k < groupSize; ++k) in[k] = static_cast<double>((*s)[i + k]) / s->maxVal;
    auto out = tint.Evaluate(in);
    // A single failed evaluation gives up the whole image; no partly converted result is returned.
    if (!out) return out.error();
    // The loop below reads altN outputs by index, so the count must be checked for each evaluation
    // before it.
    if (out->size() != altN) {
      return Error(fmt::format("tint transform gives {} outputs, the alternate space takes {}", out->size(), altN));
    }
    std::vector<std::uint32_t> samples(altN);
    for (std::size_t k = 0; k < altN; ++k) samples[k] = toSampleOf(k, (*out)[k], s->maxVal);
    for (auto v : samples) w.put(v);
    // Stored only after the samples were written, because the move empties them.
    if (!memo.empty()) memo[first] = std::move(samples);
  }
  return withData(img, w.finish(), static_cast<int>(altN));
}

// The tint values: as many as the space takes, none NaN.
Status checkTints(const std::vector<double>& vals, std::size_t n) {
  // Tints outside 0 to 1 are let through to the transform; only the count and NaN are refused
  // here.
  if (vals.size() != n || anyNaN(vals)) return rangeCheck();
  return {};
}

}  // namespace

Result<std::shared_ptr<PdfColorspaceSpecialSeparation>> newPdfColorspaceSpecialSeparationFromPdfObject(
    const PdfObjectPtr& obj, colorLoadContext& ctx) {
  auto cs = NewPdfColorspaceSpecialSeparation();
  if (auto io = core::As<core::PdfIndirectObject>(obj)) cs->container = io;
  auto arr = core::As<core::PdfObjectArray>(core::TraceToDirectObject(obj));
  if (!arr) return Error("separation CS: Invalid object");
  if (arr->Len() != 4) return Error("separation CS: Incorrect array length");
  auto family = core::As<core::PdfObjectName>(arr->Get(0));
  if (!family) return Error("separation CS: invalid family name");
  if (family->val != "Separation") return Error("separation CS: wrong family name");
  // The colorant name is needed only for writing: no conversion in this space reads it.
  cs->ColorantName = core::As<core::PdfObjectName>(arr->Get(1));
  if (!cs->ColorantName) return Error("separation CS: Invalid colorant name");
  auto alt = NewPdfColorspaceFromPdfObject(arr->Get(2), ctx);
  if (!alt) return alt.error();
  cs->AlternateSpace = std::move(*alt);
  auto f = newPdfFunctionFromPdfObject(arr->Get(3), ctx);
  if (!f) return f.error();
  cs->TintTransform = std::move(*f);
  return cs;
}

Result<PdfColorPtr> PdfColorspaceSpecialSeparation::ColorFromFloats(const std::vector<double>& vals) const {
  // The tints are checked ahead of the transform, so Evaluate gets exactly one number that is not
  // NaN.
  if (auto st = checkTints(vals, 1); !st) return st.error();
  if (!TintTransform || !AlternateSpace) return Error("alternate colorspace undefined");
  auto out = TintTransform->Evaluate(vals);
  if (!out) {
    Log.Debug("Error, failed to evaluate: {}", out.error().message());
    return out.error();
  }
  // The outputs are passed on unscaled, in the alternate's own units, and its ColorFromFloats
  // checks their count and range.
  auto c = AlternateSpace->ColorFromFloats(*out);
  if (!c) Log.Debug("Error, failed to evaluate in alternate space: {}", c.error().message());
  return c;
}

Result<PdfColorPtr> PdfColorspaceSpecialSeparation::ColorFromPdfObjects(const std::vector<PdfObjectPtr>& objects) const {
  return colorFromOperands(*this, objects, 1);
}

Result<PdfColorPtr> PdfColorspaceSpecialSeparation::ColorToRGB(const PdfColorPtr& color) const {
  if (!AlternateSpace) return Error("alternate colorspace undefined");
  return AlternateSpace->ColorToRGB(color);
}

Result<Image> PdfColorspaceSpecialSeparation::ImageToRGB(const Image& img) const {
  if (!TintTransform || !AlternateSpace) return Error("alternate colorspace undefined");
  // The transform's outputs are in the alternate's units, for instance 0 to 100 for the L* of Lab,
  // while samples can only hold 0 to 1. These ranges scale them down in the callback and are
  // attached to the image for the way back.
  std::vector<double> altDecode = AlternateSpace->DecodeArray();
  auto alt = tintImage(img, maxImagePixels, 1, *TintTransform, *AlternateSpace,
                       [&altDecode](std::size_t k, double v, double maxVal) -> std::uint32_t {
                         double lo = 2 * k + 1 < altDecode.size() ? altDecode[2 * k] : 0;
                         double hi = 2 * k + 1 < altDecode.size() ? altDecode[2 * k + 1] : 1;
                         // An output of 50 in a range of 0 to 100 becomes 0.5 and is stored as 127
                         // at 8 bits. Lab reads it back as 127 / 255 * 100, about 49.8. Components
                         // without a pair of limits use 0 to 1.
                         return toSample(interpolate(v, lo, hi, 0, 1), maxVal);
                       });
  if (!alt) return alt.error();
  // withData copied the decode array of the input, which describes tints. It must be replaced
  // before the alternate converts the image, or Lab could not undo the scaling.
  alt->decode = altDecode;
  return AlternateSpace->ImageToRGB(*alt);
}

PdfObjectPtr PdfColorspaceSpecialSeparation::ToPdfObject() {
  // A part that is not set is written as null, so the others keep their places in the array of
  // four.
  return intoContainer(core::MakeArray({core::MakeName("Separation"),
                                        ColorantName ? PdfObjectPtr(ColorantName) : core::MakeNull(),
                                        AlternateSpace ? AlternateSpace->ToPdfObject() : core::MakeNull(),
                                        TintTransform ? TintTransform->ToPdfObject() : core::MakeNull()}));
}

Result<std::shared_ptr<PdfColorspaceDeviceNAttributes>> newPdfColorspaceDeviceNAttributesFromPdfObject(
    const PdfObjectPtr& obj) {
  auto attr = std::make_shared<PdfColorspaceDeviceNAttributes>();
  std::shared_ptr<core::PdfObjectDictionary> dict;
  // For an indirect object the dictionary is taken from Inner, one step down, and the object is
  // kept so that writing can fill it again.
  if (auto io = core::As<core::PdfIndirectObject>(obj)) {
    attr->container = io;
    dict = core::As<core::PdfObjectDictionary>(io->Inner);
  } else {
    dict = core::As<core::PdfObjectDictionary>(obj);
  }
  if (!dict) {
    Log.Error("DeviceN attribute type error");
    return Error("type error");
  }
  // Subtype may be absent, but one that is present must trace to a name.
  if (auto st = dict->Get("Subtype")) {
    attr->Subtype = core::As<core::PdfObjectName>(core::TraceToDirectObject(st));
    if (!attr->Subtype) {
      Log.Error("DeviceN attribute Subtype type error");
      return Error("type error");
    }
  }
  // These three entries are kept as found, with no check of their type, and ToPdfObject writes
  // them back in the same form.
  attr->Colorants = dict->Get("Colorants");
  attr->Process = dict->Get("Process");
  attr->MixingHints = dict->Get("MixingHints");
  return attr;
}

PdfObjectPtr PdfColorspaceDeviceNAttributes::ToPdfObject() {
  auto d = core::MakeDict();
  if (Subtype) d->Set("Subtype", Subtype);
  d->SetIfNotNil("Colorants", Colorants);
  d->SetIfNotNil("Process", Process);
  d->SetIfNotNil("MixingHints", MixingHints);
  // Attributes loaded directly are written as a plain dictionary. Otherwise the new dictionary
  // replaces the content of the same indirect object, so existing references to it lead to the new
  // content.
  if (!container) return d;
  container->Inner = d;
  return container;
}

Result<std::shared_ptr<PdfColorspaceDeviceN>> newPdfColorspaceDeviceNFromPdfObject(const PdfObjectPtr& obj,
                                                                                   colorLoadContext& ctx) {
  auto cs = NewPdfColorspaceDeviceN();
  if (auto io = core::As<core::PdfIndirectObject>(obj)) cs->container = io;
  auto arr = core::As<core::PdfObjectArray>(core::TraceToDirectObject(obj));
  if (!arr) return Error("deviceN CS: Invalid object");
  if (arr->Len() != 4 && arr->Len() != 5) return Error("deviceN CS: Incorrect array length");
  auto family = core::As<core::PdfObjectName>(arr->Get(0));
  if (!family) return Error("deviceN CS: invalid family name");
  if (family->val != "DeviceN") return Error("deviceN CS: wrong family name");
  // The names array is kept as an object, so ToPdfObject writes this same array back.
  cs->ColorantNames = core::As<core::PdfObjectArray>(core::TraceToDirectObject(arr->Get(1)));
  if (!cs->ColorantNames) return Error("deviceN CS: Invalid names array");
  auto alt = NewPdfColorspaceFromPdfObject(arr->Get(2), ctx);
  if (!alt) return alt.error();
  cs->AlternateSpace = std::move(*alt);
  auto f = newPdfFunctionFromPdfObject(arr->Get(3), ctx);
  if (!f) return f.error();
  cs->TintTransform = std::move(*f);
  // The fifth entry is optional; without it Attributes stays unset and writing gives four entries
  // again.
  if (arr->Len() == 5) {
    auto attr = newPdfColorspaceDeviceNAttributesFromPdfObject(arr->Get(4));
    if (!attr) return attr.error();
    cs->Attributes = std::move(*attr);
  }
  return cs;
}

std::vector<double> PdfColorspaceDeviceN::DecodeArray() const {
  std::vector<double> d;
  // Tints run from 0 to 1, so two colorants give 0 1 0 1. An Indexed space over this one maps its
  // table bytes through these pairs.
  for (int i = 0; i < GetNumComponents(); ++i) d.insert(d.end(), {0, 1});
  return d;
}

Result<PdfColorPtr> PdfColorspaceDeviceN::ColorFromFloats(const std::vector<double>& vals) const {
  // The count must equal the number of colorants, since the tints are handed to the transform
  // together.
  if (auto st = checkTints(vals, static_cast<std::size_t>(GetNumComponents())); !st) return st.error();
  if (!TintTransform || !AlternateSpace) return Error("DeviceN alternate space undefined");
  auto out = TintTransform->Evaluate(vals);
  if (!out) return out.error();
  return AlternateSpace->ColorFromFloats(*out);
}

Result<PdfColorPtr> PdfColorspaceDeviceN::ColorFromPdfObjects(const std::vector<PdfObjectPtr>& objects) const {
  return colorFromOperands(*this, objects, GetNumComponents());
}

Result<PdfColorPtr> PdfColorspaceDeviceN::ColorToRGB(const PdfColorPtr& color) const {
  if (!AlternateSpace) return Error("DeviceN alternate space undefined");
  return AlternateSpace->ColorToRGB(color);
}

Result<Image> PdfColorspaceDeviceN::ImageToRGB(const Image& img) const {
  if (!TintTransform || !AlternateSpace) return Error("DeviceN alternate space undefined");
  // This count becomes the group size of tintImage, which divides by it and advances by it; a
  // count of 0 would divide by zero.
  if (GetNumComponents() <= 0) return Error("DeviceN colorspace without colorants");
  // All tints of a pixel go into one evaluation: with 2 colorants, 7 samples make 3 pixels and the
  // last sample is skipped. Repeated values are remembered only when there is a single colorant of
  // at most 8 bits.
  auto alt = tintImage(img, maxImagePixels, static_cast<std::size_t>(GetNumComponents()), *TintTransform,
                       *AlternateSpace,
                       [](std::size_t, double v, double maxVal) -> std::uint32_t { return toSample(v, maxVal); });
  if (!alt) return alt.error();
  return AlternateSpace->ImageToRGB(*alt);
}

PdfObjectPtr PdfColorspaceDeviceN::ToPdfObject() {
  auto arr = core::MakeArray({core::MakeName("DeviceN"), ColorantNames ? PdfObjectPtr(ColorantNames) : core::MakeNull(),
                              AlternateSpace ? AlternateSpace->ToPdfObject() : core::MakeNull(),
                              TintTransform ? TintTransform->ToPdfObject() : core::MakeNull()});
  // The attributes must come after the four fixed entries, as the loader looks for them at index
  // 4. No null is written for them, since an array of four is a valid form.
  if (Attributes) arr->Append(Attributes->ToPdfObject());
  return intoContainer(arr);
}

}  // namespace doriziveze::model
