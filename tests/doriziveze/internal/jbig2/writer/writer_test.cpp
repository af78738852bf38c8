/*
 * Exercises the growable Buffer, the Writer over a caller's fixed array, and the word-level bit
 * helpers. Writes are often made off a byte boundary and whole byte arrays are compared, so a
 * stray bit shows up. Steps within a test share one object and build on the position left by
 * earlier steps, so they cannot be reordered freely.
 */
#include "doriziveze/internal/jbig2/writer/writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/internal/jbig2/writer/buffer.h"
#include "doriziveze/internal/jbig2/writer/words.h"

namespace doriziveze::internal::jbig2::writer {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(BinaryWriter& w) {
  auto d = w.Data();
  return Bytes(d.begin(), d.end());
}

TEST(Buffer, BitsAndBytes) {
  Buffer b = BufferedMSB();
  // The result counts bytes completed, not bits: 3 bits complete none, 12 bits below complete one,
  // and 64 bits begun at bit 4 complete eight.
  EXPECT_EQ(*b.WriteBits(0b101, 3), 0);
  ASSERT_TRUE(b.WriteByte(0xFF));
  EXPECT_EQ(bytesOf(b), (Bytes{0xBF, 0xE0}));
  EXPECT_EQ(b.ByteIndex(), 1u);
  EXPECT_EQ(b.BitIndex(), 3);
  b.FinishByte();
  EXPECT_EQ(b.ByteIndex(), 2u);

  Buffer lsb(false, 1 << 20);
  ASSERT_TRUE(lsb.WriteBits(0b101, 3));
  ASSERT_TRUE(lsb.WriteByte(0xFF));
  // Filling from the low end, 101 takes bits 0 to 2, five ones of 0xFF complete 0xFD, and the
  // other three start the next byte as 0x07.
  EXPECT_EQ(bytesOf(lsb), (Bytes{0xFD, 0x07}));

  Buffer c = BufferedMSB();
  EXPECT_EQ(*c.WriteBits(0xABC, 12), 1);
  EXPECT_EQ(c.WriteBits(1, 65).error().message(),
            "[JBIG2]Process: Buffer.WriterBits Message: bits number must be in range <0,64>, is: '65'");
  EXPECT_EQ(c.WriteBit(2).error().message(),
            "[JBIG2]Process: Buffer.WriteBit Message: bit value must be in range {0,1} but is: 2");
  // Neither rejected call moved the position, so the 64-bit write below starts in the low half of
  // 0xC0 and turns it into 0xC8.
  EXPECT_EQ(bytesOf(c), (Bytes{0xAB, 0xC0}));
  EXPECT_EQ(*c.WriteBits(0x8000000000000001ull, 64), 8);
  EXPECT_EQ(bytesOf(c), (Bytes{0xAB, 0xC8, 0, 0, 0, 0, 0, 0, 0x00, 0x10}));
}

TEST(Buffer, SkipBitsBackAndForth) {
  Buffer b = BufferedMSB();
  ASSERT_TRUE(b.WriteByte(0x12));
  ASSERT_TRUE(b.SkipBits(-8));
  ASSERT_TRUE(b.WriteBit(1));
  ASSERT_TRUE(b.WriteBit(1));
  b.FinishByte();
  // Stepping back does not clear anything: 0x12 is 00010010, and overwriting its top two bits with
  // ones gives 11010010.
  EXPECT_EQ(bytesOf(b), Bytes{0xD2});
  EXPECT_EQ(b.ByteIndex(), 1u);
  EXPECT_EQ(b.Len(), 0);

  Buffer s = BufferedMSB();
  EXPECT_EQ(s.SkipBits(-1).error().message(), "[JBIG2]Process: Writer.SkipBits Message: index out of range");
  ASSERT_TRUE(s.SkipBits(20));
  ASSERT_TRUE(s.WriteBit(1));
  // Skipped bits read as zero; bit 20 is the fifth bit from the top of byte 2, hence 0x08.
  EXPECT_EQ(bytesOf(s), (Bytes{0, 0, 0x08}));
  // A skip far ahead, then writes there, stay inside the data.
  ASSERT_TRUE(s.SkipBits(1000));
  ASSERT_TRUE(s.WriteByte(0xFF));
  EXPECT_GE(s.Data().size(), s.ByteIndex() + 1);
  // The position was 21 + 1000 = 1021, which is byte 127, bit 5. Three ones end byte 127 as 0x07
  // and the other five go into byte 128.
  EXPECT_EQ(s.Data()[s.ByteIndex() - 1], 0xFF >> 5);
}

TEST(Buffer, GrowthAndLimit) {
  EXPECT_EQ(*BufferedMSB().Write(Bytes{}), 0u);  // nothing reserved, nothing touched
  Buffer b = BufferedMSB();
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(b.WriteByte(static_cast<std::uint8_t>(i)));
  EXPECT_EQ(b.Capacity(), 64u);
  ASSERT_TRUE(b.WriteByte(64));
  // Growth past a full buffer takes twice the old capacity plus the byte needed: 2 * 64 + 1.
  EXPECT_EQ(b.Capacity(), 129u);
  EXPECT_EQ(b.Data().size(), 65u);
  EXPECT_EQ(b.Data()[64], 64);
  Bytes block = {1, 2, 3};
  EXPECT_EQ(*b.Write(block), 3u);
  EXPECT_EQ(b.Data().size(), 68u);
  b.Reset();
  ASSERT_TRUE(b.WriteBit(1));
  EXPECT_EQ(bytesOf(b), Bytes{0x80});  // reused storage starts clear

  Buffer small(true, 100);
  Bytes big(101, 0xFF);
  EXPECT_TRUE(common::Is(small.Write(big).error(), common::ErrLimitExceeded));
  // Exactly the limit still fits, which also shows that the refused 101-byte write used up no
  // room.
  EXPECT_TRUE(small.Write(Bytes(100, 1)));
  EXPECT_TRUE(common::Is(small.WriteByte(1).error(), common::ErrLimitExceeded));
  EXPECT_TRUE(common::Is(small.SkipBits(std::int64_t{1} << 40).error(), common::ErrLimitExceeded));
}

TEST(Writer, FixedArray) {
  Bytes d(2, 0);
  Writer w = NewMSB(d);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(w.WriteBit(i % 2));
  EXPECT_EQ(d, (Bytes{0x55, 0x55}));
  EXPECT_TRUE(common::Is(w.WriteBit(1).error(), common::ErrEOF));
  // The array is already full here, so the bit value must be checked before the remaining space,
  // or this would be ErrEOF.
  EXPECT_EQ(w.WriteBit(3).error().message(), "[JBIG2]Process: WriteBit Message: invalid bit value");

  Bytes e(2, 0);
  Writer x = NewMSB(e);
  ASSERT_TRUE(x.WriteBit(1));
  // One bit plus two bytes needs 17 bits of 16. The write is refused as a whole, with no partial
  // first byte.
  EXPECT_TRUE(common::Is(x.Write(Bytes{1, 2}).error(), common::ErrEOF));
  EXPECT_EQ(e, (Bytes{0x80, 0}));
  ASSERT_TRUE(x.WriteByte(0xFF));
  EXPECT_EQ(e, (Bytes{0xFF, 0x80}));
  EXPECT_TRUE(common::Is(x.WriteByte(0).error(), common::ErrEOF));
  EXPECT_EQ(*NewMSB(e).Write(Bytes{7, 8}), 2u);
  EXPECT_EQ(e, (Bytes{7, 8}));
}

TEST(Words, FillBitsAgainstBitByBit) {
  for (unsigned from = 0; from < 20; ++from) {
    for (unsigned count = 0; from + count <= 40; ++count) {
      for (bool value : {true, false}) {
        // Start from the opposite of the fill value, so that a bit missed inside the range or
        // touched outside it makes the arrays differ.
        Bytes got(5, value ? 0x00 : 0xFF);
        Bytes want = got;
        FillBits(got.data(), from, count, value);
        for (unsigned i = from; i < from + count; ++i) {
          auto m = static_cast<std::uint8_t>(0x80u >> (i % 8));
          want[i / 8] = value ? static_cast<std::uint8_t>(want[i / 8] | m) : static_cast<std::uint8_t>(want[i / 8] & ~m);
        }
        ASSERT_EQ(got, want) << from << " " << count << " " << value;
      }
    }
  }
  Bytes b = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(LoadBE64(b.data() + 1), 0x0203040506070809ull);
  // Partial loads put the bytes at the top of the word and leave zeros below; partial stores take
  // the top bytes and must not touch the next one.
  EXPECT_EQ(LoadBEPartial(b.data(), 2), 0x0102000000000000ull);
  StoreBEPartial(b.data(), 3, 0xAABBCCDD00000000ull);
  EXPECT_EQ(b[2], 0xCC);
  EXPECT_EQ(b[3], 4);
  // The arguments are start and end, with the end excluded and bit 0 the most significant. The
  // full range is checked too, since shifting a 64-bit value by 64 is undefined in C++.
  EXPECT_EQ(RangeMask(4, 8), 0x0F00000000000000ull);
  EXPECT_EQ(RangeMask(0, 64), ~0ull);
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::writer
