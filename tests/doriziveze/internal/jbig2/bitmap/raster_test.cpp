// The raster operations, Blit and Extract against the per-pixel model, and their edge cases.
#include <gtest/gtest.h>

#include <random>

#include "bitmap_reference.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace doriziveze::internal::jbig2::bitmap {
namespace {

using Bytes = std::vector<std::uint8_t>;

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer slows each case, so fewer run. 600 is still enough to pair each of the 16
// operators with each alignment class, because c % 3 and c % 16 repeat together only every 48
// cases.
constexpr int kRasterCases = 600;
#else
constexpr int kRasterCases = 4000;
#endif

// Both bounds are inclusive and lo must not exceed hi; lo equal to hi is allowed and gives that
// one value.
std::int64_t pick(std::mt19937_64& rng, std::int64_t lo, std::int64_t hi) {
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
}

// The seed is fixed, so a reported case number can be run again. The engine's output is set by the
// standard but the distribution's is not, so another standard library may draw other cases.
TEST(RasterOperation, MatchesThePerPixelModel) {
  std::mt19937_64 rng(20240101);
  for (int c = 0; c < kRasterCases; ++c) {
    const std::int64_t dwid = pick(rng, 1, 200), dhgt = pick(rng, 1, 6);
    const std::int64_t swid = pick(rng, 1, 200), shgt = pick(rng, 1, 6);
    auto d = reference::Random(rng, dwid, dhgt);
    auto s = reference::Random(rng, swid, shgt);
    // Three alignment classes: both on byte starts, the same phase, different phases.
    std::int64_t dx = pick(rng, -40, dwid + 8), sx = pick(rng, -40, swid + 8);
    switch (c % 3) {
      case 0: dx &= ~7; sx &= ~7; break;
      // The low three bits of dx replace those of sx, which gives both the same bit phase. In
      // two's complement this holds for negative starts too: dx = -3 has low bits 5, so sx = 10
      // becomes 8 | 5 = 13.
      case 1: sx = (sx & ~7) | (dx & 7); break;
      default: break;
    }
    const std::int64_t dy = pick(rng, -3, dhgt), sy = pick(rng, -3, shgt);
    // Width can be negative and height zero, and sizes can exceed both bitmaps, so empty and
    // clipped rectangles are drawn as well.
    const std::int64_t dw = pick(rng, -2, 230), dh = pick(rng, 0, 8);
    const int op = static_cast<int>(c % 16);
    // 37 shares no factor with 3 or 16, so the self-copy cases move through the operators and
    // alignment classes instead of staying on one pairing.
    const bool self = c % 37 == 0;
    Bitmap* src = self ? d.get() : s.get();
    // The copy has to be taken before the operation changes d. In a self case the model reads from
    // this copy too, so source and destination are the same bitmap on both sides.
    Bitmap want = *d;
    reference::Raster(want, dx, dy, dw, dh, op, self ? &want : src, sx, sy);
    ASSERT_TRUE(rasterOperation(d.get(), dx, dy, dw, dh, static_cast<RasterOperator>(op), src, sx, sy));
    // The whole buffer is compared, so a changed bit outside the target rectangle fails as well.
    ASSERT_EQ(d->Data, want.Data) << "case " << c << " op " << op << " d " << dwid << "x" << dhgt << " at " << dx << ","
                                  << dy << " " << dw << "x" << dh << " s " << swid << " at " << sx << "," << sy;
  }
}

TEST(Blit, MatchesThePerPixelModel) {
  std::mt19937_64 rng(99);
  for (int c = 0; c < kRasterCases; ++c) {
    const std::int64_t dwid = pick(rng, 1, 200), dhgt = pick(rng, 1, 6);
    auto d = reference::Random(rng, dwid, dhgt);
    auto s = reference::Random(rng, pick(rng, 1, 120), pick(rng, 1, 6));
    // The source is at most 120 x 6, so x down to -130 and y down to -7 also place it wholly left
    // of or above the destination.
    const std::int64_t x = pick(rng, -130, dwid + 4), y = pick(rng, -7, dhgt + 1);
    const auto op = static_cast<CombinationOperator>(c % 8);  // 6 and 7 act as REPLACE
    Bitmap want = *d;
    reference::BlitRef(*s, want, x, y, op);
    ASSERT_TRUE(Blit(*s, *d, x, y, op));
    ASSERT_EQ(d->Data, want.Data) << "case " << c << " op " << op << " x " << x << " y " << y;
  }
  // Onto itself, overlapping.
  auto b = reference::Random(rng, 50, 4);
  // The model gets one bitmap as both source and destination, just as Blit does below.
  Bitmap want = *b;
  reference::BlitRef(want, want, 3, 1, CmbOpXor);
  ASSERT_TRUE(Blit(*b, *b, 3, 1, CmbOpXor));
  EXPECT_EQ(b->Data, want.Data);
}

TEST(Extract, MatchesThePerPixelModel) {
  std::mt19937_64 rng(5);
  for (int c = 0; c < kRasterCases / 4; ++c) {
    auto s = reference::Random(rng, pick(rng, 1, 200), pick(rng, 1, 5));
    Box roi;
    roi.MinX = pick(rng, 0, s->Width);
    // Drawing the maximum from the minimum upwards keeps the box inside the source and never
    // inverted, but lets it be empty.
    roi.MaxX = pick(rng, roi.MinX, s->Width);
    roi.MinY = pick(rng, 0, s->Height);
    roi.MaxY = pick(rng, roi.MinY, s->Height);
    auto e = *Extract(roi, *s);
    ASSERT_EQ(e->Width, roi.Dx());
    ASSERT_EQ(e->Height, roi.Dy());
    // The first star unwraps the result and the second copies the bitmap out of its pointer. Put
    // then writes only real pixels, so the expected pad bits stay 0.
    Bitmap want = **New(roi.Dx(), roi.Dy());
    for (std::int64_t y = 0; y < want.Height; ++y)
      for (std::int64_t x = 0; x < want.Width; ++x) reference::Put(want, x, y, reference::Get(*s, roi.MinX + x, roi.MinY + y));
    ASSERT_EQ(e->Data, want.Data) << c;  // pad bits 0
  }
}

TEST(RasterOperation, EdgeCases) {
  auto d = *New(16, 1);
  auto s = *New(16, 1);
  // PixDst keeps the destination and needs no source, so a null one is accepted; PixSrc below
  // reads the source and must report it.
  EXPECT_TRUE(d->RasterOperation(0, 0, 16, 1, PixDst, nullptr, 0, 0));
  EXPECT_EQ(d->RasterOperation(0, 0, 16, 1, PixSrc, nullptr, 0, 0).error().message(),
            "[JBIG2]Process: rasterOperation Message: nil 'src' bitmap");
  EXPECT_EQ(rasterOperation(nullptr, 0, 0, 1, 1, PixSet, nullptr, 0, 0).error().message(),
            "[JBIG2]Process: rasterOperation Message: nil 'dest' Bitmap");
  // Columns 3 and 4 are the bits 0x10 and 0x08 of the first byte, together 0x18. The inversion
  // after it turns 0x18, 0x00 into 0xE7, 0xFF.
  ASSERT_TRUE(d->RasterOperation(3, 0, 2, 1, PixSet, nullptr, 0, 0));
  EXPECT_EQ(d->Data, (Bytes{0x18, 0}));
  ASSERT_TRUE(d->RasterOperation(0, 0, 16, 1, PixNotDst, nullptr, 0, 0));
  EXPECT_EQ(d->Data, (Bytes{0xE7, 0xFF}));

  // Nothing left after clipping: success, even for an invalid operator.
  EXPECT_TRUE(d->RasterOperation(16, 0, 4, 1, static_cast<RasterOperator>(16), s.get(), 0, 0));
  EXPECT_TRUE(d->RasterOperation(0, 0, 4, 1, static_cast<RasterOperator>(16), s.get(), 16, 0));
  // Start plus size would overflow 64 bits here, so clipping has to cope with the extremes and
  // still find nothing to do.
  EXPECT_TRUE(d->RasterOperation(INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, PixSrc, s.get(), INT64_MIN, 0));
  // INT64_MIN + INT64_MAX is -1, so this rectangle ends left of column 0.
  EXPECT_TRUE(d->RasterOperation(INT64_MIN, 0, INT64_MAX, 1, PixSet, nullptr, 0, 0));
  struct Bad {
    std::int64_t dx, sx;
    const char* text;
  };
  // The two starts select the routine, and the error text names it: 0 and 8 both lie on byte
  // starts, 3 and 3 share a phase, 3 and 4 do not.
  const Bad bad[] = {
      {0, 8, "[JBIG2]Process: rasterOperation. Process: rasterOpLow. Process: rasterOpByteAlignedLow Message: invalid raster operator"},
      {3, 3, "[JBIG2]Process: rasterOperation. Process: rasterOpLow. Process: rasterOpVAlignedLow Message: invalid raster operator"},
      {3, 4, "[JBIG2]Process: rasterOperation. Process: rasterOpLow. Process: rasterOpGeneralLow Message: raster operation not permitted"},
  };
  // An operator that is refused must leave the destination as it was.
  const Bytes before = d->Data;
  for (const Bad& b : bad) {
    EXPECT_EQ(d->RasterOperation(b.dx, 0, 4, 1, static_cast<RasterOperator>(16), s.get(), b.sx, 0).error().message(), b.text);
  }
  EXPECT_EQ(d->Data, before);

  // Clipping moves the other start: dest (-3, 0) gets source columns 3 on.
  auto src = *New(16, 1);
  src->Data = {0x1F, 0xC0};  // columns 3 to 9
  auto dst = *New(16, 1);
  // Three columns fall off the left, leaving destination columns 0 to 6 fed by source columns 3 to
  // 9. All seven are set, which gives 0xFE.
  ASSERT_TRUE(dst->RasterOperation(-3, 0, 10, 1, PixSrc, src.get(), 0, 0));
  EXPECT_EQ(dst->Data, (Bytes{0xFE, 0}));
  auto dst2 = *New(16, 1);
  src->Data = {0xFF, 0x00};
  // Source columns -2 and -1 do not exist, so the destination start moves from 4 to 6 and the
  // width drops from 10 to 8.
  ASSERT_TRUE(dst2->RasterOperation(4, 0, 10, 1, PixSrc, src.get(), -2, 0));
  EXPECT_EQ(dst2->Data, (Bytes{0x03, 0xFC}));  // columns 6 to 13
}

TEST(Blit, EdgeCases) {
  auto full = *New(8, 1);
  full->SetDefaultPixel();
  auto d = *New(16, 1);
  // Eight set pixels from column 3 cover columns 3 to 10, crossing the byte boundary: 0x1F, then
  // 0xE0.
  ASSERT_TRUE(Blit(*full, *d, 3, 0, CmbOpOr));
  EXPECT_EQ(d->Data, (Bytes{0x1F, 0xE0}));
  // REPLACE combines only the placed pixels: columns 0-2 and 11-15 stay set.
  d->SetDefaultPixel();
  auto clear = *New(8, 1);
  ASSERT_TRUE(Blit(*clear, *d, 3, 0, CmbOpReplace));
  EXPECT_EQ(d->Data, (Bytes{0xE0, 0x1F}));
  d->SetDefaultPixel();
  ASSERT_TRUE(Blit(*clear, *d, 3, 0, CmbOpAnd));
  EXPECT_EQ(d->Data, (Bytes{0xE0, 0x1F}));
  // XNOR of clear on clear sets the covered pixels only; NOT inverts the source.
  auto z = *New(16, 1);
  ASSERT_TRUE(Blit(*clear, *z, 0, 0, CmbOpXNor));
  EXPECT_EQ(z->Data, (Bytes{0xFF, 0}));
  auto n = *New(16, 1);
  n->SetDefaultPixel();
  auto pattern = *New(8, 1);
  pattern->Data = {0xA5};
  // 0xA5 inverted is 0x5A. Placed at column 4 its halves go to different bytes, and the set pixels
  // around them remain: 0xF5, 0xAF.
  ASSERT_TRUE(Blit(*pattern, *n, 4, 0, CmbOpNot));
  EXPECT_EQ(n->Data, (Bytes{0xF5, 0xAF}));
  // Source pad bits never reach the destination.
  auto five = *New(5, 1);
  five->Data = {0xFF};
  auto e = *New(16, 1);
  ASSERT_TRUE(Blit(*five, *e, 8, 0, CmbOpOr));
  EXPECT_EQ(e->Data, (Bytes{0, 0xF8}));
  // Far outside: nothing, no error.
  EXPECT_TRUE(Blit(*five, *e, std::int64_t{0xFFFFFFFF}, 0, CmbOpOr));
  EXPECT_TRUE(Blit(*five, *e, INT64_MAX, INT64_MAX, CmbOpReplace));
  EXPECT_TRUE(Blit(*five, *e, INT64_MIN, INT64_MIN, CmbOpReplace));
  EXPECT_EQ(e->Data, (Bytes{0, 0xF8}));
}

TEST(Extract, EdgeCases) {
  auto s = *New(24, 1);
  s->Data = {0xA5, 0x12, 0x34};
  EXPECT_EQ((*Extract(Box{0, 0, 8, 1}, *s))->Data, Bytes{0xA5});
  // Columns 3 to 7 of 0xA5 are 00101; moved to the start of the byte and padded with zeros they
  // read 0x28.
  EXPECT_EQ((*Extract(Box{3, 0, 8, 1}, *s))->Data, Bytes{0x28});
  EXPECT_EQ((*Extract(Box{8, 0, 24, 1}, *s))->Data, (Bytes{0x12, 0x34}));
  // A box of no width gives an empty bitmap, not an error. Boxes that pass the right, left or
  // bottom edge below are refused, not clipped.
  auto empty = *Extract(Box{3, 0, 3, 1}, *s);
  EXPECT_EQ(empty->Width, 0);
  EXPECT_TRUE(empty->Data.empty());
  EXPECT_FALSE(Extract(Box{20, 0, 25, 1}, *s));
  EXPECT_FALSE(Extract(Box{-1, 0, 2, 1}, *s));
  EXPECT_FALSE(Extract(Box{0, 0, 2, 2}, *s));
}

TEST(CombinationOperator, TextsAndBytes) {
  EXPECT_STREQ(String(CmbOpXNor), "XNOR");
  EXPECT_STREQ(String(static_cast<CombinationOperator>(7)), "");
  // NOT ignores the first operand and inverts the second: 0x3C becomes 0xC3. Value 6 returns the
  // second operand unchanged, as REPLACE does.
  EXPECT_EQ(combineBytes(0xF0, 0x3C, CmbOpNot), 0xC3);
  EXPECT_EQ(combineBytes(0xF0, 0x3C, static_cast<CombinationOperator>(6)), 0x3C);
  auto a = *New(10, 2);
  a->Data = {1, 2, 3, 4};
  auto x = *combineBitmap(*a, *a, CmbOpXor);
  EXPECT_EQ(x->Data, Bytes(4, 0));
  auto shortData = *New(10, 2);
  shortData->Data = {0xFF};
  // The second bitmap holds one byte where the first has four. Only that byte is combined, 1 |
  // 0xFF, and the rest keep the first bitmap's values.
  EXPECT_EQ((*combineBitmap(*a, *shortData, CmbOpOr))->Data, (Bytes{0xFF, 2, 3, 4}));
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::bitmap
