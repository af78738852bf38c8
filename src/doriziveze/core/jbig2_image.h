// The bi-level image the JBIG2 filter's encoder takes, its settings and their check, and the
// conversion of any raster image to one (gray, then black and white at a threshold).
// Thread safety: plain values and stateless functions.
#pragma once

#include <cstdint>
#include <vector>

#include "doriziveze/core/errors.h"
#include "doriziveze/internal/imageutil/image.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace doriziveze::core {

// 0 generic-region coding (the only one the filter writes); 1 symbol correlation, 2 symbol
// rank Hausdorff.
using JBIG2CompressionType = int;
inline constexpr JBIG2CompressionType JB2Generic = 0;
inline constexpr JBIG2CompressionType JB2SymbolCorrelation = 1;
inline constexpr JBIG2CompressionType JB2SymbolRankHaus = 2;

struct JBIG2EncoderSettings {
  // A whole JBIG2 file (any number of pages) instead of the one-page form of PDF streams.
  bool FileMode = false;
  JBIG2CompressionType Compression = JB2Generic;
  // Typical prediction: a row equal to the row above costs one decision.
  bool DuplicatedLinesRemoval = false;
  // Only Validate looks at these.
  std::uint8_t DefaultPixelValue = 0;
  std::int64_t ResolutionX = 0;
  std::int64_t ResolutionY = 0;
  double Threshold = 0;

  // The first failing check, as a JBIG2 error of process "validateEncoder".
  [[nodiscard]] Status Validate() const;
};

struct JBIG2Image {
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  // One bit per pixel, most significant first, 1 = black.
  std::vector<std::uint8_t> Data;
  // Rows of (Width + 7) / 8 whole bytes; false: rows follow one another bit by bit.
  bool HasPadding = false;

  [[nodiscard]] Result<internal::jbig2::bitmap::BitmapPtr> toBitmap() const;
  // 8-bit gray: black (0) where a bit is set, white (255) elsewhere.
  [[nodiscard]] Result<internal::imageutil::Image> ToGoImage() const;
};

// bwThreshold -1 chooses the threshold from the image's histogram; otherwise it lies in
// [0, 1] and gray values below 255 * bwThreshold become black. img may be absent.
[[nodiscard]] Result<JBIG2Image> GoImageToJBIG2(const internal::imageutil::Image* img, double bwThreshold);
// Every pixel of value 0 becomes a set bit; rows padded to whole bytes.
JBIG2Image bwToJBIG2Image(const internal::imageutil::Image& img);

}  // namespace doriziveze::core
