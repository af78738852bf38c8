/*
 * Checks enlarging and rank reduction of bitmaps from the lookup tables upwards. The tables are
 * first compared bit by bit with the rule that defines them, then whole operations on random
 * bitmaps are compared with the per-pixel rule, and fixed small bitmaps pin down row ends and the
 * cascade. The last test matches error texts. Results are read pixel by pixel where pad bits may
 * differ, and as raw bytes where these are fixed too.
 */
#include "doriziveze/internal/jbig2/bitmap/scaling.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bitmap_reference.h"
#include "random_bitmap.h"

namespace doriziveze::internal::jbig2::bitmap {
namespace {

namespace ref = reference;

TEST(Scaling, TablesFollowTheirBitRules) {
  // Each input bit is doubled in place: 1010 0101 becomes 1100 1100 0011 0011.
  EXPECT_EQ(tabExpand2x[0xA5], 0xCC33);
  EXPECT_EQ(tabExpand4x[0x81], 0xF000000Fu);
  EXPECT_EQ(tabExpand8x[0x01], 0xFFu);
  EXPECT_EQ(tabExpand8x[0x80], 0xFF00000000000000u);
  const auto sub = makeSubsampleTab2x();
  EXPECT_EQ(sub[0xAA], 0xF0);
  EXPECT_EQ(sub[0x55], 0x0F);
  // Odd-numbered bits gather in the high half and even-numbered ones in the low half. Bits 7 and 6
  // of 0xC0 therefore go to bits 7 and 3, giving 0x88.
  EXPECT_EQ(sub[0xC0], 0x88);
  const int from[8] = {0, 2, 4, 6, 1, 3, 5, 7};  // output bit n takes input bit from[n]
  for (unsigned b = 0; b < 256; ++b) {
    // 64 is the width of the 8x entries; the narrower tables are checked only while n lies within
    // their own entries.
    for (unsigned n = 0; n < 64; ++n) {
      const bool bit = (b >> (n / 8)) & 1;
      EXPECT_EQ(((tabExpand8x[b] >> n) & 1) != 0, bit);
      if (n < 32) EXPECT_EQ(((tabExpand4x[b] >> n) & 1) != 0, static_cast<bool>((b >> (n / 4)) & 1));
      if (n < 16) EXPECT_EQ(((tabExpand2x[b] >> n) & 1) != 0, static_cast<bool>((b >> (n / 2)) & 1));
      if (n < 8) EXPECT_EQ(((sub[b] >> n) & 1) != 0, static_cast<bool>((b >> from[n]) & 1)) << b;
    }
  }
}

// The word and table forms against the pixel rules, on sources whose pad bits are random:
// they may reach the destination's pad bits, never its pixels.
TEST(Scaling, FastFormsFollowThePixelRulesWhateverThePadBits) {
  // The sizes fall on and around multiples of 8 and 32 pixels, where byte and word loops end, and
  // include a width that reduces to 0.
  std::mt19937_64 rng(29);
  for (auto [w, h] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {1, 2}, {7, 3}, {9, 5}, {31, 4}, {32, 2}, {33, 7}, {64, 2}, {65, 6}, {100, 9}, {131, 4}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto s = ref::Random(rng, w, h);
    const auto before = s->Data;
    for (int level = 1; level <= 4; ++level) {
      auto d = reduceRankBinary2(s.get(), level);
      ASSERT_TRUE(d);
      testing::ExpectRankReduced(*s, **d, level);
    }
    for (std::int64_t f : {2, 4, 8}) {
      auto e = expandBinaryReplicate(s.get(), f, f);
      ASSERT_TRUE(e);
      ASSERT_EQ((*e)->Width, w * f);
      // Rows are rounded up to whole bytes: 9 pixels at factor 2 are 18 pixels or 3 bytes, and 5
      // rows become 10, so 30 bytes.
      ASSERT_EQ((*e)->Data.size(), static_cast<std::size_t>((w * f + 7) / 8 * h * f));
      for (std::int64_t y = 0; y < (*e)->Height; ++y) {
        for (std::int64_t x = 0; x < (*e)->Width; ++x) ASSERT_EQ(ref::Get(**e, x, y), ref::Get(*s, x / f, y / f)) << f;
      }
    }
    // The general path never reads pad bits, so its pad bits stay clear.
    auto g = expandBinaryReplicate(s.get(), 3, 2);
    ASSERT_TRUE(g);
    auto clean = *(*g)->Copy();
    clean->SetPadBits(0);
    EXPECT_EQ((*g)->Data, clean->Data);
    EXPECT_EQ(s->Data, before);
  }
}

TEST(Scaling, RowEnds) {
  // 9 pixels by 2: 18 pixels in 3 bytes, the third holding source pixel 8 and the pad bits.
  auto nine = *NewWithData(9, 1, {0x00, 0x80});
  auto e = *expandBinaryPower2(nine.get(), 2);
  EXPECT_EQ(e->RowStride, 3);
  EXPECT_EQ(e->Data, (std::vector<std::uint8_t>{0x00, 0x00, 0xC0, 0x00, 0x00, 0xC0}));
  // A destination row of an even byte count gets its last byte too.
  auto full = *New(64, 2);
  ASSERT_TRUE(full->setAll());
  auto r = *reduceRankBinary2(full.get(), 4);
  EXPECT_EQ(r->Data, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  // One column has no pair to reduce, so the result has width 0 and is no error.
  auto thin = *New(1, 4);
  EXPECT_EQ((*reduceRankBinary2(thin.get(), 1))->Width, 0);
  auto five = *New(8, 5);
  // A level of 0 ends the cascade: one step takes height 5 to 2, and the second step below takes
  // it to 1.
  EXPECT_EQ((*reduceRankBinaryCascade(five.get(), {1, 0, 0, 0}))->Height, 2);
  EXPECT_EQ((*reduceRankBinaryCascade(five.get(), {1, 1, 0, 0}))->Height, 1);
}

TEST(Scaling, ArgumentErrors) {
  // Height 3 is chosen for the last case: the first reduction succeeds and leaves 1 row, so the
  // second level is the one that fails.
  auto s = *New(16, 3);
  using R = common::Result<BitmapPtr>;
  const struct {
    R got;
    std::vector<std::string> want;
  } cases[] = {
      {expandBinaryReplicate(nullptr, 2, 2), {"source not defined"}},
      {expandBinaryReplicate(s.get(), 0, 2), {"invalid scale factor: <= 0"}},
      {expandBinaryReplicate(s.get(), 2, -1), {"invalid scale factor: <= 0"}},
      {expandBinaryPower2(s.get(), 3), {"factor must be in {2,4,8} range"}},
      {expandReplicate(s.get(), 0), {"invalid factor - <= 0"}},
      {reduceRankBinary2(nullptr, 1), {"source bitmap not defined"}},
      {reduceRankBinary2(s.get(), 0), {"level must be in set {1,2,3,4}"}},
      {reduceRankBinaryCascade(s.get(), {}), {"there must be at least one and at most 4 levels"}},
      {reduceRankBinaryCascade(s.get(), {1, 1, 1, 1, 1}), {"there must be at least one and at most 4 levels"}},
      {reduceRankBinaryCascade(s.get(), {5}), {"level0 reduction", "level must be in set {1,2,3,4}"}},
      {reduceRankBinaryCascade(s.get(), {1, 1}), {"level1 reduction", "source height must be at least '2' - is: '1'"}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.want[0];
    // Each text need only occur somewhere in the message, so a cascade case can check both the
    // level that failed and the cause beneath it.
    for (const auto& w : c.want) EXPECT_NE(c.got.error().message().find(w), std::string::npos) << c.got.error().message();
  }
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::bitmap
