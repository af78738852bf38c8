#include "doriziveze/internal/jbig2/reader/reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "doriziveze/internal/jbig2/reader/substream.h"

namespace doriziveze::internal::jbig2::reader {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool isEOF(const common::Error& e) { return common::Is(e, common::ErrEOF) && e.message() == "EOF"; }

TEST(Reader, BitsAndBytes) {
  Bytes one = {0xAB};
  Reader r(one);
  EXPECT_EQ(*r.ReadBits(3), 5u);
  EXPECT_EQ(r.BitPosition(), 5);
  EXPECT_EQ(*r.ReadBits(5), 11u);
  EXPECT_EQ(r.BitPosition(), 0);
  EXPECT_EQ(*r.ReadBits(0), 0u);
  EXPECT_TRUE(isEOF(r.ReadBit().error()));

  Bytes two = {0xAB, 0xCD};
  Reader s(two);
  EXPECT_EQ(*s.ReadBit(), 1);
  EXPECT_EQ(*s.ReadByte(), 0x57);
  EXPECT_EQ(s.BitPosition(), 7);
  EXPECT_EQ(s.StreamPosition(), 2);
  EXPECT_EQ(*s.ReadBool(), true);  // top bit of the held 0x4D
  EXPECT_EQ(s.Align(), 6);
  EXPECT_TRUE(isEOF(s.ReadByte().error()));
}

TEST(Reader, SixtyFourBitReads) {
  Bytes d = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0, 0x0F};
  Reader r(d);
  EXPECT_EQ(*r.ReadBits(64), 0x0123456789ABCDEFull);
  Reader s(d);
  EXPECT_EQ(*s.ReadBits(5), 0u);
  EXPECT_EQ(s.BitPosition(), 3);
  // The 3 held bits, seven whole bytes and the top 5 bits of an eighth.
  EXPECT_EQ(*s.ReadBits(64), (1ull << 61) | (0x23456789ABCDEFull << 5) | 0x1E);
  EXPECT_EQ(s.BitPosition(), 3);
  EXPECT_EQ(s.StreamPosition(), 9);
  EXPECT_FALSE(s.ReadBits(65));
  // A read that runs out keeps the held count.
  EXPECT_TRUE(isEOF(s.ReadBits(16).error()));
  EXPECT_EQ(s.BitPosition(), 3);
}

TEST(Reader, ReadSeekMark) {
  Bytes d = {1, 2, 3, 4, 5, 6};
  Reader r(d);
  std::uint8_t buf[4] = {};
  EXPECT_EQ(*r.Read(buf), 4u);
  EXPECT_EQ(*r.ReadUint32(), 0x05060000u);  // two bytes left: the high half, no error
  EXPECT_TRUE(isEOF(r.ReadUint32().error()));

  EXPECT_EQ(*r.Seek(0, 0), 0);
  r.Mark();
  ASSERT_TRUE(r.ReadBits(3));
  EXPECT_EQ(*r.Seek(0, 1), 1);  // the partly read byte counts as read
  EXPECT_EQ(r.BitPosition(), 0);
  EXPECT_EQ(r.Seek(-1, 0).error().message(), "reader.Reader.Seek: negative position");
  EXPECT_EQ(r.Seek(0, 3).error().message(), "reader.Reader.Seek: invalid whence");
  EXPECT_EQ(r.StreamPosition(), 1);
  EXPECT_EQ(*r.Seek(-1, 2), 5);
  EXPECT_EQ(*r.Seek(100, 0), 100);
  EXPECT_TRUE(isEOF(r.ReadByte().error()));
  r.Reset();
  EXPECT_EQ(*r.ReadByte(), 1);

  // With bits held, a Read that runs out gives nothing and end of data.
  Reader h(d);
  ASSERT_TRUE(h.ReadBit());
  std::uint8_t big[6] = {};
  EXPECT_TRUE(isEOF(h.Read(big).error()));
  Reader c(d);
  ASSERT_TRUE(c.ReadBits(2));
  c.ConsumeRemainingBits();
  EXPECT_EQ(c.BitPosition(), 0);
  EXPECT_EQ(*c.ReadByte(), 2);
}

TEST(SubstreamReader, Windows) {
  Bytes d = {10, 11, 12, 13};
  auto root = New(d);
  EXPECT_EQ(NewSubstreamReader(nullptr, 0, 1).error().message(), "root reader is nil");

  auto w = *NewSubstreamReader(root, 0, 10);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(*w->ReadByte(), 10 + i);
  EXPECT_TRUE(isEOF(w->ReadByte().error()));

  // A window over a window whose data ends early: zeros up to its own length, then EOF.
  auto inner = *NewSubstreamReader(root, 1, 10);
  auto outer = *NewSubstreamReader(inner, 1, 5);
  std::vector<int> got;
  for (;;) {
    auto b = outer->ReadByte();
    if (!b) {
      EXPECT_TRUE(isEOF(b.error()));
      break;
    }
    got.push_back(*b);
  }
  EXPECT_EQ(got, (std::vector<int>{12, 13, 0, 0, 0}));
  EXPECT_EQ(outer->Offset(), 1u);

  auto r5 = *NewSubstreamReader(root, 0, 4);
  ASSERT_TRUE(r5->Seek(1, 0));
  std::uint8_t buf[5] = {};
  EXPECT_EQ(*r5->Read(buf), 3u);
  EXPECT_TRUE(isEOF(r5->Read(buf).error()));
  EXPECT_EQ(r5->Seek(0, 7).error().message(), "reader.SubstreamReader.Seek invalid whence");
  // Seeking below the start reads as end of data; seeking back refills.
  ASSERT_TRUE(r5->Seek(-5, 1));
  EXPECT_TRUE(isEOF(r5->ReadByte().error()));
  ASSERT_TRUE(r5->Seek(-1, 2));
  EXPECT_EQ(*r5->ReadByte(), 13);
  ASSERT_TRUE(r5->Seek(0, 0));
  EXPECT_EQ(*r5->ReadUint32(), 0x0A0B0C0Du);
}

TEST(SubstreamReader, DeclaredLengthBeyondTheDataHoldsOnlyTheData) {
  Bytes d = {1, 2, 3, 4};
  auto w = *NewSubstreamReader(New(d), 0, std::uint64_t{1} << 31);
  EXPECT_EQ(w->Length(), std::uint64_t{1} << 31);
  EXPECT_EQ(w->Deliverable(), 4u);
  EXPECT_EQ(*w->ReadBits(32), 0x01020304u);
  auto past = *NewSubstreamReader(New(d), 9, 3);
  EXPECT_EQ(past->Deliverable(), 0u);
  EXPECT_TRUE(isEOF(past->ReadByte().error()));
}

TEST(SubstreamReader, BitsCrossTheRefill) {
  Bytes d = {0xFF, 0x00, 0xAA, 0x55};
  auto w = *NewSubstreamReader(New(d), 1, 3);
  EXPECT_EQ(*w->ReadBits(4), 0u);
  EXPECT_EQ(*w->ReadBits(12), 0x0AAu);
  w->Mark();
  EXPECT_EQ(*w->ReadBits(8), 0x55u);
  w->Reset();
  EXPECT_EQ(*w->ReadByte(), 0x55);
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::reader
