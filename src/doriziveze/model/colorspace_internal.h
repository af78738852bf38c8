// Helpers the colour-space files share: the operand reading, the range and kind errors, the
// CIE XYZ to RGB conversion and the image frames of the sample-based conversions.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "doriziveze/core/errors.h"
#include "doriziveze/model/colorspace.h"

namespace doriziveze::model {

// "range check": a wrong component count or a component out of range.
inline Error rangeCheck() { return Error("range check"); }
// "type check error": a colour of a kind foreign to the space.
inline Error foreignColor() { return Error(core::ErrTypeError); }

inline bool anyNaN(const std::vector<double>& v) {
  for (double x : v) {
    if (std::isnan(x)) return true;
  }
  return false;
}

// Clamped into [0, 1]; NaN gives 0.
inline double clamp01(double v) {
  if (!(v > 0)) return 0;
  return v > 1 ? 1 : v;
}

// The shared operand reading: exactly n numbers, then the space's ColorFromFloats.
Result<PdfColorPtr> colorFromOperands(const PdfColorspace& cs, const std::vector<core::PdfObjectPtr>& objects, int n);

// CIE XYZ to linear device RGB, each channel clamped into [0, 1] (NaN to 0).
void xyzToRGB(double x, double y, double z, double* r, double* g, double* b);

// v x maxVal truncated, for v already within [0, 1].
inline std::uint32_t toSample(double v, double maxVal) { return static_cast<std::uint32_t>(clamp01(v) * maxVal); }

// 2^bits - 1 as a double.
inline double maxSampleValue(std::int64_t bits) { return std::ldexp(1.0, static_cast<int>(bits)) - 1; }

// The frame of the sample-based conversions: the image's samples, read as the conversion
// goes, and the checks every such conversion makes first.
struct imageSamples {
  const std::uint8_t* data = nullptr;
  std::uint64_t count = 0;  // complete samples available, at most the image's expected count
  int bits = 0;
  double maxVal = 0;

  std::uint32_t operator[](std::uint64_t i) const { return sampleAt(data, i, bits); }
};

// A copy of img with other data and components; the input's data is not copied.
inline Image withData(const Image& img, common::Bytes data, int components) {
  Image res;
  res.Width = img.Width;
  res.Height = img.Height;
  res.BitsPerComponent = img.BitsPerComponent;
  res.ColorComponents = components;
  res.Data = std::move(data);
  res.alphaData = img.alphaData;
  res.hasAlpha = img.hasAlpha;
  res.decode = img.decode;
  return res;
}

// The samples of img at its depth (1 to 32 bits), bounded by the pixel limit.
[[nodiscard]] Result<imageSamples> readSamples(const Image& img, std::uint64_t maxPixels);

}  // namespace doriziveze::model
