/*
 * Pins the bitmap's memory layout and its byte-level operations with small hand-computed examples.
 * Rows are padded to whole bytes with the leftmost pixel in the highest bit, and much of the file
 * deals with the pad bits at the end of a row: when they are kept, cleared, set or left out. Other
 * cases cover size limits, ownership of the data buffer, out-of-range indexes and bitmaps whose
 * public fields no longer match their data. Random bitmaps from the reference header feed the
 * packed round trip.
 */
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

#include <gtest/gtest.h>

#include <random>

#include "bitmap_reference.h"

namespace doriziveze::internal::jbig2::bitmap {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Bitmap, NewAndLimits) {
  auto b = *New(10, 3);
  EXPECT_EQ(b->RowStride, 2);
  EXPECT_EQ(b->Data, Bytes(6, 0));
  EXPECT_EQ(b->Color, Vanilla);
  EXPECT_TRUE(common::Is(New(1 << 20, 1 << 20).error(), common::ErrLimitExceeded));
  // The pixel product is 0 here, yet the height alone must be refused.
  EXPECT_TRUE(common::Is(New(0, std::int64_t{1} << 40).error(), common::ErrLimitExceeded));
  // 2^62 * 4 is 2^64, which wraps to 0 in 64 bits, so the check cannot rest on the plain product.
  EXPECT_TRUE(common::Is(New(std::int64_t{1} << 62, 4).error(), common::ErrLimitExceeded));
  // A negative size is an error too, but of another kind than an exceeded limit.
  EXPECT_FALSE(common::Is(New(-1, 3).error(), common::ErrLimitExceeded));
  EXPECT_FALSE(New(3, -1));
  common::Limits tight;
  tight.maxImagePixels = 64;
  EXPECT_TRUE(New(8, 8, tight));
  EXPECT_FALSE(New(1, 9, tight));  // nine padded rows of 8
  EXPECT_TRUE(common::Is(NewWithData(1 << 20, 1 << 20, Bytes{}).error(), common::ErrLimitExceeded));
  EXPECT_TRUE(common::Is(NewWithUnpaddedData(1 << 20, 1 << 20, Bytes{}).error(), common::ErrLimitExceeded));
  EXPECT_TRUE(common::Is((*New(4, 4))->AddBorder(std::int64_t{1} << 40, 1).error(), common::ErrLimitExceeded));
  // Adding this border to the width or height of 4 would overflow, so the sum has to be checked
  // before it is used.
  EXPECT_TRUE(common::Is((*New(4, 4))->AddBorderGeneral(INT64_MAX, 1, 0, 0, 0).error(), common::ErrLimitExceeded));
}

TEST(Bitmap, NewWithDataKeepsTheBytes) {
  Bytes five = {1, 2, 3, 4, 5};
  // Taken before the move, to show that the bitmap adopts this very buffer. Five bytes are one
  // more than the 2 * 2 needed, and the extra byte is kept.
  const std::uint8_t* p = five.data();
  auto b = *NewWithData(10, 2, std::move(five));
  EXPECT_EQ(b->Data.size(), 5u);
  EXPECT_EQ(b->Data.data(), p);  // no copy
  EXPECT_EQ(NewWithData(10, 3, Bytes(5)).error().message(),
            "[JBIG2]Process: NewWithData Message: invalid data length: 5 - should be: 6");
}

TEST(Bitmap, PackedAndPaddedRows) {
  // 10 x 2 packed: row 0 = bits 0-9, row 1 = bits 10-19.
  Bytes packed = {0xFF, 0xDA, 0xB0};  // 11111111 11 | 011010 1011 | 0000
  auto b = *NewWithUnpaddedData(10, 2, packed);
  // Row 1 is the ten bits 01101010 11, which start in the middle of packed byte 1 and become 0x6A
  // 0xC0 once moved to a byte boundary.
  EXPECT_EQ(b->Data, (Bytes{0xFF, 0xC0, 0x6A, 0xC0}));
  EXPECT_EQ(NewWithUnpaddedData(10, 2, Bytes(2)).error().message(),
            "[JBIG2]Process: NewWithUnpaddedData Message: invalid data length: '2'. The data should contain at "
            "least: '3' bytes");
  b->SetPadBits(1);  // pad bits never reach the packed form
  EXPECT_EQ(*b->GetUnpaddedData(), (Bytes{0xFF, 0xDA, 0xB0}));

  Bytes whole = {0xAA, 0x55};
  // With a width that is a multiple of 8 the packed and padded forms are the same bytes, so the
  // buffer can pass through both ways.
  const std::uint8_t* p = whole.data();
  auto w = *NewWithUnpaddedData(8, 2, std::move(whole));
  EXPECT_EQ(w->Data.data(), p);
  auto out = w->GetUnpaddedData().value();
  EXPECT_EQ(out.data(), p);  // handed over, not copied

  auto t = *New(3, 3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t->SetPixel(i, i, 1));
  // The rows 100, 010 and 001 join to 10001000 1, that is 0x88 0x80.
  EXPECT_EQ(*t->GetUnpaddedData(), (Bytes{0x88, 0x80}));

  // Round trip at every width phase.
  std::mt19937_64 rng(7);
  for (int w8 = 1; w8 <= 70; ++w8) {
    auto r = reference::Random(rng, w8, 5);
    // Random also fills the pad bits, while unpacking leaves them 0; without this the byte
    // comparison below would fail.
    r->SetPadBits(0);
    // GetUnpaddedData may give away the bitmap's own buffer, so it runs on a copy and r stays
    // whole for the comparison.
    auto un = *r->Copy();
    auto again = *NewWithUnpaddedData(w8, 5, un->GetUnpaddedData().value());
    ASSERT_EQ(again->Data, r->Data) << w8;
  }
}

