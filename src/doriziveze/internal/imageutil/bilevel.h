// Gray and black-and-white conversion of raster images, with the triangle method for choosing
// a threshold from a histogram. A black-and-white image is an 8-bit gray image of 0 and 255.
// Thread safety: stateless functions; every result is a new image or the input itself.
#pragma once

#include <array>
#include <cstdint>

#include "doriziveze/internal/imageutil/image.h"

namespace doriziveze::internal::imageutil {

using Histogram = std::array<int, 256>;

// An 8-bit gray image is returned as it is; any other becomes a new one by the gray model.
Image ImgToGray(const Image& img);
// Values below threshold become 0 (black), the others 255; an 8-bit gray image that is already
// black and white comes back unchanged.
Image ImgToBinary(const Image& img, std::uint8_t threshold);
// REQUIRES: img.model == ColorModel::kGray.
Histogram GrayImageHistogram(const Image& img);
// REQUIRES: img.model == ColorModel::kGray.
bool IsGrayImgBlackAndWhite(const Image& img);
std::uint8_t AutoThresholdTriangle(const Histogram& histogram);

}  // namespace doriziveze::internal::imageutil
