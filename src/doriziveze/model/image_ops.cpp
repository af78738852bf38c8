// The image operations beyond sample access: depth changes, rasters, bi-level conversion.
#include <fmt/format.h>

#include <climits>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/internal/imageutil/bilevel.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/sampling/sampling.h"
#include "doriziveze/model/image.h"

namespace doriziveze::model {

using common::Log;
namespace imageutil = ::doriziveze::internal::imageutil;

// The depth may be 0 here, giving 0 bits, so a caller that needs at least one bit per sample must
// check that itself, as Resample does.
Result<std::uint64_t> imageDataBits(const Image& img, std::uint64_t maxPixels) {
  auto pixels = imagePixelCount(img, maxPixels);
  if (!pixels) return pixels.error();
  if (img.ColorComponents < 0) return Error(fmt::format("invalid image components {}", img.ColorComponents));
  if (img.BitsPerComponent < 0 || img.BitsPerComponent > 32) {
    return Error(fmt::format("invalid bits per component ({})", img.BitsPerComponent));
  }
  // The product is taken in 128 bits because a 64-bit pixel count times components times depth can
  // pass 64 bits. A 10 x 10 image of 3 components at 8 bits gives 100 x 3 x 8 = 2400.
  unsigned __int128 bits = static_cast<unsigned __int128>(*pixels) * static_cast<unsigned>(img.ColorComponents) *
                           static_cast<std::uint64_t>(img.BitsPerComponent);
  // The cap of 2^62 leaves room for a caller to add a few bits, such as the 7 used to round up to
  // bytes, without wrapping.
  if (bits > (std::uint64_t{1} << 62)) return common::LimitError("image pixels");
  return static_cast<std::uint64_t>(bits);
}

Status Image::Resample(std::int64_t targetBitsPerComponent, std::uint64_t maxPixels) {
  // An equal depth returns before any check, so Data keeps its layout and the geometry is not
  // validated.
  if (targetBitsPerComponent == BitsPerComponent) return {};
  if (targetBitsPerComponent < 1 || targetBitsPerComponent > 32) {
    return Error(fmt::format("invalid target bits per component ({})", targetBitsPerComponent));
  }
  if (BitsPerComponent < 1 || BitsPerComponent > 32) {
    return Error(fmt::format("invalid bits per component ({})", BitsPerComponent));
  }
  // This must come before the products below: with a depth of at least 1, a total of at most 2^62
  // bits means rowLen x Height cannot overflow.
  auto size = imageDataBits(*this, maxPixels);
  if (!size) return size.error();
  auto samples = GetSamples(maxPixels);
  if (!samples) return samples.error();
  const auto rowLen = static_cast<std::uint64_t>(Width) * static_cast<std::uint64_t>(ColorComponents);
  const std::uint64_t expected = rowLen * static_cast<std::uint64_t>(Height);
  // GetSamples returns only the complete samples present, so short data shows up as a smaller
  // count. Without this test the row iterators below would run past the end.
  if (samples->size() < expected) {
    return Error(fmt::format("image data too short to resample (got {} samples, expecting {})", samples->size(), expected));
  }
  const int from = static_cast<int>(BitsPerComponent), to = static_cast<int>(targetBitsPerComponent);
  // The shifts are done in 64 bits because a depth of 32 would overflow a 32-bit shift. From 4 to
  // 8 bits, fromMax is 15 and toMax 255, so 9 becomes 9 x 255 / 15 = 153; back from 8 to 4 bits,
  // 153 >> 4 is 9 again.
  const std::uint64_t fromMax = (std::uint64_t{1} << from) - 1, toMax = (std::uint64_t{1} << to) - 1;
  for (auto& v : *samples) {
    // Scaling up keeps white white: the top of the old range maps to the top of the new one.
    v = to > from ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) * toMax / fromMax) : v >> (from - to);
  }
  common::Bytes out;
  out.reserve(static_cast<std::size_t>((rowLen * static_cast<std::uint64_t>(to) + 7) / 8 * static_cast<std::uint64_t>(Height)));
  std::vector<std::uint32_t> row;
  // Rows are packed one at a time so that each starts on a byte: 3 samples of 4 bits are 12 bits
  // and take 2 bytes.
  for (std::uint64_t y = 0; y < static_cast<std::uint64_t>(Height); ++y) {
    auto begin = samples->begin() + static_cast<std::ptrdiff_t>(y * rowLen);
    row.assign(begin, begin + static_cast<std::ptrdiff_t>(rowLen));
    for (auto b : ::doriziveze::internal::sampling::ResampleUint32(row, to, 8)) out.push_back(static_cast<std::uint8_t>(b));
  }
  // Data and the depth change together, after the last step that can return an error, so they keep
  // describing each other.
  Data = std::move(out);
  BitsPerComponent = targetBitsPerComponent;
  return {};
}

