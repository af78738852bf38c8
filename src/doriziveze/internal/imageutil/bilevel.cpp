/*
 * Reduces images to 8-bit gray or to pure black and white, and derives a threshold from a
 * histogram. ImgToBinary picks a path by colour model: gray models are compared directly, the
 * others pass through ImgToGray first. For an automatic threshold, a gray image goes through
 * GrayImageHistogram and AutoThresholdTriangle, and the result is handed to ImgToBinary. The
 * functions share no state.
 */
#include "doriziveze/internal/imageutil/bilevel.h"

#include <cmath>

namespace doriziveze::internal::imageutil {
namespace {

// A value equal to the threshold is white: at 128, 127 gives 0 and 128 gives 255. Threshold 0
// makes everything white.
std::uint8_t blackOrWhite(std::uint8_t v, std::uint8_t threshold) { return v < threshold ? 0 : 255; }

bool isPix8BlackWhite(std::uint8_t v) { return v == 0 || v == 255; }

bool isGrayBlackWhite(const Image& img) {
  for (std::uint8_t v : img.pix) {
    if (!isPix8BlackWhite(v)) return false;
  }
  return true;
}

// Samples are big-endian, so byte 2 * i is the high one and the low byte is ignored: 0x7FFF counts
// as 0x7F.
Image gray16ImageToBlackWhite(const Image& img, std::uint8_t threshold) {
  Image out = Image::Make(ColorModel::kGray, img.width, img.height);
  for (std::size_t i = 0; i < out.pix.size(); ++i) out.pix[i] = blackOrWhite(img.pix[2 * i], threshold);
  return out;
}

Image grayImageToBlackWhite(const Image& img, std::uint8_t threshold) {
  Image out = Image::Make(ColorModel::kGray, img.width, img.height);
  for (std::size_t i = 0; i < out.pix.size(); ++i) out.pix[i] = blackOrWhite(img.pix[i], threshold);
  return out;
}

Image rgbImageToBlackWhite(const Image& img, std::uint8_t threshold) {
  Image gray = ImgToGray(img);
  for (std::uint8_t& v : gray.pix) v = blackOrWhite(v, threshold);
  return gray;
}

}  // namespace

Image ImgToGray(const Image& img) {
  if (img.model == ColorModel::kGray) return img;
  Image out = Image::Make(ColorModel::kGray, img.width, img.height);
  // Filling in row order matches the layout of pix, so a running index is enough.
  std::size_t i = 0;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) out.pix[i++] = GrayOf(img.At(x, y));
  }
  return out;
}

Image ImgToBinary(const Image& img, std::uint8_t threshold) {
  switch (img.model) {
    case ColorModel::kGray16:
      return gray16ImageToBlackWhite(img, threshold);
    case ColorModel::kGray:
      if (isGrayBlackWhite(img)) return img;
      return grayImageToBlackWhite(img, threshold);
    default:
      return rgbImageToBlackWhite(img, threshold);
  }
}

Histogram GrayImageHistogram(const Image& img) {
  Histogram h{};
  for (std::uint8_t v : img.pix) ++h[v];
  return h;
}

bool IsGrayImgBlackAndWhite(const Image& img) { return isGrayBlackWhite(img); }

// Draws a line from the foot of the longer tail up to the histogram's peak and picks the bin
// farthest below it. Counts 1, 1, 1, 10 in bins 2 to 5 give low 1 and peak 5; bin 4 lies farthest
// from the line, so the result is 3.
std::uint8_t AutoThresholdTriangle(const Histogram& histogram) {
  Histogram h = histogram;
  int first = 0;
  for (int v = 0; v < 256; ++v) {
    if (h[static_cast<std::size_t>(v)] > 0) {
      first = v;
      break;
    }
  }
  int low = first > 0 ? first - 1 : 0;
  int last = 0;
  for (int v = 255; v >= 1; --v) {
    if (h[static_cast<std::size_t>(v)] > 0) {
      last = v;
      break;
    }
  }
  int high = last < 255 ? last + 1 : 255;
  int peak = 0;
  for (int v = 1; v < 256; ++v) {
    if (h[static_cast<std::size_t>(v)] > h[static_cast<std::size_t>(peak)]) peak = v;
  }
  bool mirrored = false;
  // The search below runs upward from low to peak, so a longer bright tail is mirrored to the dark
  // side first and the result is mirrored back at the end: 3 becomes 252.
  if (peak - low < high - peak) {
    mirrored = true;
    for (int v = 0; v < 128; ++v) std::swap(h[static_cast<std::size_t>(v)], h[static_cast<std::size_t>(255 - v)]);
    low = 255 - high;
    peak = 255 - peak;
  }
  if (low == peak) return static_cast<std::uint8_t>(low);
  double nx = h[static_cast<std::size_t>(peak)];
  double ny = low - peak;
  const double d0 = std::sqrt(nx * nx + ny * ny);
  nx /= d0;
  ny /= d0;
  const double d = nx * low + ny * h[static_cast<std::size_t>(low)];
  int split = low;
  double best = 0;
  for (int v = low + 1; v <= peak; ++v) {
    const double dist = nx * v + ny * h[static_cast<std::size_t>(v)] - d;
    // The strict comparison keeps the lowest bin among equal distances.
    if (dist > best) {
      best = dist;
      split = v;
    }
  }
  int result = split - 1;
  if (mirrored) result = 255 - result;
  return static_cast<std::uint8_t>(result & 0xFF);
}

}  // namespace doriziveze::internal::imageutil
