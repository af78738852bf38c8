/*
 * Allocates raster images and reads their pixels as one common colour form, whatever the storage
 * model. At() finds the pixel's bytes with PixAt and widens or converts them to 16-bit channels;
 * GrayOf then reduces such a colour to one byte. PixelSize ties allocation and addressing
 * together, so it must agree with the bytes At() reads for each model.
 */
#include "doriziveze/internal/imageutil/image.h"

#include <algorithm>

namespace doriziveze::internal::imageutil {
namespace {

std::uint32_t be16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); }

// Clamping comes before the narrowing cast, which would otherwise turn 270 into 14.
std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

std::size_t Image::PixelSize(ColorModel m) {
  switch (m) {
    case ColorModel::kGray: return 1;
    case ColorModel::kGray16: return 2;
    case ColorModel::kRGBA: return 4;
    case ColorModel::kRGBA64: return 8;
    case ColorModel::kYCbCr: return 3;
    case ColorModel::kCMYK: return 4;
  }
  return 1;
}

// Negative sizes become zero and give an empty pix. The factors are widened to size_t first, so
// the product is not computed in int.
Image Image::Make(ColorModel model, int width, int height) {
  Image img;
  img.model = model;
  img.width = std::max(width, 0);
  img.height = std::max(height, 0);
  img.pix.assign(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) *
                     PixelSize(model),
                 0);
  return img;
}

void YCbCrToRGB(std::uint8_t y, std::uint8_t cb, std::uint8_t cr, std::uint8_t* r, std::uint8_t* g,
                std::uint8_t* b) {
  // Fixed point with 16 fractional bits: R = Y + 1.402 Cr', G = Y - 0.34414 Cb' - 0.71414 Cr',
  // B = Y + 1.772 Cb'.
  const int cbb = cb - 128;
  // Adding 32768 rounds to nearest before the shift. Y 76, Cb 85, Cr 255 gives 254, 0, 0.
  const int crr = cr - 128;
  *r = clamp8((y * 65536 + 91881 * crr + 32768) >> 16);
  *g = clamp8((y * 65536 - 22554 * cbb - 46802 * crr + 32768) >> 16);
  *b = clamp8((y * 65536 + 116130 * cbb + 32768) >> 16);
}

RGBA64 Image::At(int x, int y) const {
  const std::uint8_t* p = PixAt(x, y);
  switch (model) {
    case ColorModel::kGray: {
      // Multiplying by 0x101 repeats the byte, so 0xFF maps to 0xFFFF exactly and 0x80 to 0x8080.
      std::uint32_t v = p[0] * 0x101u;
      return {v, v, v, 0xFFFF};
    }
    case ColorModel::kGray16: {
      std::uint32_t v = be16(p);
      return {v, v, v, 0xFFFF};
    }
    case ColorModel::kRGBA:
      return {p[0] * 0x101u, p[1] * 0x101u, p[2] * 0x101u, p[3] * 0x101u};
    case ColorModel::kRGBA64:
      return {be16(p), be16(p + 2), be16(p + 4), be16(p + 6)};
    case ColorModel::kYCbCr: {
      std::uint8_t r, g, b;
      YCbCrToRGB(p[0], p[1], p[2], &r, &g, &b);
      return {r * 0x101u, g * 0x101u, b * 0x101u, 0xFFFF};
    }
    case ColorModel::kCMYK: {
      // w is the share of light the black channel lets through. The largest product, 0xFFFF *
      // 0xFFFF, still fits 32 bits.
      const std::uint32_t w = 0xFFFF - p[3] * 0x101u;
      return {(0xFFFF - p[0] * 0x101u) * w / 0xFFFF, (0xFFFF - p[1] * 0x101u) * w / 0xFFFF,
              (0xFFFF - p[2] * 0x101u) * w / 0xFFFF, 0xFFFF};
    }
  }
  return {0, 0, 0, 0xFFFF};
}

// The weights add up to 65536, so channels up to 0xFFFF cannot overflow 32 bits, and an 8-bit gray
// widened by At() comes back unchanged.
std::uint8_t GrayOf(const RGBA64& c) {
  // 0.299, 0.587 and 0.114 scaled by 2^16; the result keeps the high byte of the 16-bit luma.
  const std::uint32_t y = (19595 * c.r + 38470 * c.g + 7471 * c.b + (1u << 15)) >> 24;
  return static_cast<std::uint8_t>(y);
}

}  // namespace doriziveze::internal::imageutil
