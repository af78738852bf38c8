/*
 * Builds colour values, converts colours and images of the three device spaces, and turns a PDF
 * colour-space object into a loaded space. Loading enters through NewPdfColorspaceFromPdfObject,
 * which counts nesting in the load context and looks in the document's shared records;
 * loadColorspace then picks a device instance or a family loader by name. Colours take a parallel
 * path: operands become numbers, ColorFromFloats checks them, and ColorToRGB accepts only the
 * colour kind of its own space. Image conversion checks size and sample supply before it allocates
 * output. The device spaces hold no data, so their image limits are the defaults, not those of a
 * document.
 */
#include "doriziveze/model/colorspace.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/model/colorspace_internal.h"

namespace doriziveze::model {

using common::Log;
using core::PdfObjectPtr;

// ---- colour values

template <PdfColorKind K, int N>
std::vector<std::uint32_t> pdfColorNumeric<K, N>::ToInteger(int bits) const {
  // ldexp reaches 2^32 - 1 exactly in a double, where a 32-bit shift by 32 would be undefined. 8
  // bits give 255; 0 or fewer give 0, so every component comes out as 0.
  double maxVal = std::ldexp(1.0, std::clamp(bits, 0, 32)) - 1;
  std::vector<std::uint32_t> out;
  out.reserve(N);
  for (double v : vals) out.push_back(toSample(v, maxVal));
  return out;
}

// ToInteger is defined only in this source file, so each pairing of kind and size needs its
// instantiation here. A new numeric colour class without one fails to link once ToInteger is used.
template class pdfColorNumeric<PdfColorKind::DeviceGray, 1>;
template class pdfColorNumeric<PdfColorKind::DeviceRGB, 3>;
template class pdfColorNumeric<PdfColorKind::DeviceCMYK, 4>;
template class pdfColorNumeric<PdfColorKind::CalGray, 1>;
template class pdfColorNumeric<PdfColorKind::CalRGB, 3>;
template class pdfColorNumeric<PdfColorKind::Lab, 3>;

std::shared_ptr<const PdfColorDeviceGray> PdfColorDeviceRGB::ToGray() const {
  // The weights add up to 1, so gray stays gray: (1, 0.5, 0) gives 0.3 + 0.295 = 0.595. The clamp
  // absorbs rounding and components outside [0, 1].
  double g = 0.3 * R() + 0.59 * G() + 0.11 * B();
  return NewPdfColorDeviceGray(std::clamp(g, 0.0, 1.0));
}

// These factories store what they are given without a range or NaN check; the checks sit in
// ColorFromFloats, and ColorToRGB tests for NaN again because a colour may be made here directly.
std::shared_ptr<const PdfColorDeviceGray> NewPdfColorDeviceGray(double gray) {
  return std::make_shared<const PdfColorDeviceGray>(std::array<double, 1>{gray});
}
std::shared_ptr<const PdfColorDeviceRGB> NewPdfColorDeviceRGB(double r, double g, double b) {
  return std::make_shared<const PdfColorDeviceRGB>(std::array<double, 3>{r, g, b});
}
std::shared_ptr<const PdfColorDeviceCMYK> NewPdfColorDeviceCMYK(double c, double m, double y, double k) {
  return std::make_shared<const PdfColorDeviceCMYK>(std::array<double, 4>{c, m, y, k});
}
std::shared_ptr<const PdfColorCalGray> NewPdfColorCalGray(double gray) {
  return std::make_shared<const PdfColorCalGray>(std::array<double, 1>{gray});
}
std::shared_ptr<const PdfColorCalRGB> NewPdfColorCalRGB(double a, double b, double c) {
  return std::make_shared<const PdfColorCalRGB>(std::array<double, 3>{a, b, c});
}
std::shared_ptr<const PdfColorLab> NewPdfColorLab(double l, double a, double b) {
  return std::make_shared<const PdfColorLab>(std::array<double, 3>{l, a, b});
}

// ---- shared helpers

Result<PdfColorPtr> colorFromOperands(const PdfColorspace& cs, const std::vector<PdfObjectPtr>& objects, int n) {
  // The count is checked before any operand is read as a number. The range rules are left to the
  // space's own ColorFromFloats, so operands and plain floats are accepted alike.
  if (static_cast<int>(objects.size()) != n) return rangeCheck();
  auto vals = core::GetNumbersAsFloat(objects);
  if (!vals) return vals.error();
  return cs.ColorFromFloats(*vals);
}

// A linear matrix from XYZ to RGB with no transfer curve applied. Results outside the RGB range
// are clipped per channel: (1, 0, 0) gives 3.24, -0.97 and 0.056, stored as 1, 0 and 0.056.
void xyzToRGB(double x, double y, double z, double* r, double* g, double* b) {
  *r = clamp01(3.240479 * x - 1.53715 * y - 0.498535 * z);
  *g = clamp01(-0.969256 * x + 1.875992 * y + 0.041556 * z);
  *b = clamp01(0.055648 * x - 0.204043 * y + 1.057311 * z);
}

Result<imageSamples> readSamples(const Image& img, std::uint64_t maxPixels) {
  // The pixel bound comes first, so the sample product below starts from a count already held to
  // maxPixels.
  auto pixels = imagePixelCount(img, maxPixels);
  if (!pixels) return pixels.error();
  // A negative count would turn into a huge unsigned factor in the product below.
  if (img.ColorComponents < 0) return Error(fmt::format("invalid image components {}", img.ColorComponents));
  // Besides bounding the depth, this keeps the division by s.bits away from zero.
  if (img.BitsPerComponent < 1 || img.BitsPerComponent > 32) {
    return Error(fmt::format("invalid bits per component ({})", img.BitsPerComponent));
  }
  imageSamples s;
  // The samples borrow the image's buffer, so img must outlive the returned value and its data
  // must not be reallocated meanwhile.
  s.data = img.Data.data();
  s.bits = static_cast<int>(img.BitsPerComponent);
  s.maxVal = maxSampleValue(img.BitsPerComponent);
  std::uint64_t expected = *pixels * static_cast<std::uint64_t>(img.ColorComponents);
  // Whole samples in the buffer, counted as one continuous bit run: 10 bytes at 4 bits hold 20,
  // and at 12 bits hold 6 with the rest ignored.
  std::uint64_t available = static_cast<std::uint64_t>(img.Data.size()) * 8 / static_cast<unsigned>(s.bits);
  // Short data is logged but is no error here. A caller that needs every sample must compare count
  // with its own need, as the CMYK ImageToRGB does.
  s.count = std::min(expected, available);
  if (available < expected) Log.Debug("Error: Too few samples (got {}, expecting {})", available, expected);
  return s;
}

core::PdfObjectPtr pdfColorspaceLoaded::intoContainer(core::PdfObjectPtr obj) {
  if (!container) return obj;
  // The existing container is refilled rather than replaced, so everything that already points to
  // the indirect object sees the new content.
  container->Inner = std::move(obj);
  return container;
}

// ---- device spaces

std::shared_ptr<PdfColorspaceDeviceGray> NewPdfColorspaceDeviceGray() {
  // A function-local static is initialised once, even when first calls run concurrently. The class
  // has no fields, so one instance can serve every document without carrying state between them.
  static const auto kGray = std::make_shared<PdfColorspaceDeviceGray>();
  return kGray;
}
std::shared_ptr<PdfColorspaceDeviceRGB> NewPdfColorspaceDeviceRGB() {
  static const auto kRGB = std::make_shared<PdfColorspaceDeviceRGB>();
  return kRGB;
}
std::shared_ptr<PdfColorspaceDeviceCMYK> NewPdfColorspaceDeviceCMYK() {
  static const auto kCMYK = std::make_shared<PdfColorspaceDeviceCMYK>();
  return kCMYK;
}

namespace {

// Every value within [0, 1]; NaN is no component.
bool allUnit(const std::vector<double>& v) {
  // An empty vector passes, so callers check the size first.
  for (double x : v) {
    // Written as a negated range test because comparisons with NaN are false; testing x < 0 || x >
    // 1 instead would let NaN through.
    if (!(x >= 0 && x <= 1)) return false;
  }
  return true;
}

}  // namespace

Result<PdfColorPtr> PdfColorspaceDeviceGray::ColorFromFloats(const std::vector<double>& vals) const {
  // NaN needs its own test, since neither comparison below catches it. Out-of-range gray is
  // clamped (1.2 becomes 1), whereas the RGB and CMYK spaces refuse such values.
  if (vals.size() != 1 || std::isnan(vals[0])) return rangeCheck();
  double v = vals[0];
  if (v < 0 || v > 1) {
    Log.Debug("Incompatibility: Range outside [0,1]");
    v = std::clamp(v, 0.0, 1.0);
  }
  return PdfColorPtr(NewPdfColorDeviceGray(v));
}

Result<PdfColorPtr> PdfColorspaceDeviceGray::ColorFromPdfObjects(const std::vector<PdfObjectPtr>& objects) const {
  return colorFromOperands(*this, objects, 1);
}

Result<PdfColorPtr> PdfColorspaceDeviceGray::ColorToRGB(const PdfColorPtr& color) const {
  // The match is on the colour's class, not its component count: a CalGray colour also has one
  // component but is refused, as is a null colour.
  auto* g = AsColor<PdfColorDeviceGray>(color);
  if (!g) {
    Log.Debug("Input color not device gray {}", color ? static_cast<int>(color->Kind()) : -1);
    return foreignColor();
  }
  if (std::isnan(g->Val())) return rangeCheck();
  return PdfColorPtr(NewPdfColorDeviceRGB(g->Val(), g->Val(), g->Val()));
}

Result<Image> PdfColorspaceDeviceGray::ImageToRGB(const Image& img) const {
  auto pixels = imagePixelCount(img, common::Limits::Default().maxImagePixels);
  if (!pixels) return pixels.error();
  // The output is made only for data that holds every pixel (the last one read last): a
  // short image fails at its first missing pixel before anything is allocated.
  if (*pixels > 0 && !img.ColorAt(img.Width - 1, img.Height - 1)) {
    // This scan serves to report the error of the first unreadable pixel in row order. If it finds
    // none, conversion goes on below.
    for (std::int64_t y = 0; y < img.Height; ++y) {
      for (std::int64_t x = 0; x < img.Width; ++x) {
        if (auto c = img.ColorAt(x, y); !c) return c.error();
      }
    }
  }
  common::Bytes out(static_cast<std::size_t>(*pixels) * 3);
  std::size_t o = 0;
  for (std::int64_t y = 0; y < img.Height; ++y) {
    for (std::int64_t x = 0; x < img.Width; ++x) {
      auto c = img.ColorAt(x, y);
      if (!c) return c.error();
      std::uint32_t r, g, b;
      const auto& v = c->v;
      switch (c->model) {
        // Every case brings its channels to 16 bits. Multiplying by 257 maps 255 to 65535, and the
        // later shift by 8 gives the original byte back: 128 becomes 32896, then 128.
        case ImageColor::Model::Gray: r = g = b = v[0] * 257u; break;
        case ImageColor::Model::Gray16: r = g = b = v[0]; break;
        case ImageColor::Model::RGBA: r = v[0] * 257u, g = v[1] * 257u, b = v[2] * 257u; break;
        case ImageColor::Model::RGBA64: r = v[0], g = v[1], b = v[2]; break;
        case ImageColor::Model::CMYK:
        default: {
          // k is the light left by the black ink, and each channel scales its own remainder by it.
          // The largest product, 65535 x 65535, still fits in 32 unsigned bits; signed arithmetic
          // would overflow.
          std::uint32_t k = 65535u - 257u * v[3];
          r = (65535u - 257u * v[0]) * k / 65535u;
          g = (65535u - 257u * v[1]) * k / 65535u;
          b = (65535u - 257u * v[2]) * k / 65535u;
        }
      }
      // The high byte is kept, so 16-bit values are truncated, not rounded.
      out[o++] = static_cast<std::uint8_t>(r >> 8);
      out[o++] = static_cast<std::uint8_t>(g >> 8);
      out[o++] = static_cast<std::uint8_t>(b >> 8);
    }
  }
  Image res = withData(img, std::move(out), 3);
  res.BitsPerComponent = 8;
  // A decode array for one gray component does not fit three output components, so the result
  // carries none.
  res.decode.clear();
  return res;
}

Result<PdfColorPtr> PdfColorspaceDeviceRGB::ColorFromFloats(const std::vector<double>& vals) const {
  // The size test must precede both allUnit and the indexing. Nothing is clamped here: a single
  // component of 1.01 or NaN fails the whole colour.
  if (vals.size() != 3 || !allUnit(vals)) return rangeCheck();
  return PdfColorPtr(NewPdfColorDeviceRGB(vals[0], vals[1], vals[2]));
}

Result<PdfColorPtr> PdfColorspaceDeviceRGB::ColorFromPdfObjects(const std::vector<PdfObjectPtr>& objects) const {
  return colorFromOperands(*this, objects, 3);
}

Result<PdfColorPtr> PdfColorspaceDeviceRGB::ColorToRGB(const PdfColorPtr& color) const {
  auto* c = AsColor<PdfColorDeviceRGB>(color);
  if (!c) {
    Log.Debug("Input color not device RGB");
    return foreignColor();
  }
  if (std::isnan(c->R()) || std::isnan(c->G()) || std::isnan(c->B())) return rangeCheck();
  // Colour values are immutable, so the same pointer is handed back instead of a copy.
  return color;
}

Result<Image> PdfColorspaceDeviceRGB::ImageToGray(const Image& img) const {
  auto samples = img.GetSamples();
  if (!samples) return samples.error();
  double maxVal = maxSampleValue(img.BitsPerComponent);
  std::vector<std::uint32_t> gray;
  gray.reserve(samples->size() / 3);
  // Comparing i + 2 with the size drops an incomplete last triple and avoids the unsigned wrap
  // that size() - 2 would give for an empty list.
  for (std::size_t i = 0; i + 2 < samples->size(); i += 3) {
    // Samples are scaled to [0, 1], weighted, then returned to the same depth: 8-bit (255, 0, 0)
    // gives 0.3, then 76.5, stored as 76.
    double g = static_cast<double>((*samples)[i]) / maxVal * 0.3 + static_cast<double>((*samples)[i + 1]) / maxVal * 0.59 +
               static_cast<double>((*samples)[i + 2]) / maxVal * 0.11;
    gray.push_back(toSample(g, maxVal));
  }
  Image res = withData(img, {}, 1);
  res.SetSamples(gray);
  return res;
}

Result<PdfColorPtr> PdfColorspaceDeviceCMYK::ColorFromFloats(const std::vector<double>& vals) const {
  if (vals.size() != 4 || !allUnit(vals)) return rangeCheck();
  return PdfColorPtr(NewPdfColorDeviceCMYK(vals[0], vals[1], vals[2], vals[3]));
}

Result<PdfColorPtr> PdfColorspaceDeviceCMYK::ColorFromPdfObjects(const std::vector<PdfObjectPtr>& objects) const {
  return colorFromOperands(*this, objects, 4);
}

Result<PdfColorPtr> PdfColorspaceDeviceCMYK::ColorToRGB(const PdfColorPtr& color) const {
  auto* c = AsColor<PdfColorDeviceCMYK>(color);
  if (!c) {
    Log.Debug("Input color not device cmyk");
    return foreignColor();
  }
  if (anyNaN({c->C(), c->M(), c->Y(), c->K()})) return rangeCheck();
  // Black is mixed into each ink before inverting, which equals (1 - ink) x (1 - k). Ink 0.5 with
  // k 0.2 gives 0.5 x 0.8 + 0.2 = 0.6, so the channel is 0.4; k of 1 gives black whatever the
  // inks.
  double k = c->K();
  return PdfColorPtr(NewPdfColorDeviceRGB(1 - (c->C() * (1 - k) + k), 1 - (c->M() * (1 - k) + k),
                                          1 - (c->Y() * (1 - k) + k)));
}

// Samples read at the image's depth; each output is stored as value x 255 (clamped), so
// every depth gives an 8-bit image of the same colours.
Result<Image> PdfColorspaceDeviceCMYK::ImageToRGB(const Image& img) const {
  // The image's own decode array takes precedence; either way four (min, max) pairs are needed, as
  // the loop below indexes all eight numbers.
  std::vector<double> decode = img.decode.empty() ? DecodeArray() : img.decode;
  if (decode.size() != 8) {
    Log.Debug("Invalid decode array ({}): {}", decode.size(), fmt::join(decode, " "));
    return Error("invalid decode array");
  }
  if (img.ColorComponents != 4) {
    // What reading such a pixel as CMYK gives: no CMYK colour (an empty message), or none.
    if (img.ColorComponents == 1 || img.ColorComponents == 3) return Error("");
    return Error("unsupported image colorspace");
  }
  auto s = readSamples(img, common::Limits::Default().maxImagePixels);
  if (!s) return s.error();
  auto pixels = static_cast<std::uint64_t>(img.Width) * static_cast<std::uint64_t>(img.Height);
  // readSamples tolerates short data, so the shortage is caught here, before allocation. p is the
  // first pixel lacking a full set of four: with width 10 and 50 samples, p is 12, reported as (2,
  // 1). Width cannot be zero here, because the condition requires at least one pixel.
  if (s->count < 4 * pixels) {
    std::uint64_t p = s->count / 4;
    return Error(fmt::format("image coordinates out of range ({}, {})", p % static_cast<std::uint64_t>(img.Width),
                             p / static_cast<std::uint64_t>(img.Width)));
  }
  common::Bytes out(static_cast<std::size_t>(pixels) * 3);
  // A decode array can push values outside [0, 1], and casting an out-of-range double to a byte is
  // undefined, hence the clamp. The cast truncates: 0.5 gives 127.
  auto channel = [](double c, double k) { return static_cast<std::uint8_t>(clamp01(1 - (c * (1 - k) + k)) * 255); };
  if (s->bits == 8 && decode == DecodeArray()) {
    // 8-bit samples with the default decode: each channel is a function of two bytes.
    std::vector<std::uint8_t> table(256 * 256);
    // The table is indexed by ink x 256 + black and rebuilt on each call, a fixed 65,536
    // evaluations that replace three floating-point evaluations per pixel.
    for (int c = 0; c < 256; ++c) {
      for (int k = 0; k < 256; ++k) table[static_cast<std::size_t>(c * 256 + k)] = channel(c / 255.0, k / 255.0);
    }
    const std::uint8_t* d = s->data;
    for (std::uint64_t p = 0; p < pixels; ++p, d += 4) {
      std::size_t k = d[3];
      out[3 * p] = table[d[0] * 256u + k];
      out[3 * p + 1] = table[d[1] * 256u + k];
      out[3 * p + 2] = table[d[2] * 256u + k];
    }
  } else {
    double maxVal = s->maxVal;
    for (std::uint64_t p = 0; p < pixels; ++p) {
      double v[4];
      for (int i = 0; i < 4; ++i) {
        // Maps the sample from 0..maxVal onto its decode pair, so with an inverted pair (1, 0) a
        // full sample becomes 0.
        v[i] = interpolate(static_cast<double>((*s)[4 * p + static_cast<unsigned>(i)]), 0, maxVal, decode[2 * i],
                           decode[2 * i + 1]);
      }
      // All four components must be decoded before this loop, since black enters every output
      // channel.
      for (int i = 0; i < 3; ++i) out[3 * p + static_cast<unsigned>(i)] = channel(v[i], v[3]);
    }
  }
  Image res = withData(img, std::move(out), 3);
  res.BitsPerComponent = 8;
  return res;
}

// ---- loading

namespace {

// Null means the name is not a device space, which lets callers go on to other families.
std::shared_ptr<PdfColorspace> deviceSpace(const std::string& name) {
  if (name == "DeviceGray") return NewPdfColorspaceDeviceGray();
  if (name == "DeviceRGB") return NewPdfColorspaceDeviceRGB();
  if (name == "DeviceCMYK") return NewPdfColorspaceDeviceCMYK();
  return nullptr;
}

// Turns a family loader's result into the base type and, on the way, stamps the document's pixel
// limit on the space. The CalGray, CalRGB and Lab loaders receive no context, so this is where
// that limit reaches them.
template <class T>
Result<std::shared_ptr<PdfColorspace>> upcast(Result<std::shared_ptr<T>> r, const colorLoadContext& ctx) {
  if (!r) return r.error();
  (*r)->maxImagePixels = ctx.limits.maxImagePixels;
  return std::shared_ptr<PdfColorspace>(std::move(*r));
}

}  // namespace

Result<std::shared_ptr<PdfColorspace>> NewPdfColorspaceFromPdfObject(const PdfObjectPtr& obj) {
  // Starts a fresh context, so nesting is counted from zero. A loader handling a nested space must
  // use the overload that takes ctx, or the depth and limits of the running load are lost.
  colorLoadContext ctx(LimitsOf(obj), SharedColorRecordsOf(obj));
  return NewPdfColorspaceFromPdfObject(obj, ctx);
}

namespace {

Result<std::shared_ptr<PdfColorspace>> loadColorspace(const PdfObjectPtr& obj, colorLoadContext& ctx);

}  // namespace

Result<std::shared_ptr<PdfColorspace>> NewPdfColorspaceFromPdfObject(const PdfObjectPtr& obj, colorLoadContext& ctx) {
  // A refused enter returns before the guard exists, so leave runs only for an enter that
  // succeeded, and then on every return path.
  if (auto st = ctx.enter(); !st) return st.error();
  struct Leave {
    colorLoadContext& c;
    ~Leave() { c.leave(); }
  } leave{ctx};
  // A space that is an indirect object of the document, named as such or by reference, is
  // loaded once per document. The two are kept apart: only the first records its container.
  if (!ctx.shared || !obj) return loadColorspace(obj, ctx);
  PdfObjectPtr key;
  decltype(ctx.shared->spaces)* cache = nullptr;
  if (obj->Kind() == core::PdfObjectKind::IndirectObject) {
    key = obj;
    cache = &ctx.shared->spaces;
  } else if (obj->Kind() == core::PdfObjectKind::Reference) {
    // Keying by the resolved object lets separate references to one object share an entry. A
    // reference that resolves to nothing is loaded without the cache.
    key = core::ResolveReference(obj);
    cache = &ctx.shared->spacesByReference;
  }
  if (!key) return loadColorspace(obj, ctx);
  // A hit returns the same record to every caller, so a change made through one holder is seen by
  // all.
  if (auto it = cache->find(key.get()); it != cache->end()) return it->second.record;
  auto cs = loadColorspace(obj, ctx);
  // Failures are not stored and are tried again next time. Once the cache is full, loading still
  // works but new spaces are no longer shared.
  if (cs && cache->size() < sharedColorRecords::kMaxEntries) {
    // The entry also holds key itself: the map is keyed by raw address, and keeping the object
    // alive stops that address from being reused by another one.
    cache->emplace(key.get(), sharedColorRecords::Entry<PdfColorspace>{key, *cs});
  }
  return cs;
}

namespace {

Result<std::shared_ptr<PdfColorspace>> loadColorspace(const PdfObjectPtr& obj, colorLoadContext& ctx) {

  // Both forms are kept: the traced object decides the family, while the indirect one is passed to
  // the family loader.
  auto indirect = core::As<core::PdfIndirectObject>(obj);
  auto direct = core::TraceToDirectObject(obj);
  if (auto name = core::As<core::PdfObjectName>(direct)) {
    if (auto cs = deviceSpace(name->val)) return cs;
    // A bare Pattern name has no underlying space; the array form below goes through the family
    // loader instead.
    if (name->val == "Pattern") return std::shared_ptr<PdfColorspace>(NewPdfColorspaceSpecialPattern());
    Log.Debug("ERROR: Unknown colorspace {}", name->val);
    return Error(errRangeError);
  }
  auto arr = core::As<core::PdfObjectArray>(direct);
  if (arr && arr->Len() > 0) {
    if (auto first = core::As<core::PdfObjectName>(core::TraceToDirectObject(arr->Get(0)))) {
      const std::string& n = first->val;
      PdfObjectPtr csObject = indirect ? PdfObjectPtr(indirect) : PdfObjectPtr(arr);
      if (n == "CalGray") return upcast(newPdfColorspaceCalGrayFromPdfObject(csObject), ctx);
      if (n == "CalRGB") return upcast(newPdfColorspaceCalRGBFromPdfObject(csObject), ctx);
      if (n == "Lab") return upcast(newPdfColorspaceLabFromPdfObject(csObject), ctx);
      if (n == "ICCBased") return upcast(newPdfColorspaceICCBasedFromPdfObject(csObject, ctx), ctx);
      if (n == "Pattern") return upcast(newPdfColorspaceSpecialPatternFromPdfObject(csObject, ctx), ctx);
      if (n == "Indexed") return upcast(newPdfColorspaceSpecialIndexedFromPdfObject(csObject, ctx), ctx);
      if (n == "Separation") return upcast(newPdfColorspaceSpecialSeparationFromPdfObject(csObject, ctx), ctx);
      if (n == "DeviceN") return upcast(newPdfColorspaceDeviceNFromPdfObject(csObject, ctx), ctx);
      if (auto cs = deviceSpace(n)) {
        // A device name in an array counts only when it stands alone, as in [/DeviceRGB]. With
        // further elements it falls through to the type error.
        if (arr->Len() == 1) return cs;
      } else {
        Log.Debug("Array with invalid name: {}", n);
      }
    }
  }
  Log.Debug("PDF File Error: Colorspace type error: {}", direct ? direct->String() : "<nil>");
  return Error(ErrTypeCheck);
}

}  // namespace

Result<std::string> DetermineColorspaceNameFromPdfObject(const PdfObjectPtr& obj) {
  PdfObjectPtr o = obj;
  // One indirect layer is unwrapped, without the full trace that loadColorspace performs.
  if (auto io = core::As<core::PdfIndirectObject>(o)) o = io->Inner;
  if (auto name = core::As<core::PdfObjectName>(o)) {
    const std::string& n = name->val;
    if (n == "DeviceRGB" || n == "DeviceCMYK" || n == "DeviceGray" || n == "Pattern") return n;
    return std::string();
  }
  if (auto arr = core::As<core::PdfObjectArray>(o); arr && arr->Len() > 0) {
    if (auto name = core::As<core::PdfObjectName>(arr->Get(0))) {
      const std::string& n = name->val;
      if (n == "Lab" || n == "CalRGB" || n == "CalGray" || n == "Indexed" || n == "Pattern" || n == "DeviceN" ||
          n == "ICCBased" || n == "Separation") {
        return n;
      }
      // The same single-element rule as in loadColorspace, so an array such as [/DeviceRGB 1]
      // yields an empty name.
      if ((n == "DeviceRGB" || n == "DeviceCMYK" || n == "DeviceGray") && arr->Len() == 1) return n;
    }
  }
  // Null, unknown names and other object types all end here as an empty string, so callers test
  // for emptiness rather than for an error.
  return std::string();
}

}  // namespace doriziveze::model
