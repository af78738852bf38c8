// Raster images of the PDF engine with per-pixel colour access: 8- and 16-bit gray, RGB
// (alpha-premultiplied RGBA), 16-bit RGB, YCbCr and CMYK. Pixels are stored row by row from the
// top-left, interleaved, with the byte sizes of PixelSize(); 16-bit values are big-endian.
// Thread safety: plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace doriziveze::internal::imageutil {

enum class ColorModel { kGray, kGray16, kRGBA, kRGBA64, kYCbCr, kCMYK };

// A colour as 16-bit alpha-premultiplied red, green, blue and alpha.
struct RGBA64 {
  std::uint32_t r, g, b, a;
};

struct Image {
  ColorModel model = ColorModel::kGray;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pix;  // width * height * PixelSize(model) bytes

  // An image of the given size with every byte zero.
  static Image Make(ColorModel model, int width, int height);

  // REQUIRES: 0 <= x < width, 0 <= y < height.
  const std::uint8_t* PixAt(int x, int y) const {
    return pix.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x)) * PixelSize(model);
  }
  std::uint8_t* PixAt(int x, int y) {
    return const_cast<std::uint8_t*>(static_cast<const Image*>(this)->PixAt(x, y));
  }
  // The pixel as an RGBA64 colour (YCbCr by the JFIF conversion, CMYK without a profile).
  RGBA64 At(int x, int y) const;

  static std::size_t PixelSize(ColorModel m);
};

// The 8-bit luma of a colour: 0.299 R + 0.587 G + 0.114 B of its premultiplied values.
std::uint8_t GrayOf(const RGBA64& c);
// JFIF YCbCr to 8-bit RGB.
void YCbCrToRGB(std::uint8_t y, std::uint8_t cb, std::uint8_t cr, std::uint8_t* r, std::uint8_t* g,
                std::uint8_t* b);

}  // namespace doriziveze::internal::imageutil
