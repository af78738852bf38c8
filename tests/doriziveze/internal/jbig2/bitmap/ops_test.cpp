// Fills, inversion, combinations, borders, clipping, counting, comparison and search.
#include <gtest/gtest.h>

#include <random>

#include "bitmap_reference.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace doriziveze::internal::jbig2::bitmap {
namespace {

using Bytes = std::vector<std::uint8_t>;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer makes each case slower, so fewer are run. 300 still covers the widths 1 to 200
// used by the counting test.
constexpr int kOpCases = 300;
#else
// Border cases use a tenth of this, 200 here, which goes through their 70 widths more than twice.
constexpr int kOpCases = 2000;
#endif

TEST(Bitmap, InversionAndPolarity) {
  auto b = *New(12, 2);
  b->Data = {0x0F, 0x05, 0xF0, 0x0A};  // pad bits 0x05 and 0x0A
  // Inversion flips pixels and leaves pad bits alone: in 0x05 the high half holds pixels and turns
  // to F, the low half stays 5, giving 0xF5. A second call restores the bytes and the colour.
  b->InverseData();
  EXPECT_EQ(b->Data, (Bytes{0xF0, 0xF5, 0x0F, 0xFA}));
  EXPECT_EQ(b->Color, Chocolate);
  b->InverseData();
  EXPECT_EQ(b->Data, (Bytes{0x0F, 0x05, 0xF0, 0x0A}));
  EXPECT_EQ(b->Color, Vanilla);
  // The address is kept to show that asking for the other polarity converts the bitmap in place,
  // changing Color as well, and does not build a second buffer.
  const std::uint8_t* p = b->Data.data();
  EXPECT_EQ(b->GetChocolateData().data(), p);
  EXPECT_EQ(b->Color, Chocolate);
  // The data is chocolate already, so this call must not invert again; the next one inverts it
  // back.
  EXPECT_EQ(b->GetChocolateData(), (Bytes{0xF0, 0xF5, 0x0F, 0xFA}));
  EXPECT_EQ(b->GetVanillaData(), (Bytes{0x0F, 0x05, 0xF0, 0x0A}));
  // Filling and clearing spare the pad bits too, so 5 and A survive in the low halves.
  ASSERT_TRUE(b->setAll());
  EXPECT_EQ(b->Data, (Bytes{0xFF, 0xF5, 0xFF, 0xFA}));
  ASSERT_TRUE(b->clearAll());
  EXPECT_EQ(b->Data, (Bytes{0x00, 0x05, 0x00, 0x0A}));
}

TEST(Bitmap, AndAndXor) {
  std::mt19937_64 rng(3);
  auto b = reference::Random(rng, 16, 16);
  auto s = reference::Random(rng, 8, 8);
  auto d = *b->And(s.get());
  ASSERT_EQ(d->Width, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Where s does not reach, the pixel of b is kept rather than cleared.
      const bool want = (x < 8 && y < 8) ? reference::Get(*b, x, y) && reference::Get(*s, x, y) : reference::Get(*b, x, y);
      ASSERT_EQ(d->GetPixel(x, y), want) << x << "," << y;
    }
  EXPECT_EQ(b->And(nullptr).error().message(), "[JBIG2]Process: Bitmap.And Message: bitmap 's' is nil");

  auto b1 = reference::Random(rng, 20, 3);
  auto b2 = reference::Random(rng, 20, 3);
  auto x = *xor_(nullptr, b1, b2);
  // A row of 20 pixels takes 3 bytes, so i % 3 == 2 picks the last one, with 4 pixels and 4 pad
  // bits.
  for (std::size_t i = 0; i < x->Data.size(); ++i) {
    // Pixels XORed, the pad bits (low 4 bits of each row's last byte) those of b1.
    const std::uint8_t m = i % 3 == 2 ? 0xF0 : 0xFF;
    ASSERT_EQ(x->Data[i], static_cast<std::uint8_t>((b1->Data[i] ^ (b2->Data[i] & m))));
  }
  // The first operand may be the destination and is then returned itself. x was computed before
  // this, as b1 is overwritten here.
  auto into = *xor_(b1, b1, b2);
  EXPECT_EQ(into, b1);
  EXPECT_EQ(into->Data, x->Data);
  EXPECT_EQ(xor_(nullptr, nullptr, b2).error().message(), "[JBIG2]Process: bitmap.xor Message: 'b1' is nil");
  EXPECT_EQ(xor_(nullptr, b1, nullptr).error().message(), "[JBIG2]Process: bitmap.xor Message: 'b2' is nil");
  // The second operand may not be the destination.
  EXPECT_EQ(xor_(b2, b1, b2).error().message(), "[JBIG2]Process: bitmap.xor Message: 'd' == 'b2'");
}

TEST(Bitmap, Borders) {
  auto b = *New(3, 3);
  b->Color = Chocolate;
  // A border of 0 ignores the border value and still yields a separate bitmap.
  auto same = *b->AddBorder(0, 1);
  EXPECT_EQ(same->Data, b->Data);
  EXPECT_NE(same, b);
  // Two pixels on both sides make 3 + 4 = 7, and the colour is carried over.
  auto framed = *b->AddBorder(2, 1);
  EXPECT_EQ(framed->Width, 7);
  EXPECT_EQ(framed->Color, Chocolate);
  EXPECT_EQ(framed->String(), "\n1111111\n1111111\n1100011\n1100011\n1100011\n1111111\n1111111\n");
  EXPECT_EQ(b->AddBorder(-1, 0).error().message(),
            "[JBIG2]Process: AddBorder. Process: addBorderGeneral Message: negative border added");
  auto back = *framed->RemoveBorder(2);
  EXPECT_EQ(back->String(), "\n000\n000\n000\n");
  // Taking 2 from both sides of a width of 4 leaves 0, which is refused rather than returned as an
  // empty bitmap.
  EXPECT_EQ((*New(4, 10))->RemoveBorder(2).error().message(),
            "[JBIG2]Process: RemoveBorder. Process: removeBorderGeneral Message: width: 0 must be > 0");
  // The arguments run left, right, top, bottom, so a height of 3 loses 2 + 1 rows and nothing is
  // left.
  EXPECT_EQ((*New(10, 3))->RemoveBorderGeneral(1, 1, 2, 1).error().message(),
            "[JBIG2]Process: removeBorderGeneral Message: height: 0 must be > 0");
  EXPECT_EQ((*New(10, 3))->RemoveBorderGeneral(-1, 1, 2, 1).error().message(),
            "[JBIG2]Process: removeBorderGeneral Message: negative broder remove values");

  std::mt19937_64 rng(11);
  for (int c = 0; c < kOpCases / 10; ++c) {
    auto s = reference::Random(rng, 1 + c % 70, 1 + c % 4);
    // The four sides cycle with different periods, so uneven borders occur, including sides of 0
    // and left borders that move pixels across a byte.
    const std::int64_t l = c % 9, r = c % 5, t = c % 3, bt = c % 2;
    auto a = *s->AddBorderGeneral(l, r, t, bt, c % 2);
    for (std::int64_t y = 0; y < a->Height; ++y)
      for (std::int64_t x = 0; x < a->Width; ++x) {
        const bool in = reference::Inside(*s, x - l, y - t);
        // Inside the frame the source pixel must appear shifted by the left and top border;
        // elsewhere the border value must.
        ASSERT_EQ(reference::Get(*a, x, y), in ? reference::Get(*s, x - l, y - t) : c % 2 == 1);
      }
    auto back2 = *a->RemoveBorderGeneral(l, r, t, bt);
    // The random source may carry set pad bits. They are cleared before the bytes are compared
    // with those of the stripped bitmap.
    s->SetPadBits(0);
    ASSERT_EQ(back2->Data, s->Data);
  }
}

TEST(Bitmap, Clipping) {
  std::mt19937_64 rng(1);
  auto b = reference::Random(rng, 10, 10);
  b->Text = "page";
  // A box is given by two corners, the second exclusive, so the part of this one inside the bitmap
  // is 3 x 3.
  auto box = std::make_shared<Box>(Box{-5, -5, 3, 3});
  auto [c, in] = *b->ClipRectangle(box);
  EXPECT_EQ(*in, (Box{0, 0, 3, 3}));
  // The public call returns the clipped box and leaves the caller's box unchanged.
  EXPECT_EQ(*box, (Box{-5, -5, 3, 3}));
  EXPECT_EQ(c->Width, 3);
  EXPECT_EQ(c->Text, "page");
  EXPECT_EQ(c->Data, (*Extract(Box{0, 0, 3, 3}, *b))->Data);
  // The box begins at x = 10, just past the last column 9, so they touch without overlapping.
  EXPECT_EQ(b->ClipRectangle(std::make_shared<Box>(Box{10, 0, 12, 5})).error().message(),
            "[JBIG2]Process: ClipRectangle Message: box doesn't overlap b");
  EXPECT_EQ(b->ClipRectangle(nullptr).error().message(), "[JBIG2]Process: ClipRectangle Message: box is not defined");

  auto inPlace = std::make_shared<Box>(Box{7, 2, 20, 4});
  auto out = std::make_shared<Box>();
  // This variant cuts the caller's box in place, from 20 to the width of 10, and also copies the
  // outcome to the second argument when one is given.
  auto c2 = *b->clipRectangle(inPlace, out);
  EXPECT_EQ(*inPlace, (Box{7, 2, 10, 4}));
  EXPECT_EQ(*out, *inPlace);
  EXPECT_EQ(c2->Data, (*Extract(*inPlace, *b))->Data);
  // A box outside the bitmap is a success holding a null bitmap here, while ClipRectangle reports
  // an error, so callers must test the value as well.
  EXPECT_EQ(*b->clipRectangle(std::make_shared<Box>(Box{11, 0, 12, 1}), nullptr), nullptr);
  EXPECT_EQ(b->clipRectangle(nullptr, nullptr).error().message(), "[JBIG2]Process: clipRectangle Message: provided nil 'box'");

  auto cb = std::make_shared<Box>(Box{-2, -3, 5, 6});
  EXPECT_EQ(**ClipBoxToRectangle(cb, 4, 4), (Box{0, 0, 4, 4}));
  EXPECT_EQ(ClipBoxToRectangle(std::make_shared<Box>(Box{4, 0, 6, 2}), 4, 4).error().message(),
            "[JBIG2]Process: ClipBoxToRectangle Message: 'box' outside rectangle");
  EXPECT_EQ(ClipBoxToRectangle(nullptr, 4, 4).error().message(),
            "[JBIG2]Process: ClipBoxToRectangle Message: 'box' not defined");
}

TEST(Bitmap, CountingAndZero) {
  auto pad = *New(5, 2);
  // With a width of 5 the low 3 bits are padding, so 0x07 sets no pixel.
  pad->Data = {0x07, 0x07};
  EXPECT_TRUE(pad->Zero());
  EXPECT_EQ(pad->CountPixels(), 0);
  // Equals does see the pad bits: both bitmaps have no set pixel and still differ.
  EXPECT_FALSE(pad->Equals((*New(5, 2)).get()));
  auto ten = *New(10, 1);
  ten->Data = {0xFF, 0xFF};
  // Of the 16 set bits just 10 are pixels.
  EXPECT_EQ(ten->CountPixels(), 10);
  auto rows = *New(8, 2);
  // 3 pixels in each row make 6, and the threshold has to be exceeded, so 5 passes and 6 does not.
  rows->Data = {0xE0, 0x07};
  EXPECT_TRUE(rows->thresholdPixelSum(5));
  EXPECT_FALSE(rows->thresholdPixelSum(6));
  EXPECT_TRUE(*rows->ThresholdPixelSum(5, nullptr));
  auto tab = makePixelSumTab8();
  EXPECT_EQ(tab[0xFF], 8);
  EXPECT_EQ(tab8[0x0F], 4);
  EXPECT_FALSE(*rows->ThresholdPixelSum(6, &tab));
  // The buffer loses its second row while Height stays 2, so the scan must report the missing byte
  // at index 1 and not read past the end.
  rows->Data.resize(1);
  EXPECT_EQ(rows->ThresholdPixelSum(6, nullptr).error().message(),
            "[JBIG2]Process: Bitmap.ThresholdPixelSum Message: fullByte. Process: GetByte Message: index: 1 out of range");

  std::mt19937_64 rng(42);
  for (int c = 0; c < kOpCases; ++c) {
    const std::int64_t w = 1 + c % 200;
    auto b = reference::Random(rng, w, 1 + c % 5, c % 4 == 0 ? 1 : 30);
    // Clearing comes before the pad bits are set, so some cases have no pixels but full padding,
    // and Zero must still be true for them.
    if (c % 3 == 0) std::fill(b->Data.begin(), b->Data.end(), 0);
    if (c % 5 == 0) b->SetPadBits(1);
    const std::int64_t n = reference::Count(*b);
    ASSERT_EQ(b->CountPixels(), n) << c;
    ASSERT_EQ(b->Zero(), n == 0) << c;
    // Both sides of the limit are tried: n pixels exceed n - 1 but not n. For an empty bitmap this
    // tests -1 and 0.
    ASSERT_TRUE(b->thresholdPixelSum(n - 1));
    ASSERT_FALSE(b->thresholdPixelSum(n));
    // nextOnPixel from a random start agrees with a pixel walk.
    const std::int64_t xs = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(w));
    const std::int64_t ys = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(b->Height));
    // Stays at its default when nothing is found, so the point returned for a miss is compared as
    // well.
    OnPixel want;
    // The first row starts at xs; the rows after it start at column 0.
    for (std::int64_t y = ys, x = xs; y < b->Height && !want.Found; ++y, x = 0)
      for (; x < w; ++x)
        if (reference::Get(*b, x, y)) {
          want = OnPixel{PixelPoint{x, y}, true};
          break;
        }
    auto got = *b->nextOnPixel(xs, ys);
    ASSERT_EQ(got.Found, want.Found) << c;
    ASSERT_EQ(got.Point, want.Point) << c;
  }
}