TEST(Bitmap, PixelsAndBytes) {
  auto b = *New(10, 2);
  ASSERT_TRUE(b->SetPixel(9, 1, 1));
  // Pixel (9, 1) lies in byte 1 * 2 + 9 / 8 = 3, at bit 7 - 9 % 8 = 6, hence 0x40.
  EXPECT_EQ(b->Data[3], 0x40);
  EXPECT_TRUE(b->GetPixel(9, 1));
  ASSERT_TRUE(b->SetPixel(9, 1, 2));  // any value but 1 clears
  EXPECT_FALSE(b->GetPixel(9, 1));
  // Row 2 would start at byte 2 * 2 = 4, one past the end. Writing there is an error, while
  // reading outside just gives false.
  EXPECT_EQ(b->SetPixel(0, 2, 1).error().message(), "[JBIG2]Process: SetPixel Message: index out of range: 4");
  EXPECT_FALSE(b->GetPixel(0, 2));
  EXPECT_FALSE(b->GetPixel(-9, 0));
  // The row offset y * 2 would overflow for this y, so the range has to be checked first.
  EXPECT_FALSE(b->GetPixel(0, INT64_MAX));
  EXPECT_EQ(Bitmap::GetBitOffset(-1), 7);
  // Column -1 belongs to the byte before the row: 1 * 2 - 1 = 1. Division truncating toward zero
  // would give 2.
  EXPECT_EQ(b->GetByteIndex(-1, 1), 1);
  EXPECT_EQ(b->GetByte(4).error().message(), "[JBIG2]Process: GetByte Message: index: 4 out of range");
  EXPECT_EQ(b->SetByte(-1, 0).error().message(), "[JBIG2]Process: SetByte Message: index out of range: -1");
  ASSERT_TRUE(b->setTwoBytes(2, 0xABCD));
  EXPECT_EQ(b->Data, (Bytes{0, 0, 0xAB, 0xCD}));
  EXPECT_EQ(b->setTwoBytes(3, 1).error().message(), "[JBIG2]Process: setTwoBytes Message: index: '3' out of range");
  EXPECT_EQ(b->setFourBytes(1, 1).error().message(), "[JBIG2]Process: setFourBytes Message: index: '1' out of range");
  // The two refused writes above changed nothing, not even the bytes that would have fitted.
  EXPECT_EQ(b->Data, (Bytes{0, 0, 0xAB, 0xCD}));
}

TEST(Bitmap, SetEightBytes) {
  auto wide = *New(80, 2);  // 10 whole bytes a row
  ASSERT_TRUE(wide->setEightBytes(1, 0x0102030405060708ull));
  EXPECT_EQ(Bytes(wide->Data.begin(), wide->Data.begin() + 10), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 0}));
  // Four bytes left in the row: the top four go there.
  ASSERT_TRUE(wide->setEightBytes(16, 0xA1A2A3A4A5A6A7A8ull));
  EXPECT_EQ(Bytes(wide->Data.begin() + 16, wide->Data.end()), (Bytes{0xA1, 0xA2, 0xA3, 0xA4}));
  EXPECT_EQ(wide->setEightBytes(-1, 0).error().message(), "[JBIG2]Process: setEightBytes Message: index out of range");
  // A row of 2 whole bytes and 4 pixels: two bytes, then the third shifted past the pad bits.
  auto part = *New(20, 1);
  ASSERT_TRUE(part->setEightBytes(0, 0x1122330000000000ull));
  EXPECT_EQ(part->Data, (Bytes{0x11, 0x22, 0x30}));
}

