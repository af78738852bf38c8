/*
 * Checks how images are reduced to gray and to black and white, how a threshold is picked from a
 * histogram, and how that histogram is counted. The images are one pixel high and filled by hand,
 * so an expected byte can be worked out from a single input pixel. The tests share no state and
 * may run in any order.
 */
#include "doriziveze/internal/imageutil/bilevel.h"

#include <gtest/gtest.h>

namespace doriziveze::internal::imageutil {
namespace {

// The width is the byte count, so pix holds one byte per pixel.
Image Gray(std::vector<std::uint8_t> pix) {
  Image img = Image::Make(ColorModel::kGray, static_cast<int>(pix.size()), 1);
  img.pix = std::move(pix);
  return img;
}

TEST(ImgToBinary, ThresholdsEveryModel) {
  Image g = Gray({0, 1, 255});
  EXPECT_EQ(ImgToBinary(g, 128).pix, (std::vector<std::uint8_t>{0, 0, 255}));

  Image bw = Gray({0, 255, 255, 0});
  Image same = ImgToBinary(bw, 255);
  EXPECT_EQ(same.pix, bw.pix);  // already black and white: untouched

  Image g16 = Image::Make(ColorModel::kGray16, 2, 1);
  // Samples are big-endian: 0x7FFF falls just below half and turns black, 0x8000 reaches 128 and
  // turns white.
  g16.pix = {0x7F, 0xFF, 0x80, 0x00};
  Image out16 = ImgToBinary(g16, 128);
  EXPECT_EQ(out16.model, ColorModel::kGray);
  EXPECT_EQ(out16.pix, (std::vector<std::uint8_t>{0, 255}));

  Image rgb = Image::Make(ColorModel::kRGBA, 3, 1);
  rgb.pix = {255, 0, 0, 255, 0, 255, 0, 255, 255, 255, 255, 255};
  // Weighted luma, rounded: 0.299 * 255 = 76 for red, 0.587 * 255 = 150 for green, so a threshold
  // of 128 splits them.
  EXPECT_EQ(ImgToGray(rgb).pix, (std::vector<std::uint8_t>{76, 150, 255}));
  EXPECT_EQ(ImgToBinary(rgb, 128).pix, (std::vector<std::uint8_t>{0, 255, 255}));

  EXPECT_EQ(ImgToBinary(Gray({7, 200}), 0).pix, (std::vector<std::uint8_t>{255, 255}));
  // The threshold itself counts as white: 255 passes at 255, 254 does not.
  EXPECT_EQ(ImgToBinary(Gray({254, 255, 3}), 255).pix, (std::vector<std::uint8_t>{0, 255, 0}));

  Image cmyk = Image::Make(ColorModel::kCMYK, 2, 1);
  cmyk.pix = {0, 0, 0, 0, 0, 0, 0, 255};
  EXPECT_EQ(ImgToGray(cmyk).pix, (std::vector<std::uint8_t>{255, 0}));
}

TEST(AutoThresholdTriangle, Table) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> counts;
    int want;
  };
  static const Case kCases[] = {
      {"all zero", {}, 2},
      {"only 255", {{255, 10}}, 253},
      {"only 0", {{0, 10}}, 2},
      {"two peaks", {{30, 100}, {220, 400}}, 218},
      {"single count", {{100, 1}}, 98},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Histogram h{};
    for (auto [v, n] : c.counts) h[static_cast<std::size_t>(v)] = n;
    Histogram before = h;
    EXPECT_EQ(AutoThresholdTriangle(h), c.want);
    // The caller's histogram must come back unchanged.
    EXPECT_EQ(h, before);
  }
}

TEST(GrayImageHistogram, CountsAndBlackWhiteTest) {
  Image g = Gray({0, 0, 255, 9});
  Histogram h = GrayImageHistogram(g);
  EXPECT_EQ(h[0], 2);
  EXPECT_EQ(h[255], 1);
  EXPECT_EQ(h[9], 1);
  EXPECT_FALSE(IsGrayImgBlackAndWhite(g));
  EXPECT_TRUE(IsGrayImgBlackAndWhite(Gray({0, 255})));
}

}  // namespace
}  // namespace doriziveze::internal::imageutil