TEST(Bitmap, NextOnPixelAndComparison) {
  auto b = *New(10, 3);
  ASSERT_TRUE(b->SetPixel(1, 0, 1));
  // The search goes forward and does not wrap, so the pixel at x = 1 is missed from x = 3. The
  // start itself is included, as the next check shows.
  auto from3 = *b->nextOnPixel(3, 0);
  EXPECT_FALSE(from3.Found);
  EXPECT_EQ(from3.Point, (PixelPoint{0, 0}));
  EXPECT_EQ((*b->nextOnPixel(1, 0)).Point, (PixelPoint{1, 0}));
  EXPECT_EQ((*b->nextOnPixel(0, 0)).Point, (PixelPoint{1, 0}));
  // Rows end at 2, so a start at row 3 is an error and not a miss.
  EXPECT_EQ(b->nextOnPixel(0, 3).error().message(),
            "[JBIG2]Process: nextOnPixel. Process: Bitmap.nextOnPixelLow Message: xStart and yStart out of range");
  // A sparse wide page: the only pixel far down is found.
  auto wide = *New(1000, 50);
  ASSERT_TRUE(wide->SetPixel(999, 49, 1));
  EXPECT_EQ((*wide->nextOnPixel(0, 0)).Point, (PixelPoint{999, 49}));

  auto c = *b->Copy();
  EXPECT_TRUE(b->SizesEqual(c.get()));
  EXPECT_TRUE(b->Equals(c.get()));
  EXPECT_TRUE(b->Equivalent(b.get()));
  EXPECT_TRUE(b->Equivalent(c.get()));
  EXPECT_FALSE(b->Equivalent((*New(10, 4)).get()));
  ASSERT_TRUE(c->SetPixel(5, 2, 1));
  EXPECT_FALSE(b->Equivalent(c.get()));  // under 9 pixels high: any difference fails
}

TEST(Bitmap, EquivalentStrokes) {
  // 90 x 90, bands of 10: a 1-pixel line of 30 differences passes, a 4-pixel bar does not.
  std::mt19937_64 rng(8);
  auto base = *New(90, 90);
  // A filled 70 x 70 square, so the flips below clear pixels inside it.
  ASSERT_TRUE(base->RasterOperation(10, 10, 70, 70, PixSet, nullptr, 0, 0));
  auto line = *base->Copy();
  // Both strokes lie in columns 40 to 49 and rows 30 to 59. The line leaves 10 differences in a 10
  // x 10 cell, the bar 40.
  ASSERT_TRUE(line->RasterOperation(44, 30, 1, 30, PixNotDst, nullptr, 0, 0));
  EXPECT_TRUE(base->Equivalent(line.get()));
  auto bar = *base->Copy();
  ASSERT_TRUE(bar->RasterOperation(42, 30, 4, 30, PixNotDst, nullptr, 0, 0));
  EXPECT_FALSE(base->Equivalent(bar.get()));
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::bitmap
