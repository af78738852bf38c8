/*
 * Checks the bitmap matchers against slow pixel-by-pixel models. Random pairs with fixed seeds are
 * scored over a grid of shifts, and the expected score or verdict is worked out from plain counts
 * made by sharedCount and uncoveredCounts. The correlation test gives three scorers the same
 * inputs, so they are also held to one another, and the Hausdorff test does the same for the exact
 * and the ranked verdict.
 */
#include "doriziveze/internal/jbig2/bitmap/matching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "random_bitmap.h"

#include "doriziveze/internal/jbig2/bitmap/morphology.h"

namespace doriziveze::internal::jbig2::bitmap {
namespace {

using testing::RandomBitmap;

using testing::PixelAt;

// Counts pixels set in both bitmaps once b is moved by (dx, dy): pixel (x, y) of a meets pixel (x
// - dx, y - dy) of b. Those coordinates often fall outside b, so the count relies on PixelAt
// reading such places as clear.
std::int64_t sharedCount(const Bitmap& a, const Bitmap& b, std::int64_t dx, std::int64_t dy) {
  std::int64_t n = 0;
  for (std::int64_t y = 0; y < a.Height; ++y) {
    for (std::int64_t x = 0; x < a.Width; ++x) n += (PixelAt(a, x, y) && PixelAt(b, x - dx, y - dy)) ? 1 : 0;
  }
  return n;
}

TEST(Matching, DisplacementRounding) {
  // Halves round away from zero: -0.5 gives -1 and -2.5 gives -3, where truncation would give 0
  // and -2.
  const std::pair<float, std::int64_t> cases[] = {{0.5f, 1}, {-0.5f, -1}, {1.49f, 1}, {-2.5f, -3}, {0.f, 0}};
  for (auto [d, want] : cases) EXPECT_EQ(roundDisplacement(d), want) << d;
}

TEST(Matching, CorrelationScoresAgreeWithPixelCounts) {
  std::mt19937 rng(9);
  const auto tab = makePixelSumTab8();
  for (int round = 0; round < 60; ++round) {
    const std::int64_t w1 = 1 + static_cast<std::int64_t>(rng() % 40), h1 = 1 + static_cast<std::int64_t>(rng() % 12);
    // The second size differs from the first by -2 to 2 and stays at least 1, which keeps the pair
    // within the limits of 2 passed to the scorers.
    const std::int64_t w2 = std::max<std::int64_t>(1, w1 + static_cast<std::int64_t>(rng() % 5) - 2);
    const std::int64_t h2 = std::max<std::int64_t>(1, h1 + static_cast<std::int64_t>(rng() % 5) - 2);
    auto a = RandomBitmap(w1, h1, rng, 50);
    auto b = RandomBitmap(w2, h2, rng, 50);
    // A random bitmap may have no set pixel, and the scorers refuse areas that are not positive.
    // With the area raised to 1 the shared count is still 0, so the expected score is 0.
    const std::int64_t a1 = std::max<std::int64_t>(1, a->CountPixels()), a2 = std::max<std::int64_t>(1, b->CountPixels());
    std::vector<std::int64_t> down(static_cast<std::size_t>(h1));
    std::int64_t below = 0;
    // Walks upwards and stores the total before adding the row itself, so down[y] holds the pixels
    // of a strictly below row y and the last row gets 0.
    for (std::int64_t y = h1 - 1; y >= 0; --y) {
      down[static_cast<std::size_t>(y)] = below;
      for (std::int64_t x = 0; x < w1; ++x) below += PixelAt(*a, x, y) ? 1 : 0;
    }
    // Shifts on both sides of 8 cross byte boundaries in either direction, and the large ones can
    // push a narrow bitmap wholly past the other.
    for (std::int64_t dx : {-12, -9, -8, -3, 0, 1, 7, 8, 9, 15}) {
      for (std::int64_t dy : {-2, 0, 1, 3}) {
        SCOPED_TRACE("round " + std::to_string(round) + " shift " + std::to_string(dx) + "," + std::to_string(dy));
        const auto fx = static_cast<float>(dx), fy = static_cast<float>(dy);
        const double c = static_cast<double>(sharedCount(*a, *b, dx, dy));
        // Squared overlap over the product of the areas: 6 shared pixels with areas 9 and 8 give
        // 36 / 72 = 0.5.
        const double want = c * c / (static_cast<double>(a1) * static_cast<double>(a2));
        auto s1 = CorrelationScore(a.get(), b.get(), a1, a2, fx, fy, 2, 2, &tab);
        auto s2 = CorrelationScoreSimple(a.get(), b.get(), a1, a2, fx, fy, 2, 2, &tab);
        ASSERT_TRUE(s1);
        ASSERT_TRUE(s2);
        EXPECT_DOUBLE_EQ(*s1, want);
        EXPECT_DOUBLE_EQ(*s2, want);
        for (float t : {0.1f, 0.5f, 0.9f}) {
          auto m = CorrelationScoreThresholded(a.get(), b.get(), a1, a2, fx, fy, 2, 2, &tab, &down, t);
          ASSERT_TRUE(m);
          // Solves c * c / (a1 * a2) >= t for the smallest whole c. With t = 0.5 and areas 9 and 8
          // the root is 6, so 6 shared pixels pass and 5 fail.
          const auto thr = static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(t) * static_cast<double>(a1) * static_cast<double>(a2))));
          EXPECT_EQ(*m, static_cast<std::int64_t>(c) >= thr);
        }
      }
    }
  }
  auto a = RandomBitmap(10, 4, rng, 50);
  auto far = RandomBitmap(13, 4, rng, 50);
  // The widths differ by 3, above the limit of 2, which yields a score of 0 and not an error.
  EXPECT_EQ(*CorrelationScore(a.get(), far.get(), 5, 5, 0, 0, 2, 2, &tab), 0.0);
  std::vector<std::int64_t> down(4);
  struct Bad {
    common::Status s;
    std::string want;
  };
  // A negative area must fail in all three scorers, each with its own wording.
  auto e1 = CorrelationScore(a.get(), a.get(), -1, 5, 0, 0, 2, 2, &tab);
  auto e2 = CorrelationScoreSimple(a.get(), a.get(), -1, 5, 0, 0, 2, 2, &tab);
  auto e3 = CorrelationScoreThresholded(a.get(), a.get(), -1, 5, 0, 0, 2, 2, &tab, &down, 0.5f);
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);
  ASSERT_FALSE(e3);
  EXPECT_NE(e1.error().message().find("areas must be greater than 0"), std::string::npos);
  EXPECT_NE(e2.error().message().find("provided areas must be > 0"), std::string::npos);
  EXPECT_NE(e3.error().message().find("correlationScoreThresholded - areas must be > 0"), std::string::npos);
}