namespace {

// Writes one pixel in the byte layout of the raster's model, with 16-bit values high byte first.
// The caller keeps x and y inside the raster and passes a colour of the matching model.
void putColor(imageutil::Image& raster, int x, int y, const ImageColor& c) {
  std::uint8_t* p = raster.PixAt(x, y);
  switch (raster.model) {
    case imageutil::ColorModel::kGray: p[0] = static_cast<std::uint8_t>(c.v[0]); break;
    case imageutil::ColorModel::kGray16:
      p[0] = static_cast<std::uint8_t>(c.v[0] >> 8);
      p[1] = static_cast<std::uint8_t>(c.v[0]);
      break;
    // Adding 127 before dividing by 255 rounds to the nearest value: 255 at alpha 128 gives (32640
    // + 127) / 255 = 128.
    case imageutil::ColorModel::kRGBA:
      // The raster holds premultiplied colour; ColorAt gives it straight.
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((c.v[static_cast<std::size_t>(k)] * c.v[3] + 127) / 255);
      p[3] = static_cast<std::uint8_t>(c.v[3]);
      break;
    case imageutil::ColorModel::kRGBA64:
      for (std::size_t k = 0; k < 4; ++k) {
        // The largest case, 65535 x 65535 + 32767, still fits in 32 unsigned bits. Alpha itself is
        // stored unscaled.
        std::uint32_t v = k < 3 ? (static_cast<std::uint32_t>(c.v[k]) * c.v[3] + 32767) / 65535 : c.v[3];
        p[2 * k] = static_cast<std::uint8_t>(v >> 8);
        p[2 * k + 1] = static_cast<std::uint8_t>(v);
      }
      break;
    case imageutil::ColorModel::kCMYK:
      for (std::size_t k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(c.v[k]);
      break;
    // ToRasterImage never asks for this model, so there is nothing to write.
    case imageutil::ColorModel::kYCbCr: break;
  }
}

}  // namespace

Result<imageutil::Image> Image::ToRasterImage(std::uint64_t maxPixels) const {
  Log.Trace("Converting image to a raster image");
  imageutil::ColorModel model;
  switch (ColorComponents) {
    // Only a depth of exactly 16 selects a 16-bit raster; other depths go to the 8-bit model.
    case 1: model = BitsPerComponent == 16 ? imageutil::ColorModel::kGray16 : imageutil::ColorModel::kGray; break;
    case 3: model = BitsPerComponent == 16 ? imageutil::ColorModel::kRGBA64 : imageutil::ColorModel::kRGBA; break;
    case 4: model = imageutil::ColorModel::kCMYK; break;
    default:
      Log.Debug("Unsupported number of colors components per sample: {}", ColorComponents);
      return Error("unsupported colors");
  }
  auto pixels = imagePixelCount(*this, maxPixels);
  if (!pixels) return pixels.error();
  // The pixel limit alone does not bound each side: 3,000,000,000 x 1 could pass a generous limit
  // and still not fit the int the raster takes. Negative sizes have already failed above.
  if (Width > INT_MAX || Height > INT_MAX) return common::LimitError("image pixels");
  auto raster = imageutil::Image::Make(model, static_cast<int>(Width), static_cast<int>(Height));
  for (int y = 0; y < raster.height; ++y) {
    for (int x = 0; x < raster.width; ++x) {
      auto c = ColorAt(x, y);
      // One unreadable pixel does not fail the conversion; it is logged and the loop goes on, so
      // damaged data can still give a partial picture.
      if (!c) {
        Log.Debug("ERROR: {}. Image details: {} components, {} bits per component, {}x{} dimensions, {} data length",
                  c.error().message(), ColorComponents, BitsPerComponent, Width, Height, Data.size());
        continue;
      }
      putColor(raster, x, y, *c);
    }
  }
  return raster;
}

// Works through a raster, a gray copy and a bitmap, and assigns the members only once all of these
// have succeeded, so an error leaves the image as it was. An image that is already 1-bit gray
// returns at once with Data untouched.
Status Image::ConvertToBinary(std::uint64_t maxPixels) {
  if (ColorComponents == 1 && BitsPerComponent == 1) return {};
  auto raster = ToRasterImage(maxPixels);
  if (!raster) return raster.error();
  auto gray = imageutil::ImgToGray(*raster);
  if (!imageutil::IsGrayImgBlackAndWhite(gray)) {
    // The threshold comes from the histogram of the gray copy but is applied to the raster,
    // replacing that copy.
    auto threshold = imageutil::AutoThresholdTriangle(imageutil::GrayImageHistogram(gray));
    gray = imageutil::ImgToBinary(*raster, threshold);
  }
  auto bm = ::doriziveze::internal::jbig2::bitmap::New(Width, Height);
  if (!bm) return bm.error();
  for (int y = 0; y < gray.height && y < Height; ++y) {
    for (int x = 0; x < gray.width && x < Width; ++x) {
      // Only nonzero levels are set, which makes white bit 1; black relies on the new bitmap
      // starting at 0.
      if (gray.PixAt(x, y)[0] == 0) continue;
      auto st = (*bm)->SetPixel(x, y, 1);
      if (!st) return st.error();
    }
  }
  // Samples in Data run on without byte alignment between rows, hence the unpadded form: 3 rows of
  // 10 pixels need 30 bits, so 4 bytes, where padded rows would take 6.
  auto data = (*bm)->GetUnpaddedData();
  if (!data) return data.error();
  Data = std::move(*data);
  BitsPerComponent = 1;
  ColorComponents = 1;
  return {};
}

Result<JBIG2Image> Image::ToJBIG2Image() const {
  auto raster = ToRasterImage();
  if (!raster) return raster.error();
  // The -1 stands in place of a fixed threshold and asks for the automatic one. The raster is made
  // under the default pixel limit.
  return core::GoImageToJBIG2(&*raster, -1);
}

void Image::AlphaMap(const AlphaMapFunc& mapFunc) {
  // With no alpha data mapFunc is never called, so an empty function does no harm then; otherwise
  // calling it throws std::bad_function_call.
  for (auto& b : alphaData) b = mapFunc(b);
}

// Builds a new dictionary from the current values, so one taken before Resample or ConvertToBinary
// does not follow the change.
std::shared_ptr<core::PdfObjectDictionary> Image::GetParamsDict() const {
  auto d = core::MakeDict();
  d->Set("Width", core::MakeInteger(Width));
  d->Set("Height", core::MakeInteger(Height));
  d->Set("ColorComponents", core::MakeInteger(ColorComponents));
  d->Set("BitsPerComponent", core::MakeInteger(BitsPerComponent));
  return d;
}

}  // namespace doriziveze::model
