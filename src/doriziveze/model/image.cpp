/*
 * Turns an image's packed bytes into sample values and back, and reads the colour of single pixels
 * straight from those bytes. Unpacking first passes the size through the pixel count check, so a
 * huge declared size fails before any samples are built. The single pixel lookup skips that cap
 * and the unpacking: it computes an offset from the coordinates and tests it against the length of
 * Data before reading. All of them depend on Width, Height, ColorComponents and BitsPerComponent
 * matching the layout of Data.
 */
#include "doriziveze/model/image.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/sampling/sampling.h"

namespace doriziveze::model {

using common::Log;

Result<std::uint64_t> imagePixelCount(const Image& img, std::uint64_t maxPixels) {
  if (img.Width < 0 || img.Height < 0) {
    return Error(fmt::format("invalid image size {}x{}", img.Width, img.Height));
  }
  auto w = static_cast<std::uint64_t>(img.Width), h = static_cast<std::uint64_t>(img.Height);
  // Dividing instead of multiplying keeps the test from wrapping. With a cap of 100 and a width of
  // 30, 100 / 30 is 3, so height 3 passes (90 pixels) and height 4 fails.
  if (w != 0 && h > maxPixels / w) return common::LimitError("image pixels");
  if (w * h > maxPixels) return common::LimitError("image pixels");
  return w * h;
}

Result<std::vector<std::uint32_t>> Image::GetSamples(std::uint64_t maxPixels) const {
  auto pixels = imagePixelCount(*this, maxPixels);
  if (!pixels) return pixels.error();
  if (ColorComponents < 0) return Error(fmt::format("invalid image components {}", ColorComponents));
  std::uint64_t expected = *pixels * static_cast<std::uint64_t>(ColorComponents);  // < 2^64: pixels < 2^32
  // An unsupported depth gives an empty list, not an error.
  if (BitsPerComponent < 1 || BitsPerComponent > 32) return std::vector<std::uint32_t>{};
  int bits = static_cast<int>(BitsPerComponent);
  // Only the bytes the expected samples take are unpacked.
  std::uint64_t needBytes = (expected / 8) * static_cast<std::uint64_t>(bits) + static_cast<std::uint64_t>(bits);
  // needBytes counts whole groups of eight samples plus one spare group: 10 samples of 4 bits give
  // 1 * 4 + 4 = 8 bytes, though 5 would hold them. The surplus samples are cut off by the resize
  // below.
  auto n = static_cast<std::size_t>(std::min<std::uint64_t>(needBytes, Data.size()));
  auto samples = internal::sampling::ResampleBytes(Data.data(), n, bits);
  // Short data is not a failure: the caller gets the samples there are and must check the count
  // before indexing.
  if (samples.size() < expected) {
    Log.Debug("Error: Too few samples (got {}, expecting {})", samples.size(), expected);
  } else {
    samples.resize(static_cast<std::size_t>(expected));
  }
  return samples;
}

// Packs the samples at the current BitsPerComponent and replaces Data. The dimensions and
// component count stay as they were, so the caller keeps them in step.
void Image::SetSamples(const std::vector<std::uint32_t>& samples) {
  int bits = static_cast<int>(std::clamp<std::int64_t>(BitsPerComponent, 0, 32));
  auto packed = internal::sampling::ResampleUint32(samples, bits, 8);
  Data.assign(packed.begin(), packed.end());
}

namespace {

Error outOfRange(std::int64_t x, std::int64_t y) {
  return Error(fmt::format("image coordinates out of range ({}, {})", x, y));
}

// 8-bit gray of sample v at maxVal, through a two-entry decode array when there is one.
std::uint16_t grayLevel(std::uint32_t v, std::uint64_t maxVal, const std::vector<double>& decode) {
  if (decode.size() == 2) {
    // Decode [1 0] inverts: a 4-bit sample of 3 gives 1 - 3/15 = 0.8, hence 204, where the plain
    // scaling below gives 51.
    double f = decode[0] + static_cast<double>(v) / static_cast<double>(maxVal) * (decode[1] - decode[0]);
    if (!(f > 0)) return 0;  // NaN too
    if (f >= 1) return 255;
    return static_cast<std::uint16_t>(f * 255 + 0.5);
  }
  return static_cast<std::uint16_t>((static_cast<std::uint64_t>(v) * 255 / maxVal) % 256);
}

}  // namespace

Result<ImageColor> Image::ColorAt(std::int64_t x, std::int64_t y) const {
  // Negative values must go before the unsigned casts below, which would turn them into huge
  // indexes.
  if (x < 0 || y < 0 || Width < 0) return outOfRange(x, y);
  // The pixel index in 128 bits: byte offsets below are computed from it without overflow.
  unsigned __int128 i = static_cast<unsigned __int128>(x) +
                        static_cast<unsigned __int128>(y) * static_cast<unsigned __int128>(Width);
  const unsigned __int128 size = Data.size();
  const int bpc = BitsPerComponent > 64 ? 64 : static_cast<int>(BitsPerComponent);
  ImageColor c;
  if (ColorComponents == 1) {
    if (bpc <= 0) return Error(fmt::format("invalid bits per component ({})", BitsPerComponent));
    // Depths of 32 and up share one maximum, since shifting a 64-bit one by 64 is undefined.
    std::uint64_t maxVal = bpc >= 32 ? 0xFFFFFFFFull : (std::uint64_t{1} << bpc) - 1;
    if (bpc == 1 || bpc == 2 || bpc == 4) {
      int perByte = 8 / bpc;
      unsigned __int128 byte = i / static_cast<unsigned>(perByte);
      if (byte >= size) return outOfRange(x, y);
      int pos = static_cast<int>(i % static_cast<unsigned>(perByte));
      // The first pixel sits in the high bits. At 2 bits, pixel 5 is in byte 1 at position 1, so
      // the shift is 8 - 2 * 2 = 4.
      std::uint32_t v = (Data[static_cast<std::size_t>(byte)] >> (8 - bpc * (pos + 1))) & static_cast<std::uint32_t>(maxVal);
      c.v[0] = grayLevel(v, maxVal, decode);
      return c;
    }
    if (bpc == 16) {
      if (2 * i + 1 >= size) return outOfRange(x, y);
      auto at = static_cast<std::size_t>(2 * i);
      c.model = ImageColor::Model::Gray16;
      // High byte first; the decode array is not applied at this depth.
      c.v[0] = static_cast<std::uint16_t>(Data[at] << 8 | Data[at + 1]);
      return c;
    }
    if (i >= size) return outOfRange(x, y);
    c.v[0] = grayLevel(Data[static_cast<std::size_t>(i)], maxVal, decode);
    return c;
  }
  if (ColorComponents == 3) {
    if (bpc == 4) {
      unsigned __int128 n = 3 * i;
      // Three nibbles always span two bytes, so the second is the one to test. Pixel 1 starts at
      // nibble 3: the low half of byte 1, then both halves of byte 2.
      if (n / 2 + 1 >= size) return outOfRange(x, y);
      auto nibble = [&](unsigned __int128 k) -> std::uint16_t {
        std::uint8_t b = Data[static_cast<std::size_t>(k / 2)];
        return static_cast<std::uint16_t>(((k % 2 == 0) ? b >> 4 : b & 0x0F) * 255 / 15);
      };
      c.model = ImageColor::Model::RGBA;
      c.v = {nibble(n), nibble(n + 1), nibble(n + 2), 255};
      return c;
    }
    if (bpc == 16) {
      if (6 * i + 5 >= size) return outOfRange(x, y);
      auto at = static_cast<std::size_t>(6 * i);
      auto be = [this](std::size_t k) { return static_cast<std::uint16_t>(Data[k] << 8 | Data[k + 1]); };
      c.model = ImageColor::Model::RGBA64;
      std::uint16_t a = 65535;
      // Alpha is a separate 16-bit plane with one value per pixel; where it is missing or too
      // short the pixel stays opaque.
      if (static_cast<unsigned __int128>(alphaData.size()) > 2 * i + 1) {
        auto ai = static_cast<std::size_t>(2 * i);
        a = static_cast<std::uint16_t>(alphaData[ai] << 8 | alphaData[ai + 1]);
      }
      c.v = {be(at), be(at + 2), be(at + 4), a};
      return c;
    }
    if (3 * i + 2 >= size) return outOfRange(x, y);
    auto at = static_cast<std::size_t>(3 * i);
    std::uint16_t a = 255;
    if (static_cast<unsigned __int128>(alphaData.size()) > i) a = alphaData[static_cast<std::size_t>(i)];
    c.model = ImageColor::Model::RGBA;
    c.v = {Data[at], Data[at + 1], Data[at + 2], a};
    return c;
  }
  if (ColorComponents == 4) {
    if (4 * i + 3 >= size) return outOfRange(x, y);
    auto at = static_cast<std::size_t>(4 * i);
    c.model = ImageColor::Model::CMYK;
    // The four bytes pass through as stored, with neither decode nor alphaData applied.
    c.v = {Data[at], Data[at + 1], Data[at + 2], Data[at + 3]};
    return c;
  }
  Log.Debug("ERROR: unsupported image. {} components, {} bits per component", ColorComponents, BitsPerComponent);
  return Error("unsupported image colorspace");
}

}  // namespace doriziveze::model
