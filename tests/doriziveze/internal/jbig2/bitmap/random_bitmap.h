// Random bitmaps and a bounds-checked pixel read for the property tests of the encoder's
// bitmap operations.
#pragma once

#include <gtest/gtest.h>

#include <random>

#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace doriziveze::internal::jbig2::bitmap::testing {

// Each pixel set with the given chance in percent.
inline BitmapPtr RandomBitmap(std::int64_t w, std::int64_t h, std::mt19937& rng, unsigned density) {
  auto b = *New(w, h);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      if (rng() % 100 < density) {
        EXPECT_TRUE(b->SetPixel(x, y, 1));
      }
    }
  }
  return b;
}

// False outside the bitmap.
inline bool PixelAt(const Bitmap& b, std::int64_t x, std::int64_t y) {
  return x >= 0 && y >= 0 && x < b.Width && y < b.Height && b.GetPixel(x, y);
}

// d is s reduced by 2 at rank level: a pixel is set when at least level of its 2 x 2 source
// pixels are (a last odd row and column take no part).
inline void ExpectRankReduced(const Bitmap& s, const Bitmap& d, int level) {
  ASSERT_EQ(d.Width, s.Width / 2);
  ASSERT_EQ(d.Height, s.Height / 2);
  for (std::int64_t y = 0; y < d.Height; ++y) {
    for (std::int64_t x = 0; x < d.Width; ++x) {
      const int n = PixelAt(s, 2 * x, 2 * y) + PixelAt(s, 2 * x + 1, 2 * y) + PixelAt(s, 2 * x, 2 * y + 1) +
                    PixelAt(s, 2 * x + 1, 2 * y + 1);
      ASSERT_EQ(d.GetPixel(x, y), n >= level) << x << "," << y << " level " << level;
    }
  }
}

}  // namespace doriziveze::internal::jbig2::bitmap::testing