// The two halves of the Hausdorff tests pixel by pixel: what of p1 the moved p4 leaves
// uncovered, then p3 moved over it with p2's cover taken off p3's extent at the origin.
std::pair<std::int64_t, std::int64_t> uncoveredCounts(const Bitmap& p1, const Bitmap& p2, const Bitmap& p3,
                                                      const Bitmap& p4, std::int64_t dx, std::int64_t dy) {
  std::int64_t first = 0, second = 0;
  for (std::int64_t y = 0; y < p1.Height; ++y) {
    for (std::int64_t x = 0; x < p1.Width; ++x) {
      const bool t1 = PixelAt(p1, x, y) && !PixelAt(p4, x - dx, y - dy);
      first += t1 ? 1 : 0;
      // Inside the extent of the moved p3 its pixel replaces the remainder of the first half;
      // outside it that remainder t1 carries over into the second count.
      const bool inP3 = x - dx >= 0 && y - dy >= 0 && x - dx < p3.Width && y - dy < p3.Height;
      bool v = inP3 ? PixelAt(p3, x - dx, y - dy) : t1;
      // The cover of p2 is taken at unshifted coordinates, unlike p3 and p4, and cut to the size
      // of p3.
      if (x < p3.Width && y < p3.Height && PixelAt(p2, x, y)) v = false;
      second += v ? 1 : 0;
    }
  }
  return {first, second};
}

TEST(Matching, HausdorffTestsAgreeWithPixelChecks) {
  std::mt19937 rng(21);
  const auto tab = makePixelSumTab8();
  const auto sel = SelCreateBrick(2, 2, 1, 1, SelHit);
  for (int round = 0; round < 80; ++round) {
    const std::int64_t w = 4 + static_cast<std::int64_t>(rng() % 20), h = 4 + static_cast<std::int64_t>(rng() % 10);
    auto p1 = RandomBitmap(w, h, rng, 35);
    auto p3 = *p1->Copy();
    // A few pixels flipped, so some pairs match and some do not.
    for (unsigned k = 0; k < rng() % 4; ++k) {
      const auto x = static_cast<std::int64_t>(rng() % static_cast<unsigned>(w)), y = static_cast<std::int64_t>(rng() % static_cast<unsigned>(h));
      ASSERT_TRUE(p3->SetPixel(x, y, p3->GetPixel(x, y) ? 0 : 1));
    }
    auto p2 = *dilate(nullptr, p1.get(), sel);
    auto p4 = *dilate(nullptr, p3.get(), sel);
    // The areas are those of the undilated bitmaps, since the ranked tolerance is a share of the
    // original pixels.
    const std::int64_t a1 = p1->CountPixels(), a3 = p3->CountPixels();
    for (std::int64_t dx : {-1, 0, 1}) {
      for (std::int64_t dy : {0, 1}) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto [first, second] = uncoveredCounts(*p1, *p2, *p3, *p4, dx, dy);
        auto haus = HausTest(p1.get(), p2.get(), p3.get(), p4.get(), static_cast<float>(dx), static_cast<float>(dy), 2, 2);
        ASSERT_TRUE(haus);
        // The exact test tolerates nothing: one uncovered pixel in either half makes it false.
        EXPECT_EQ(*haus, first == 0 && second == 0);
        for (float rank : {1.0f, 0.97f, 0.8f}) {
          auto r = RankHausTest(p1.get(), p2.get(), p3.get(), p4.get(), static_cast<float>(dx), static_cast<float>(dy), 2,
                                2, a1, a3, rank, &tab);
          ASSERT_TRUE(r);
          // The pixels allowed to stay uncovered, rounded to nearest. With a1 = 50 and rank 0.8
          // that is 10.5 cut to 10; rank 1 gives 0, which makes the ranked test equal to the exact
          // one.
          const auto t1 = static_cast<std::int64_t>(static_cast<float>(a1) * (1.0f - rank) + 0.5f);
          const auto t3 = static_cast<std::int64_t>(static_cast<float>(a3) * (1.0f - rank) + 0.5f);
          EXPECT_EQ(*r, first <= t1 && second <= t3) << "rank " << rank;
        }
      }
    }
  }
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::bitmap