TEST(Bitmap, PadBitsFillsAndCopies) {
  auto b = *New(5, 2);
  b->SetPadBits(1);
  // Five pixels leave the three low bits of a byte as padding, 0x07.
  EXPECT_EQ(b->Data, (Bytes{0x07, 0x07}));
  b->Data = {0xFF, 0xA8};
  b->SetPadBits(0);  // only the pad bits are cleared
  EXPECT_EQ(b->Data, (Bytes{0xF8, 0xA8}));
  b->SetDefaultPixel();
  // SetDefaultPixel fills whole bytes, pad bits included.
  EXPECT_EQ(b->Data, (Bytes{0xFF, 0xFF}));

  b->Text = "t";
  b->BitmapNumber = 3;
  b->Special = 4;
  b->XResolution = 300;
  b->Color = Chocolate;
  auto c = *b->Copy();
  EXPECT_EQ(c->Data, b->Data);
  EXPECT_EQ(c->Text, "t");
  EXPECT_EQ(c->BitmapNumber, 3);
  EXPECT_EQ(c->Special, 4);
  EXPECT_EQ(c->Color, Chocolate);
  // Copy carries the text, number and colour but not the resolution, which was 300 in b.
  EXPECT_EQ(c->XResolution, 0);
  auto t = *b->CreateTemplate();
  EXPECT_EQ(t->Data, (Bytes{0, 0}));
  EXPECT_EQ(t->BitmapNumber, 3);

  EXPECT_EQ(copyBitmap(nullptr, nullptr).error().message(), "[JBIG2]Process: copyBitmap Message: source not defined");
  // Copying a bitmap onto itself returns the same object.
  EXPECT_EQ(*copyBitmap(c, c.get()), c);
  auto d = *New(16, 4);
  d->Color = Chocolate;
  d->BitmapNumber = 9;
  // An existing destination is reused: it takes the size, data and text of the source but keeps
  // its own number, 9.
  auto r = *copyBitmap(d, b.get());
  EXPECT_EQ(r, d);
  EXPECT_EQ(d->Width, 5);
  EXPECT_EQ(d->RowStride, 1);
  EXPECT_EQ(d->Data, b->Data);
  EXPECT_EQ(d->Text, "t");
  EXPECT_EQ(d->BitmapNumber, 9);
}

TEST(Bitmap, ImageAndText) {
  auto one = *New(1, 1);
  ASSERT_TRUE(one->SetPixel(0, 0, 1));
  auto img = one->ToImage();
  EXPECT_EQ(img.width, 1);
  EXPECT_EQ(img.pix, Bytes{255});
  auto b = *New(3, 2);
  b->SetPadBits(1);
  ASSERT_TRUE(b->SetPixel(2, 1, 1));
  auto im = b->ToImage();
  EXPECT_EQ(im.model, imageutil::ColorModel::kGray);
  EXPECT_EQ(im.width, 3);
  EXPECT_EQ(im.height, 2);
  // One byte per pixel, 255 for a set one. The pad bits set above must not show up as a fourth
  // column.
  EXPECT_EQ(im.pix, (Bytes{0, 0, 0, 0, 0, 255}));

  auto two = *New(2, 2);
  ASSERT_TRUE(two->SetPixel(0, 0, 1));
  ASSERT_TRUE(two->SetPixel(1, 1, 1));
  EXPECT_EQ(two->String(), "\n10\n01\n");
  EXPECT_EQ((*New(4, 0))->String(), "\n");
}

TEST(Bitmap, ChangedFieldsNeverLeaveTheData) {
  // A caller that grows Width or Height without the data: operations stay inside it.
  auto b = *New(16, 2);
  b->Height = 50;
  // RowStride and Data still describe two rows of two bytes, so a bound taken from Width and
  // Height alone would run past the buffer.
  b->Width = 1000;
  auto s = *New(16, 2);
  s->SetDefaultPixel();
  EXPECT_TRUE(Blit(*s, *b, 3, 1, CmbOpOr));
  EXPECT_TRUE(b->RasterOperation(0, 0, 2000, 2000, PixSet, nullptr, 0, 0));
  EXPECT_EQ(b->Data, Bytes(4, 0xFF));
  // The count covers the 4 bytes that exist, 32 bits, not the claimed 1000 * 50 pixels.
  EXPECT_EQ(b->CountPixels(), 32);
  EXPECT_FALSE(b->Zero());
  b->Data.clear();
  EXPECT_TRUE(b->RasterOperation(0, 0, 10, 10, PixNotDst, nullptr, 0, 0));
  EXPECT_TRUE(b->Zero());
  EXPECT_FALSE(b->nextOnPixel(0, 0));
  EXPECT_FALSE(b->ThresholdPixelSum(0, nullptr));
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::bitmap
