// The CIE-based spaces CalGray, CalRGB and Lab: loaders, conversions through CIE XYZ to
// linear device RGB, image conversions and writers. The black point is kept and written but
// takes no part in any conversion.
#include <cmath>

#include "doriziveze/common/logger.h"
#include "doriziveze/model/colorspace.h"
#include "doriziveze/model/colorspace_internal.h"

namespace doriziveze::model {

using common::Log;
using core::PdfObjectPtr;

namespace {

// Turns CIE-based PDF colour spaces into objects, converts their colours and images to device RGB,
// and writes them back as PDF arrays. Each loader runs loadCommon with its family's cieTexts and
// then reads the entries of its own; the first bad entry ends the load with an error. A colour
// goes through the family's formula to XYZ and on to xyzToRGB. Images take the same formula,
// passed as a callback to cieImage, which reads, groups and writes the samples. ToPdfObject hands
// the family's own entries to writeCie, which adds the white and black points.
struct cieTexts {
  const char* family;
  const char* invalidLength;
  const char* nameNotName;
  const char* wrongName;
  const char* noDict;
  const char* whiteNotArray;
  const char* whiteNotThree;
  const char* blackNotArray;
  const char* blackNotThree;
};

// The families share their checks but not their messages, whose wording and capitals differ. The
// initialiser is positional, so the strings must stay in the order of the fields of cieTexts; a
// swap would compile and report the wrong fault.
const cieTexts kCalGray{"CalGray", "invalid CalGray colorspace", "CalGray name not a Name object",
                        "not a CalGray colorspace", "CalGray dict not a Dictionary object", "CalGray: Invalid WhitePoint",
                        "CalGray: Invalid WhitePoint array", "CalGray: Invalid BlackPoint",
                        "CalGray: Invalid BlackPoint array"};
const cieTexts kCalRGB{"CalRGB", "invalid CalRGB colorspace", "CalRGB name not a Name object",
                       "not a CalRGB colorspace", "CalRGB dict not a Dictionary object", "CalRGB: Invalid WhitePoint",
                       "CalRGB: Invalid WhitePoint array", "CalRGB: Invalid BlackPoint",
                       "CalRGB: Invalid BlackPoint array"};
const cieTexts kLab{"Lab", "invalid Lab colorspace", "lab name not a Name object", "not a Lab colorspace",
                    "colorspace dictionary missing or invalid", "lab Invalid WhitePoint",
                    "lab: Invalid WhitePoint array", "lab: Invalid BlackPoint", "lab: Invalid BlackPoint array"};

// An array entry of exactly n numbers (elements traced).
Result<std::vector<double>> fixedArray(const PdfObjectPtr& value, std::size_t n, const char* notArray,
                                       const char* wrongCount) {
  auto arr = core::As<core::PdfObjectArray>(core::TraceToDirectObject(value));
  // A value that is no array and an array of another length get separate messages, so the caller
  // passes both texts. Code that later indexes the result counts on the length check below.
  if (!arr) return Error(notArray);
  if (static_cast<std::size_t>(arr->Len()) != n) return Error(wrongCount);
  return arr->GetAsFloat64Slice();
}

// Steps 1 to 7 common to the three loaders: the container, the array, its name, its dictionary,
// WhitePoint and BlackPoint.
template <class Space>
Result<std::shared_ptr<core::PdfObjectDictionary>> loadCommon(const PdfObjectPtr& obj, Space& cs, const cieTexts& t) {
  // Only an indirect object is remembered as the container. The test looks at obj before it is
  // traced, since the direct object does not tell which reference led to it.
  if (auto io = core::As<core::PdfIndirectObject>(obj)) cs.container = io;
  auto arr = core::As<core::PdfObjectArray>(core::TraceToDirectObject(obj));
  if (!arr) return Error("type error");
  if (arr->Len() != 2) return Error(t.invalidLength);
  auto name = core::As<core::PdfObjectName>(core::TraceToDirectObject(arr->Get(0)));
  if (!name) return Error(t.nameNotName);
  if (name->val != t.family) return Error(t.wrongName);
  auto dict = core::As<core::PdfObjectDictionary>(core::TraceToDirectObject(arr->Get(1)));
  if (!dict) return Error(t.noDict);
  // WhitePoint has no test for a missing key, unlike BlackPoint below: it must pass fixedArray for
  // the load to go on. A loaded space therefore has three white point numbers, which the CalGray
  // and Lab conversions index.
  auto white = fixedArray(dict->Get("WhitePoint"), 3, t.whiteNotArray, t.whiteNotThree);
  if (!white) return white.error();
  cs.WhitePoint = std::move(*white);
  if (auto bp = dict->Get("BlackPoint")) {
    auto black = fixedArray(bp, 3, t.blackNotArray, t.blackNotThree);
    if (!black) return black.error();
    cs.BlackPoint = std::move(*black);
  }
  // The dictionary goes back to the loader, which reads Gamma, Matrix or Range from it without
  // tracing the array again.
  return dict;
}

// Both ends count as inside. NaN fails the comparisons and is refused along with values such as
// -0.1 or 1.1.
bool inUnit(double v) { return v >= 0 && v <= 1; }

// The loaders refuse a white point without three numbers, so this error concerns spaces that were
// set up without a loader.
Error noWhitePoint() { return Error("white point missing"); }

// The dictionary writer shared by the three families.
core::PdfObjectPtr writeCie(const char* family, const std::vector<double>& white, const std::vector<double>& black,
                            const std::shared_ptr<core::PdfObjectDictionary>& rest) {
  auto d = core::MakeDict();
  if (!white.empty()) {
    d->Set("WhitePoint", core::MakeArrayFromFloats(white));
  } else {
    // A missing white point does not stop the writing; the array is returned without the entry and
    // the log is the only sign.
    Log.Error("{}: Missing WhitePoint (Required)", family);
  }
  if (!black.empty()) d->Set("BlackPoint", core::MakeArrayFromFloats(black));
  d->Merge(rest);
  return core::MakeArray({core::MakeName(family), d});
}

// The common frame of the sample-based CIE conversions: `groupSize` samples make a pixel,
// a trailing incomplete group is skipped, and every pixel gives three samples at the
// image's depth.
template <class F>
Result<Image> cieImage(const Image& img, std::uint64_t maxPixels, std::size_t groupSize, F toRGB) {
  auto s = readSamples(img, maxPixels);
  if (!s) return s.error();
  // Dividing before multiplying sizes the output for whole pixels: 8 samples in groups of 3 give 2
  // pixels and 6 output samples.
  sampleWriter w(s->bits, static_cast<std::size_t>(s->count / groupSize * 3));
  double in[3];
  for (std::uint64_t i = 0; i + groupSize <= s->count; i += groupSize) {
    // Samples are scaled to 0 to 1 by the largest value of the depth, so an 8-bit 51 becomes 51 /
    // 255 = 0.2. The array in has room for three inputs, so groupSize must not exceed 3; the
    // callers pass 1 or 3.
    for (std::size_t k = 0; k < groupSize; ++k) in[k] = static_cast<double>((*s)[i + k]) / s->maxVal;
    double r, g, b;
    toRGB(in, &r, &g, &b);
    // toSample truncates and does not round: a channel of 0.5 at 8 bits is 127.5 and is stored as
    // 127.
    w.put(toSample(r, s->maxVal));
    w.put(toSample(g, s->maxVal));
    w.put(toSample(b, s->maxVal));
  }
  return withData(img, w.finish(), 3);
}

}  // namespace

std::shared_ptr<PdfColorspaceCalGray> NewPdfColorspaceCalGray() { return std::make_shared<PdfColorspaceCalGray>(); }
std::shared_ptr<PdfColorspaceCalRGB> NewPdfColorspaceCalRGB() { return std::make_shared<PdfColorspaceCalRGB>(); }
std::shared_ptr<PdfColorspaceLab> NewPdfColorspaceLab() { return std::make_shared<PdfColorspaceLab>(); }

// ---- CalGray

Result<std::shared_ptr<PdfColorspaceCalGray>> newPdfColorspaceCalGrayFromPdfObject(const PdfObjectPtr& obj) {
  auto cs = NewPdfColorspaceCalGray();
  auto dict = loadCommon(obj, *cs, kCalGray);
  if (!dict) return dict.error();
  // Gamma is optional, and without it the object keeps the value its class starts with. A Gamma
  // that is present but no number fails the load instead of falling back.
  if (auto g = (*dict)->Get("Gamma")) {
    auto gamma = core::GetNumberAsFloat(core::TraceToDirectObject(g));
    if (!gamma) return Error("CalGray: gamma not a number");
    cs->Gamma = *gamma;
  }
  return cs;
}

Result<PdfColorPtr> PdfColorspaceCalGray::ColorFromFloats(const std::vector<double>& vals) const {
  // The size test comes first, so vals[0] is not read from an empty vector.
  if (vals.size() != 1 || !inUnit(vals[0])) return rangeCheck();
  return PdfColorPtr(NewPdfColorCalGray(vals[0]));
}

Result<PdfColorPtr> PdfColorspaceCalGray::ColorFromPdfObjects(const std::vector<PdfObjectPtr>& objects) const {
  return colorFromOperands(*this, objects, 1);
}

Result<PdfColorPtr> PdfColorspaceCalGray::ColorToRGB(const PdfColorPtr& color) const {
  auto* c = AsColor<PdfColorCalGray>(color);
  if (!c) {
    Log.Debug("Input color not cal gray");
    return foreignColor();
  }
  if (WhitePoint.size() < 3) return noWhitePoint();
  // The gray value raised to Gamma scales the white point, so the colour keeps the white point's
  // proportions: 0.5 with a Gamma of 2 gives 0.25, and XYZ is a quarter of WhitePoint. A value of
  // 1 gives the white point itself.
  double ag = std::pow(c->Val(), Gamma);
  double r, g, b;
  xyzToRGB(WhitePoint[0] * ag, WhitePoint[1] * ag, WhitePoint[2] * ag, &r, &g, &b);
  return PdfColorPtr(NewPdfColorDeviceRGB(r, g, b));
}

Result<Image> PdfColorspaceCalGray::ImageToRGB(const Image& img) const {
  // Checked once before the loop, because the callback indexes WhitePoint for each pixel without a
  // check.
  if (WhitePoint.size() < 3) return noWhitePoint();
  return cieImage(img, maxImagePixels, 1, [this](const double* in, double* r, double* g, double* b) {
    double ag = std::pow(in[0], Gamma);
    xyzToRGB(WhitePoint[0] * ag, WhitePoint[1] * ag, WhitePoint[2] * ag, r, g, b);
  });
}

core::PdfObjectPtr PdfColorspaceCalGray::ToPdfObject() {
  auto rest = core::MakeDict();
  rest->Set("Gamma", core::MakeFloat(Gamma));
  return intoContainer(writeCie("CalGray", WhitePoint, BlackPoint, rest));
}

// ---- CalRGB

Result<std::shared_ptr<PdfColorspaceCalRGB>> newPdfColorspaceCalRGBFromPdfObject(const PdfObjectPtr& obj) {
  auto cs = NewPdfColorspaceCalRGB();
  auto dict = loadCommon(obj, *cs, kCalRGB);
  if (!dict) return dict.error();
  if (auto g = (*dict)->Get("Gamma")) {
    auto gamma = fixedArray(g, 3, "CalRGB: Invalid Gamma", "CalRGB: Invalid Gamma array");
    if (!gamma) return gamma.error();
    cs->Gamma = std::move(*gamma);
  }
  if (auto m = (*dict)->Get("Matrix")) {
    auto arr = core::As<core::PdfObjectArray>(core::TraceToDirectObject(m));
    // The contents are logged here because the error that fixedArray returns next carries only a
    // fixed text.
    if (arr && arr->Len() != 9) Log.Error("Matrix array: {}", arr->String());
    auto matrix = fixedArray(m, 9, "CalRGB: Invalid Matrix", "CalRGB: Invalid Matrix array");
    if (!matrix) return matrix.error();
    cs->Matrix = std::move(*matrix);
  }
  return cs;
}

Result<PdfColorPtr> PdfColorspaceCalRGB::ColorFromFloats(const std::vector<double>& vals) const {
  if (vals.size() != 3 || !inUnit(vals[0]) || !inUnit(vals[1]) || !inUnit(vals[2])) return rangeCheck();
  return PdfColorPtr(NewPdfColorCalRGB(vals[0], vals[1], vals[2]));
}

Result<PdfColorPtr> PdfColorspaceCalRGB::ColorFromPdfObjects(const std::vector<PdfObjectPtr>& objects) const {
  return colorFromOperands(*this, objects, 3);
}

namespace {

// Each component gets its own exponent. Matrix holds three XYZ triples, one per component, hence
// the steps of three in the indexes: a = 1 and b = c = 0 with positive exponents give XYZ = (m[0],
// m[1], m[2]). Gamma must hold 3 numbers and Matrix 9, as nothing here checks it; the loader
// assigns only arrays of those lengths. WhitePoint takes no part, so the callers do not test it.
void calRGBToRGB(const PdfColorspaceCalRGB& cs, double a, double b, double c, double* r, double* g, double* bl) {
  const auto& m = cs.Matrix;
  double ag = std::pow(a, cs.Gamma[0]), bg = std::pow(b, cs.Gamma[1]), cg = std::pow(c, cs.Gamma[2]);
  xyzToRGB(m[0] * ag + m[3] * bg + m[6] * cg, m[1] * ag + m[4] * bg + m[7] * cg, m[2] * ag + m[5] * bg + m[8] * cg, r,
           g, bl);
}

}  // namespace

Result<PdfColorPtr> PdfColorspaceCalRGB::ColorToRGB(const PdfColorPtr& color) const {
  auto* c = AsColor<PdfColorCalRGB>(color);
  if (!c) {
    Log.Debug("Input color not cal rgb");
    return foreignColor();
  }
  double r, g, b;
  calRGBToRGB(*this, c->A(), c->B(), c->C(), &r, &g, &b);
  return PdfColorPtr(NewPdfColorDeviceRGB(r, g, b));
}

Result<Image> PdfColorspaceCalRGB::ImageToRGB(const Image& img) const {
  return cieImage(img, maxImagePixels, 3, [this](const double* in, double* r, double* g, double* b) {
    calRGBToRGB(*this, in[0], in[1], in[2], r, g, b);
  });
}

core::PdfObjectPtr PdfColorspaceCalRGB::ToPdfObject() {
  auto rest = core::MakeDict();
  // Gamma and Matrix are set without a condition, so entries that were absent from the loaded
  // dictionary appear in the output.
  rest->Set("Gamma", core::MakeArrayFromFloats(Gamma));
  rest->Set("Matrix", core::MakeArrayFromFloats(Matrix));
  return intoContainer(writeCie("CalRGB", WhitePoint, BlackPoint, rest));
}

// ---- Lab

Result<std::shared_ptr<PdfColorspaceLab>> newPdfColorspaceLabFromPdfObject(const PdfObjectPtr& obj) {
  auto cs = NewPdfColorspaceLab();
  auto dict = loadCommon(obj, *cs, kLab);
  if (!dict) return dict.error();
  // Range is optional, but if present it must hold exactly 4 numbers: the limits of a*, then those
  // of b*.
  if (auto r = (*dict)->Get("Range")) {
    auto arr = core::As<core::PdfObjectArray>(core::TraceToDirectObject(r));
    if (!arr) {
      Log.Error("Range type error");
      return Error("lab: Type error");
    }
    if (arr->Len() != 4) {
      Log.Error("Range range error");
      return Error("lab: Range error");
    }
    auto range = arr->GetAsFloat64Slice();
    if (!range) return range.error();
    cs->Range = std::move(*range);
  }
  return cs;
}

std::vector<double> PdfColorspaceLab::DecodeArray() const {
  // The pairs follow the component order L*, a*, b*. The fallback below agrees with the limits
  // ColorFromFloats uses when Range is unset, and the two must change together. Indexed spaces use
  // this array to spread their table bytes over the base's ranges.
  if (Range.size() == 4) return {0, 100, Range[0], Range[1], Range[2], Range[3]};
  return {0, 100, -100, 100, -100, 100};
}

Result<PdfColorPtr> PdfColorspaceLab::ColorFromFloats(const std::vector<double>& vals) const {
  if (vals.size() != 3) return rangeCheck();
  double l = vals[0], a = vals[1], b = vals[2];
  // The test is negated so that NaN, which fails the comparisons, is refused; l < 0 || l > 100
  // would let it through.
  if (!(l >= 0 && l <= 100)) {
    Log.Debug("L out of range (got {} should be 0-100)", l);
    return rangeCheck();
  }
  // The limits come from the space: without Range, a = 110 is refused, while a Range of -128 127
  // -128 127 accepts it.
  double amin = Range.size() >= 2 ? Range[0] : -100, amax = Range.size() >= 2 ? Range[1] : 100;
  if (!(a >= amin && a <= amax)) {
    Log.Debug("A out of range (got {}; range {} to {})", a, amin, amax);
    return rangeCheck();
  }
  double bmin = Range.size() >= 4 ? Range[2] : -100, bmax = Range.size() >= 4 ? Range[3] : 100;
  if (!(b >= bmin && b <= bmax)) {
    Log.Debug("b out of range (got {}; range {} to {})", b, bmin, bmax);
    return rangeCheck();
  }
  return PdfColorPtr(NewPdfColorLab(l, a, b));
}

Result<PdfColorPtr> PdfColorspaceLab::ColorFromPdfObjects(const std::vector<PdfObjectPtr>& objects) const {
  return colorFromOperands(*this, objects, 3);
}

namespace {

// The inverse of the L*a*b* function.
double labInverse(double x) {
  // The cube and the straight line meet at 6/29, where both give 216/24389, about 0.00886, so the
  // result has no jump there.
  if (x >= 6.0 / 29.0) return x * x * x;
  return 108.0 / 841.0 * (x - 4.0 / 29.0);
}

void labToRGB(const std::vector<double>& white, double l, double a, double bs, double* r, double* g, double* b) {
  // m carries the lightness into all three coordinates, while a shifts only X and bs only Z. L* =
  // 100 with a = bs = 0 gives m = 1 and so the white point itself; L* = 0 gives m = 4/29, which
  // labInverse takes to 0. white must have three entries, which both callers check.
  double m = (l + 16) / 116;
  xyzToRGB(white[0] * labInverse(m + a / 500), white[1] * labInverse(m), white[2] * labInverse(m - bs / 200), r, g, b);
}

}  // namespace

Result<PdfColorPtr> PdfColorspaceLab::ColorToRGB(const PdfColorPtr& color) const {
  auto* c = AsColor<PdfColorLab>(color);
  if (!c) {
    Log.Debug("input color not lab");
    return foreignColor();
  }
  if (WhitePoint.size() < 3) return noWhitePoint();
  double r, g, b;
  labToRGB(WhitePoint, c->L(), c->A(), c->B(), &r, &g, &b);
  return PdfColorPtr(NewPdfColorDeviceRGB(r, g, b));
}

Result<Image> PdfColorspaceLab::ImageToRGB(const Image& img) const {
  if (WhitePoint.size() < 3) return noWhitePoint();
  // Six decode numbers on the image win over the space's own ranges. A Separation with a Lab
  // alternate relies on this: it attaches the ranges by which it scaled its samples.
  std::vector<double> ranges = img.decode.size() == 6 ? img.decode : DecodeArray();
  if (img.decode.size() != 6) {
    Log.Trace("Image - Lab Decode range != 6... use [0 100 amin amax bmin bmax] default decode array");
  }
  return cieImage(img, maxImagePixels, 3, [this, &ranges](const double* in, double* r, double* g, double* b) {
    // Samples arrive as 0 to 1 and are spread over the ranges: an 8-bit 128 over -100 to 100 gives
    // about 0.39.
    double l = interpolate(in[0], 0, 1, ranges[0], ranges[1]);
    double a = interpolate(in[1], 0, 1, ranges[2], ranges[3]);
    double bs = interpolate(in[2], 0, 1, ranges[4], ranges[5]);
    labToRGB(WhitePoint, l, a, bs, r, g, b);
  });
}

core::PdfObjectPtr PdfColorspaceLab::ToPdfObject() {
  auto rest = core::MakeDict();
  // An empty Range is left out, which stands for the -100 to 100 that DecodeArray falls back to.
  if (!Range.empty()) rest->Set("Range", core::MakeArrayFromFloats(Range));
  return intoContainer(writeCie("Lab", WhitePoint, BlackPoint, rest));
}

}  // namespace doriziveze::model
