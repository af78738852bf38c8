/*
 * Pins the exact bytes the segment writers produce. Each test fills in a segment, encodes it into
 * a fresh buffer through encodeData or encodeHeader, and compares the result. Fixed fields are
 * checked against literal byte arrays; arithmetic-coded data is checked against a second, bare
 * encoder that makes the expected calls in the expected order. That order matters because one
 * adaptive code runs through the whole tail, so a swapped or missing call alters the stream.
 * Headers, page information and region records are also read back by the types that wrote them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "doriziveze/internal/jbig2/document/segments/generic_region.h"
#include "doriziveze/internal/jbig2/document/segments/header.h"
#include "doriziveze/internal/jbig2/document/segments/regions.h"
#include "doriziveze/internal/jbig2/document/segments/symbol_dictionary.h"
#include "doriziveze/internal/jbig2/document/segments/text_region.h"
#include "doriziveze/internal/jbig2/encoder/arithmetic/encoder.h"
#include "doriziveze/internal/jbig2/writer/buffer.h"

namespace doriziveze::internal::jbig2::segments {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace arith = encoder::arithmetic;

// Holds the count that Encode returns to the number of bytes in the buffer. A failed encode is
// recorded without stopping the test, and the count then stands in as 0; the conditional keeps
// error() from being called on a success.
Bytes encodeData(SegmentEncoder& s) {
  auto w = writer::BufferedMSB();
  auto n = s.Encode(w);
  EXPECT_TRUE(n) << (n ? "" : n.error().message());
  auto d = w.Data();
  EXPECT_EQ(static_cast<std::size_t>(n ? *n : 0), d.size());
  return Bytes(d.begin(), d.end());
}

// Takes the header by non-const reference because encoding also fills in HeaderLength, which the
// callers compare with the size of the returned bytes.
Bytes encodeHeader(Header& h) {
  auto w = writer::BufferedMSB();
  auto n = h.Encode(w);
  EXPECT_TRUE(n);
  auto d = w.Data();
  return Bytes(d.begin(), d.end());
}

// Final must run before Bytes, since it flushes what the coder still holds and ends the code.
Bytes finish(arith::Encoder& e) {
  e.Final();
  return e.Bytes();
}

// Cuts off the fixed head so that the coded data can be compared alone. The offset must not exceed
// the size of b, or the iterator range is invalid.
Bytes tail(const Bytes& b, std::size_t from) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.end()); }

TEST(SegmentWriters, HeaderFields) {
  struct Case {
    std::string name;
    std::uint32_t number;
    Type type;
    bool retain;
    std::int64_t page;
    std::vector<std::uint32_t> refs;
    Bytes want;
  };
  // Each array reads as a four-byte number, a flags byte, the reference count, the references, the
  // page and a four-byte data length. In the flags, 0xA6 is type 0x26 with the retain bit 0x80,
  // and 0x71 is type 0x31 with 0x40 for a four-byte page. One reference is counted as 1 << 5 =
  // 0x20. Five need the long form: 0xE0, 0, 0, 5 holds the count in its low bits, and one more
  // byte, 0x00, follows for the retention flags.
  const Case cases[] = {
      {"end of file", 7, Type::TEndOfFile, false, 0, {}, {0, 0, 0, 7, 0x33, 0x00, 0x00, 0, 0, 0, 0}},
      {"retained generic region", 1, Type::TImmediateGenericRegion, true, 3, {}, {0, 0, 0, 1, 0xA6, 0x00, 0x03, 0, 0, 0, 0}},
      {"page beyond one byte", 2, Type::TEndOfPage, false, 1000, {}, {0, 0, 0, 2, 0x71, 0x00, 0, 0, 0x03, 0xE8, 0, 0, 0, 0}},
      {"own number 256: one-byte references", 256, Type::TImmediateTextRegion, false, 1, {5},
       {0, 0, 1, 0, 0x06, 0x20, 0x05, 0x01, 0, 0, 0, 0}},
      {"own number 257: two-byte references", 257, Type::TImmediateTextRegion, false, 1, {5},
       {0, 0, 1, 1, 0x06, 0x20, 0x00, 0x05, 0x01, 0, 0, 0, 0}},
      {"own number 65536: two-byte references", 65536, Type::TImmediateTextRegion, false, 1, {5},
       {0, 1, 0, 0, 0x06, 0x20, 0x00, 0x05, 0x01, 0, 0, 0, 0}},
      {"own number 65537: four-byte references", 65537, Type::TImmediateTextRegion, false, 1, {5},
       {0, 1, 0, 1, 0x06, 0x20, 0, 0, 0, 5, 0x01, 0, 0, 0, 0}},
      {"five references: long form", 9, Type::TImmediateTextRegion, false, 1, {1, 2, 3, 4, 5},
       {0, 0, 0, 9, 0x06, 0xE0, 0, 0, 5, 0x00, 1, 2, 3, 4, 5, 0x01, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sized once, before any address is taken: RTSegments stores pointers to these elements, and a
    // vector that grew would leave them dangling.
    std::vector<Header> referred(c.refs.size());
    Header h;
    for (std::size_t i = 0; i < c.refs.size(); ++i) {
      referred[i].SegmentNumber = c.refs[i];
      h.RTSegments.push_back(&referred[i]);
    }
    h.SegmentNumber = c.number;
    h.Type = c.type;
    h.RetainFlag = c.retain;
    h.PageAssociation = c.page;
    EXPECT_EQ(encodeHeader(h), c.want);
    EXPECT_EQ(h.HeaderLength, static_cast<std::int64_t>(c.want.size()));
  }
}

// One type reads and writes each record: what it writes it reads back unchanged.
TEST(SegmentWriters, WrittenRecordsReadBack) {
  DecodingContext ctx;
  // The numbers sit around the width limits. 3 and 256 give one-byte references, 257 two-byte and
  // 65537 four-byte ones. The same value serves as the page, so 3 also covers the one-byte page
  // field and the others the four-byte one.
  for (std::uint32_t number : {3u, 256u, 257u, 65537u}) {
    SCOPED_TRACE(number);
    Header referred[2];
    referred[0].SegmentNumber = 1;
    referred[1].SegmentNumber = 2;
    Header h;
    h.SegmentNumber = number;
    h.Type = Type::TImmediateTextRegion;
    h.PageAssociation = number;
    h.RTSegments = {&referred[0], &referred[1]};
    h.SegmentDataLength = 0;
    auto bytes = std::make_shared<const Bytes>(encodeHeader(h));
    // No document is passed in, so the references are compared as the numbers in RTSNumbers rather
    // than as linked headers.
    auto back = NewHeader(nullptr, bytes, 0, OrganizationType::OSequential);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ((*back)->SegmentNumber, number);
    EXPECT_EQ((*back)->Type, Type::TImmediateTextRegion);
    EXPECT_EQ((*back)->PageAssociation, number);
    EXPECT_EQ((*back)->RTSNumbers, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ((*back)->HeaderLength, static_cast<std::int64_t>(bytes->size()));
  }

  // The fields get values unlike each other, so that a dropped or swapped one shows up when the
  // two String texts are compared.
  PageInformationSegment info;
  info.PageBMWidth = 2550;
  info.PageBMHeight = 3300;
  info.ResolutionX = 11811;
  info.combinationOperator = bitmap::CmbOpXNor;
  info.combinaitonOperatorOverrideAllowed = true;
  info.defaultPixelValue = 1;
  info.IsStripe = true;
  info.MaxStripeSize = 0x1234;
  const Bytes infoBytes = encodeData(info);
  PageInformationSegment infoBack;
  ASSERT_TRUE(infoBack.Init(nullptr, std::make_shared<reader::Reader>(infoBytes), ctx).ok());
  EXPECT_EQ(infoBack.String(), info.String());
  EXPECT_EQ(infoBack.DefaultPixelValue(), 1);

  RegionSegment region;
  // This width and the YLocation below have their top bit set, so a trip through a signed 32-bit
  // value would change them.
  region.BitmapWidth = 0xFFFFFFFFu;
  region.BitmapHeight = 5;
  region.XLocation = 7;
  region.YLocation = 0x80000000u;
  region.CombinaionOperator = bitmap::CmbOpReplace;
  const Bytes regionBytes = encodeData(region);
  RegionSegment regionBack(std::make_shared<reader::Reader>(regionBytes));
  // The constructor only receives the reader; the fields are filled in by parseHeader, which has
  // to succeed before the texts can be compared.
  ASSERT_TRUE(regionBack.parseHeader().ok());
  EXPECT_EQ(regionBack.String(), region.String());

  // Data that cannot write itself fails the header instead of writing a wrong length.
  Header stripe;
  stripe.Type = Type::TEndOfStrip;
  stripe.SegmentData = std::make_unique<EndOfStripe>();
  auto w = writer::BufferedMSB();
  auto r = stripe.Encode(w);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("doesn't implement SegmentEncoder interface"), std::string::npos);
}

TEST(SegmentWriters, PageInformationAndGenericRegionBytes) {
  PageInformationSegment info;
  info.PageBMWidth = 0x123;
  info.PageBMHeight = 7;
  info.IsLossless = true;
  // Four four-byte fields fill offsets 0 to 15, the flags byte is at 16 with lossless as bit 0,
  // and two striping bytes end the record at 19.
  EXPECT_EQ(encodeData(info), (Bytes{0, 0, 1, 0x23, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0}));
  info.IsLossless = false;
  info.combinationOperator = bitmap::CmbOpXor;
  info.IsStripe = true;
  info.MaxStripeSize = 0x1234;
  // The combination operator starts at bit 3 of the flags, so XOR gives 2 << 3 = 0x10. The
  // striping field joins its top bit to the size: 0x8000 | 0x1234 = 0x9234.
  EXPECT_EQ(tail(encodeData(info), 16), (Bytes{0x10, 0x92, 0x34}));

  // Nine columns make each row end inside a byte. Only row 0 gets pixels, so rows 1 and 2 are
  // equal and typical prediction has a repeated row to code.
  auto bm = *bitmap::New(9, 3);
  bm->Data[0] = 0xF0;
  for (bool tpgdon : {false, true}) {
    GenericRegion g;
    ASSERT_TRUE(g.InitEncode(bm, 0, 0, 0, tpgdon));
    const Bytes data = encodeData(g);
    // The head is 17 bytes of region information, one flags byte where 0x08 marks typical
    // prediction, and four signed offset pairs: 17 + 1 + 8 = 26. The pairs read (3, -1), (-3, -1),
    // (2, -2) and (-2, -2).
    const Bytes head = {0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, static_cast<std::uint8_t>(tpgdon ? 0x08 : 0x00),
                        0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 26), head);
    arith::Encoder e;
    ASSERT_TRUE(e.EncodeBitmap(*bm, tpgdon));
    EXPECT_EQ(tail(data, 26), finish(e));
    // Writing twice gives the same bytes.
    EXPECT_EQ(encodeData(g), data);
  }
  GenericRegion g;
  struct Bad {
    bitmap::BitmapPtr bm;
    std::int64_t x;
    int t;
    std::string want;
  };
  // Each row breaks one rule and keeps the others, so the message shows which check refused it. An
  // x of 0 passes in the loop above while -1 fails. Template 4 is outside the range; template 1 is
  // inside it but still not supported for writing.
  const Bad bad[] = {
      {nullptr, 0, 0, "provided nil bitmap"},
      {bm, -1, 0, "x and y location must be greater than 0"},
      {bm, 0, 4, "provided template: '4' not in valid range {0,1,2,3}"},
      {bm, 0, 1, "only template 0"},
  };
  for (const auto& b : bad) {
    auto s = g.InitEncode(b.bm, b.x, 0, b.t, false);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find(b.want), std::string::npos) << s.error().message();
  }
}

// Sets one pixel per row at a column that moves with y, so symbols of different sizes differ in
// content too. For w = 4 the columns run 0, 3, 2, 1, 0. The width must not be 0, because it is the
// divisor.
bitmap::BitmapPtr block(std::int64_t w, std::int64_t h) {
  auto b = *bitmap::New(w, h);
  for (std::int64_t y = 0; y < h; ++y) EXPECT_TRUE(b->SetPixel((y * 7) % w, y, 1));
  return b;
}

// Symbols are coded by height and then by width, whatever order they are listed in: index 2 (3x2),
// index 1 (2x5), index 0 (4x5). The map records the number each index gets from that order, which
// is why it holds 2 to 0, 1 to 1 and 0 to 2.
TEST(SegmentWriters, SymbolDictionaryCodesHeightClassesInWidthOrder) {
  auto symbols = std::make_shared<bitmap::Bitmaps>();
  symbols->AddBitmap(block(4, 5));
  symbols->AddBitmap(block(2, 5));
  symbols->AddBitmap(block(3, 2));
  symbols->AddBitmap(block(5, 5));  // not listed: a dictionary holds the classes it is given
  SymbolMap map;
  SymbolDictionary sd;
  ASSERT_TRUE(sd.InitEncode(symbols, {0, 1, 2}, &map, false));
  const Bytes data = encodeData(sd);
  // Two flag bytes, eight bytes of template offsets and two four-byte counts, exported and new
  // symbols, make 2 + 8 + 4 + 4 = 18.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 18),
            (Bytes{0, 0, 0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE, 0, 0, 0, 3, 0, 0, 0, 3}));
  EXPECT_EQ(map, (SymbolMap{{2, 0}, {1, 1}, {0, 2}}));
  arith::Encoder e;
  ASSERT_TRUE(e.EncodeInteger(arith::IADH, 2));
  ASSERT_TRUE(e.EncodeInteger(arith::IADW, 3));
  ASSERT_TRUE(e.EncodeBitmap(*symbols->Values[2], false));
  ASSERT_TRUE(e.EncodeOOB(arith::IADW));
  // Heights are coded as differences between classes, 5 - 2 = 3. Widths start again from 0 in each
  // class, so this one codes 2 and then 4 - 2 = 2. The out-of-band value closes a class, since no
  // count of its symbols is written.
  ASSERT_TRUE(e.EncodeInteger(arith::IADH, 3));
  ASSERT_TRUE(e.EncodeInteger(arith::IADW, 2));
  ASSERT_TRUE(e.EncodeBitmap(*symbols->Values[1], false));
  ASSERT_TRUE(e.EncodeInteger(arith::IADW, 2));
  ASSERT_TRUE(e.EncodeBitmap(*symbols->Values[0], false));
  ASSERT_TRUE(e.EncodeOOB(arith::IADW));
  // Export flags are run lengths that begin with the symbols not exported: a run of 0, then a run
  // of 3 that covers the whole dictionary.
  ASSERT_TRUE(e.EncodeInteger(arith::IAEX, 0));
  ASSERT_TRUE(e.EncodeInteger(arith::IAEX, 3));
  EXPECT_EQ(tail(data, 18), finish(e));

  SymbolDictionary bad;
  // The collection holds four bitmaps, so 4 is the first index out of range.
  auto s = bad.InitEncode(symbols, {0, 4}, &map, false);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("symbol index: '4' out of range"), std::string::npos);
}

TEST(SegmentWriters, TextRegionCodesStripsAndInstances) {
  auto symbols = std::make_shared<bitmap::Bitmaps>();
  symbols->AddBitmap(block(6, 3));
  symbols->AddBitmap(block(6, 4));
  auto ll = std::make_shared<bitmap::Points>();
  ll->AddPoint(12, 10);
  ll->AddPoint(3, 10);
  ll->AddPoint(4, 25);
  auto classes = std::make_shared<basic::IntSlice>(std::vector<std::int64_t>{1, 0, 1});
  const SymbolMap global = {{0, 0}};
  const SymbolMap local = {{1, 0}};
  TextRegion tr;
  // Counts placements, not distinct symbols: three instances of two symbols. The same 3 closes the
  // 23-byte head, after 17 bytes of region information and two flag bytes.
  tr.NumberOfSymbols = 3;
  tr.InitEncode(&global, &local, {0, 1, 2}, ll, symbols, classes, 40, 30, 1);
  const Bytes data = encodeData(tr);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 23),
            (Bytes{0, 0, 0, 40, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0, 0, 0, 3}));
  // Strips by Y, instances by X; a local symbol's number follows the global ones.
  arith::Encoder e;
  // The initial strip position is coded as 0 before the first strip's own difference of 10.
  ASSERT_TRUE(e.EncodeInteger(arith::IADT, 0));
  ASSERT_TRUE(e.EncodeInteger(arith::IADT, 10));
  ASSERT_TRUE(e.EncodeInteger(arith::IAFS, 3));
  ASSERT_TRUE(e.EncodeIAID(1, 0));
  // The gap counts from the last column of the previous symbol. That one starts at 3 and is 6
  // wide, so it ends at 8, and 12 - 8 = 4.
  ASSERT_TRUE(e.EncodeInteger(arith::IADS, 4));
  ASSERT_TRUE(e.EncodeIAID(1, 1));
  ASSERT_TRUE(e.EncodeOOB(arith::IADS));
  ASSERT_TRUE(e.EncodeInteger(arith::IADT, 15));
  // The first X of a strip is relative to the first X of the strip before: 4 - 3 = 1. The strip
  // difference above works the same way, 25 - 10 = 15.
  ASSERT_TRUE(e.EncodeInteger(arith::IAFS, 1));
  ASSERT_TRUE(e.EncodeIAID(1, 1));
  ASSERT_TRUE(e.EncodeOOB(arith::IADS));
  EXPECT_EQ(tail(data, 23), finish(e));

  TextRegion missing;
  // Component 0 belongs to class 1, which the global map lacks, and there is no local map to fall
  // back on. The error comes out of Encode.
  missing.InitEncode(&global, nullptr, {0}, ll, symbols, classes, 40, 30, 1);
  auto w = writer::BufferedMSB();
  auto r = missing.Encode(w);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("Symobl: '1' is not found in global and local symbol map"), std::string::npos);

  // Huffman coding or refinement would need data the writer does not code.
  for (bool huffman : {true, false}) {
    // Exactly one of the two flags is on in each pass, so each must cause the refusal by itself.
    tr.Parameters.SBHUFF = huffman;
    tr.Parameters.SBREFINE = !huffman;
    auto ow = writer::BufferedMSB();
    auto o = tr.Encode(ow);
    ASSERT_FALSE(o);
    EXPECT_NE(o.error().message().find("only arithmetic coding"), std::string::npos);
  }
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::segments
