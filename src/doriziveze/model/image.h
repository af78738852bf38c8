// Image: the engine's in-memory raster, the decoded samples of an image with their geometry.
// Samples run on bit after bit, most significant bit first, with no byte alignment between
// rows. The colour spaces read it through GetSamples and ColorAt and write it with SetSamples.
// Thread safety: a value; it must not be changed while another caller reads it.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <vector>

#include "doriziveze/common/byte_view.h"
#include "doriziveze/common/limits.h"
#include "doriziveze/core/jbig2_image.h"
#include "doriziveze/core/pdf_object.h"
#include "doriziveze/internal/imageutil/image.h"
#include "doriziveze/model/errors.h"

namespace doriziveze::model {

// The colour of one pixel as ColorAt reads it: an 8- or 16-bit gray level, 8- or 16-bit
// RGBA, or 8-bit CMYK.
struct ImageColor {
  enum class Model : std::uint8_t { Gray, Gray16, RGBA, RGBA64, CMYK };
  Model model = Model::Gray;
  // Gray: v[0]; RGBA: r, g, b, a; CMYK: c, m, y, k.
  std::array<std::uint16_t, 4> v{};
};

using core::JBIG2Image;

// Maps one 8-bit alpha value.
using AlphaMapFunc = std::function<std::uint8_t(std::uint8_t)>;

class Image {
 public:
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::int64_t BitsPerComponent = 0;
  int ColorComponents = 0;
  common::Bytes Data;
  // One byte per pixel for 8-bit images, two (big-endian) for 16-bit ones.
  common::Bytes alphaData;
  bool hasAlpha = false;
  // Two numbers per component; empty when the image has none.
  std::vector<double> decode;

  // Every complete sample of Data, cut to Width x Height x ColorComponents. Fails when the
  // size is negative or the pixel count passes maxPixels.
  [[nodiscard]] Result<std::vector<std::uint32_t>> GetSamples(
      std::uint64_t maxPixels = common::Limits::Default().maxImagePixels) const;
  // Packs the samples at BitsPerComponent bits into a new Data; nothing else changes.
  void SetSamples(const std::vector<std::uint32_t>& samples);
  // The colour of pixel (x, y); pixel index x + y x Width, so an x beyond the row reads the
  // next row. Every byte it reads lies inside the data, else "image coordinates out of range".
  [[nodiscard]] Result<ImageColor> ColorAt(std::int64_t x, std::int64_t y) const;

  // Changes the depth to target bits (1 to 32) in place, each row starting on a byte. To more
  // bits a sample is scaled to the full range (1 bit: 0 and 255 at 8 bits); to fewer bits it
  // keeps its top bits. Data with fewer samples than the geometry asks fails (no guessed
  // pixels), as does a size beyond maxPixels; nothing changes on failure.
  [[nodiscard]] Status Resample(std::int64_t targetBitsPerComponent,
                                std::uint64_t maxPixels = common::Limits::Default().maxImagePixels);
  // The image as a raster of its colour model (8- or 16-bit gray, RGBA or RGBA64, CMYK);
  // "unsupported colors" for another component count. A pixel ColorAt cannot read stays zero.
  [[nodiscard]] Result<::doriziveze::internal::imageutil::Image> ToRasterImage(
      std::uint64_t maxPixels = common::Limits::Default().maxImagePixels) const;
  // Turns the image into a 1-bit gray image in place (bit 1 white), through an automatic
  // threshold when the gray levels are not only black and white.
  [[nodiscard]] Status ConvertToBinary(std::uint64_t maxPixels = common::Limits::Default().maxImagePixels);
  // The bi-level image the JBIG2 encoder takes, at an automatic threshold.
  [[nodiscard]] Result<JBIG2Image> ToJBIG2Image() const;
  // Replaces every byte of alphaData by mapFunc of it.
  void AlphaMap(const AlphaMapFunc& mapFunc);
  // Width, Height, ColorComponents and BitsPerComponent as integers: the parameters a filter
  // takes before it encodes the image.
  std::shared_ptr<core::PdfObjectDictionary> GetParamsDict() const;
};

// The bits the geometry takes (Width x Height x ColorComponents x BitsPerComponent): fails on a
// negative size or component count, a pixel count beyond maxPixels, or a depth beyond 32.
[[nodiscard]] Result<std::uint64_t> imageDataBits(const Image& img, std::uint64_t maxPixels);

// Width x Height, checked: a negative size or a product beyond maxPixels fails.
[[nodiscard]] Result<std::uint64_t> imagePixelCount(const Image& img, std::uint64_t maxPixels);

// Sample i of packed data at `bits` bits (1 to 32). REQUIRES: the sample lies in the data.
inline std::uint32_t sampleAt(const std::uint8_t* d, std::uint64_t i, int bits) {
  if (bits == 8) return d[i];
  if (bits == 16) return static_cast<std::uint32_t>(d[2 * i] << 8 | d[2 * i + 1]);
  std::uint64_t bit = i * static_cast<std::uint64_t>(bits);
  std::uint64_t byte = bit / 8;
  int skip = static_cast<int>(bit % 8);
  int need = skip + bits;  // at most 39 bits, five bytes
  std::uint64_t acc = 0;
  for (int k = 0; k < (need + 7) / 8; ++k) acc = acc << 8 | d[byte + static_cast<std::uint64_t>(k)];
  int total = (need + 7) / 8 * 8;
  acc >>= total - need;
  return static_cast<std::uint32_t>(acc & ((std::uint64_t{1} << bits) - 1));
}

// Packs samples of `bits` bits one after another; the last byte is padded with zero bits.
class sampleWriter {
 public:
  sampleWriter(int bits, std::size_t expected) : bits_(bits) {
    out_.reserve(static_cast<std::size_t>((static_cast<std::uint64_t>(expected) * static_cast<unsigned>(bits) + 7) / 8));
  }
  void put(std::uint32_t v) {
    if (bits_ == 8) {
      out_.push_back(static_cast<std::uint8_t>(v));
      return;
    }
    for (int b = bits_ - 1; b >= 0; --b) {
      acc_ = static_cast<std::uint8_t>(static_cast<std::uint32_t>(acc_) << 1 | ((v >> b) & 1));
      if (++n_ == 8) {
        out_.push_back(acc_);
        acc_ = 0;
        n_ = 0;
      }
    }
  }
  common::Bytes finish() {
    if (n_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - n_)));
    n_ = 0;
    acc_ = 0;
    return std::move(out_);
  }

 private:
  int bits_;
  common::Bytes out_;
  std::uint8_t acc_ = 0;
  int n_ = 0;
};

}  // namespace doriziveze::model
