/*
 * Turns raster images into the bi-level form the JBIG2 encoder takes, and back into gray. An image
 * is reduced to black and white at a threshold, packed into bits with black as 1, and later opened
 * as a bitmap for encoding or for display. The settings check stands apart from this path and
 * reports the first value it refuses.
 */
#include "doriziveze/core/jbig2_image.h"

#include <cmath>

#include "doriziveze/internal/imageutil/bilevel.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::core {

namespace jerr = internal::jbig2::errors;
namespace jbm = internal::jbig2::bitmap;
using internal::imageutil::Image;

// Both ends of the threshold range are allowed. Compression is tested last, and any type other
// than the generic one is refused here, before a page reaches the document.
Status JBIG2EncoderSettings::Validate() const {
  constexpr const char* kProcess = "validateEncoder";
  if (Threshold < 0 || Threshold > 1) {
    return jerr::Errorf(kProcess, "provided threshold value: '{}' must be in range [0.0, 1.0]", Threshold);
  }
  if (ResolutionX < 0) {
    return jerr::Errorf(kProcess, "provided x resolution: '{}' must be positive or zero value", ResolutionX);
  }
  if (ResolutionY < 0) {
    return jerr::Errorf(kProcess, "provided y resolution: '{}' must be positive or zero value", ResolutionY);
  }
  if (DefaultPixelValue != 0 && DefaultPixelValue != 1) {
    return jerr::Errorf(kProcess, "default pixel value: '{}' must be a value for the bit: {{0,1}}",
                        DefaultPixelValue);
  }
  if (Compression != JB2Generic) return jerr::Error(kProcess, "provided compression is not implemented yet");
  return {};
}

Result<jbm::BitmapPtr> JBIG2Image::toBitmap() const {
  constexpr const char* kProcess = "JBIG2Image.toBitmap";
  if (Data.empty()) return jerr::Error(kProcess, "image data not defined");
  if (Width == 0 || Height == 0) return jerr::Error(kProcess, "image height or width not defined");
  // The flag decides where each row starts. At a width of 10, padded rows take 2 bytes each, so
  // the second starts at bit 16; unpadded, it starts at bit 10. A wrong flag would shear the
  // picture.
  auto bm = HasPadding ? jbm::NewWithData(Width, Height, Data) : jbm::NewWithUnpaddedData(Width, Height, Data);
  if (!bm) return jerr::Wrap(bm.error(), kProcess, "");
  return bm;
}

Result<Image> JBIG2Image::ToGoImage() const {
  auto bm = toBitmap();
  if (!bm) return jerr::Wrap(bm.error(), "JBIG2Image.ToGoImage", "");
  // ToImage shows set bits white.
  (*bm)->InverseData();
  return (*bm)->ToImage();
}

Result<JBIG2Image> GoImageToJBIG2(const Image* img, double bwThreshold) {
  constexpr const char* kProcess = "GoImageToJBIG2";
  if (img == nullptr) return jerr::Error(kProcess, "image 'i' not defined");
  std::uint8_t th = 0;
  Image gray;
  const Image* src = img;
  // The value -1 is a marker and has to be tested before the range, which would refuse it. The
  // gray copy is kept outside the branch because src points to it until the last line.
  if (bwThreshold == -1) {
    gray = internal::imageutil::ImgToGray(*img);
    th = internal::imageutil::AutoThresholdTriangle(internal::imageutil::GrayImageHistogram(gray));
    src = &gray;
  } else if (bwThreshold >= 0 && bwThreshold <= 1) {
    // Rounds down to a whole gray level: 0.5 gives 127.5 and so 127, while 1 gives 255.
    th = static_cast<std::uint8_t>(std::floor(255 * bwThreshold));
  } else {
    return jerr::Error(kProcess, "provided threshold is not in a range {0.0, 1.0}");
  }
  return bwToJBIG2Image(internal::imageutil::ImgToBinary(*src, th));
}

JBIG2Image bwToJBIG2Image(const Image& img) {
  JBIG2Image out;
  out.Width = img.width;
  out.Height = img.height;
  out.HasPadding = true;
  // Whole bytes per row, rounded up: a width of 10 gives 17 / 8 = 2.
  const auto stride = static_cast<std::size_t>((img.width + 7) / 8);
  out.Data.assign(stride * static_cast<std::size_t>(img.height < 0 ? 0 : img.height), 0);
  const std::size_t px = Image::PixelSize(img.model);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) + static_cast<std::size_t>(x)) * px;
      // The first byte of a pixel decides its colour. Pixels past the end of a short buffer are
      // skipped and stay 0, which is white.
      if (i < img.pix.size() && img.pix[i] == 0) {
        // The leftmost pixel is the highest bit. For x = 10 this is byte 1 of the row with mask
        // 0x80 >> 2 = 0x20.
        out.Data[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) / 8] |=
            static_cast<std::uint8_t>(0x80u >> (x & 7));
      }
    }
  }
  return out;
}

}  // namespace doriziveze::core
