#include "doriziveze/internal/jbig2/bitmap/morphology.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "random_bitmap.h"

#include "doriziveze/internal/jbig2/bitmap/scaling.h"

namespace doriziveze::internal::jbig2::bitmap {
namespace {

using testing::RandomBitmap;

using testing::PixelAt;

// Per-pixel dilation and erosion by a hSize x vSize brick centred at the integer halves;
// outside pixels are clear.
BitmapPtr refBrick(const Bitmap& s, std::int64_t hs, std::int64_t vs, bool dilation) {
  auto d = *New(s.Width, s.Height);
  for (std::int64_t y = 0; y < s.Height; ++y) {
    for (std::int64_t x = 0; x < s.Width; ++x) {
      bool v = !dilation;
      for (std::int64_t i = 0; i < vs; ++i) {
        for (std::int64_t j = 0; j < hs; ++j) {
          const std::int64_t ox = j - hs / 2, oy = i - vs / 2;
          if (dilation) {
            v = v || PixelAt(s, x - ox, y - oy);
          } else {
            v = v && PixelAt(s, x + ox, y + oy);
          }
        }
      }
      if (v) {
        EXPECT_TRUE(d->SetPixel(x, y, 1));
      }
    }
  }
  return d;
}

TEST(Morphology, BricksAgreeWithPixelRules) {
  std::mt19937 rng(13);
  for (auto [hs, vs] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {2, 1}, {1, 6}, {3, 3}, {2, 2}, {6, 2}}) {
    for (unsigned density : {20u, 70u}) {
      SCOPED_TRACE(std::to_string(hs) + "x" + std::to_string(vs) + " density " + std::to_string(density));
      auto s = RandomBitmap(37, 19, rng, density);
      auto dil = refBrick(*s, hs, vs, true);
      auto ero = refBrick(*s, hs, vs, false);
      EXPECT_EQ((*dilateBrick(nullptr, s.get(), hs, vs))->Data, dil->Data);
      EXPECT_EQ((*erodeBrick(nullptr, s.get(), hs, vs))->Data, ero->Data);
      EXPECT_EQ((*closeBrick(nullptr, s.get(), hs, vs))->Data, refBrick(*dil, hs, vs, false)->Data);
      EXPECT_EQ((*openBrick(nullptr, s.get(), hs, vs))->Data, refBrick(*ero, hs, vs, true)->Data);
      // The general element gives the same, also in place.
      const auto sel = SelCreateBrick(vs, hs, vs / 2, hs / 2, SelHit);
      auto same = *s->Copy();
      EXPECT_EQ((*dilate(same, same.get(), sel))->Data, dil->Data);
    }
  }
  auto s = RandomBitmap(8, 8, rng, 50);
  EXPECT_FALSE(dilateBrick(nullptr, s.get(), 0, 2));
  EXPECT_FALSE(closeSafeBrick(nullptr, s.get(), 2, 0));
  // The safe closing keeps what the plain one loses at the edges.
  auto edge = *New(16, 8);
  ASSERT_TRUE(edge->SetPixel(0, 3, 1));
  ASSERT_TRUE(edge->SetPixel(0, 5, 1));
  EXPECT_TRUE((*closeSafeBrick(nullptr, edge.get(), 1, 4))->GetPixel(0, 4));
}

TEST(Morphology, CentroidsAndTables) {
  const auto tab = makePixelCentroidTab8();
  EXPECT_EQ(tab[0x80], 0);
  EXPECT_EQ(tab[0x01], 7);
  EXPECT_EQ(tab[0xFF], 28);
  std::mt19937 rng(4);
  std::vector<BitmapPtr> bms = {RandomBitmap(13, 7, rng, 40), RandomBitmap(30, 2, rng, 10), *New(4, 6)};
  auto pts = Centroids(bms);
  ASSERT_TRUE(pts);
  for (std::size_t i = 0; i < bms.size(); ++i) {
    double sx = 0, sy = 0, n = 0;
    for (std::int64_t y = 0; y < bms[i]->Height; ++y) {
      for (std::int64_t x = 0; x < bms[i]->Width; ++x) {
        if (!bms[i]->GetPixel(x, y)) continue;
        sx += static_cast<double>(x);
        sy += static_cast<double>(y);
        n += 1;
      }
    }
    const auto p = pts->All()[i];
    if (n == 0) {
      EXPECT_FLOAT_EQ(p.X, 2.0f);
      EXPECT_FLOAT_EQ(p.Y, 3.0f);
    } else {
      EXPECT_NEAR(p.X, sx / n, 1e-4);
      EXPECT_NEAR(p.Y, sy / n, 1e-4);
    }
  }
  // Two adjacent pixels with the 6-pixel border: (6.5, 6).
  auto two = *New(2, 1);
  two->Data[0] = 0xC0;
  auto bordered = *two->AddBorder(6, 0);
  const auto c = centroid(*bordered, tab, makePixelSumTab8());
  EXPECT_FLOAT_EQ(c.X, 6.5f);
  EXPECT_FLOAT_EQ(c.Y, 6.0f);
}

TEST(Scaling, ReductionAndReplicationFollowTheirPixelRules) {
  std::mt19937 rng(17);
  for (auto [w, h] : std::vector<std::pair<std::int64_t, std::int64_t>>{{64, 2}, {9, 5}, {33, 12}, {1, 4}}) {
    auto s = RandomBitmap(w, h, rng, 50);
    for (int level = 1; level <= 4; ++level) {
      auto d = reduceRankBinary2(s.get(), level);
      ASSERT_TRUE(d);
      ASSERT_EQ((*d)->Width, w / 2);
      ASSERT_EQ((*d)->Height, h / 2);
      for (std::int64_t y = 0; y < h / 2; ++y) {
        for (std::int64_t x = 0; x < w / 2; ++x) {
          const int n = PixelAt(*s, 2 * x, 2 * y) + PixelAt(*s, 2 * x + 1, 2 * y) + PixelAt(*s, 2 * x, 2 * y + 1) + PixelAt(*s, 2 * x + 1, 2 * y + 1);
          EXPECT_EQ((*d)->GetPixel(x, y), n >= level) << x << "," << y << " level " << level;
        }
      }
    }
    for (auto [fx, fy] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {2, 1}, {3, 3}, {4, 4}}) {
      auto e = expandBinaryReplicate(s.get(), fx, fy);
      ASSERT_TRUE(e);
      ASSERT_EQ((*e)->Width, w * fx);
      for (std::int64_t y = 0; y < (*e)->Height; ++y) {
        for (std::int64_t x = 0; x < (*e)->Width; ++x) EXPECT_EQ((*e)->GetPixel(x, y), PixelAt(*s, x / fx, y / fy));
      }
    }
  }
  auto s = RandomBitmap(16, 3, rng, 50);
  struct Bad {
    std::vector<int> levels;
    std::string want;
  };
  const Bad bad[] = {
      {{}, "there must be at least one and at most 4 levels"},
      {{1, 1, 1, 1, 1}, "there must be at least one and at most 4 levels"},
      {{5}, "level0 reduction"},
      {{1, 1}, "source height must be at least '2' - is: '1'"},
  };
  for (const auto& b : bad) {
    auto r = reduceRankBinaryCascade(s.get(), b.levels);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(b.want), std::string::npos) << r.error().message();
  }
  EXPECT_EQ((*reduceRankBinaryCascade(s.get(), {2, 0, 3}))->Width, 8);
  EXPECT_EQ((*reduceRankBinaryCascade(s.get(), {0}))->Width, 16);
  EXPECT_FALSE(expandBinaryReplicate(s.get(), 0, 2));
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::bitmap
