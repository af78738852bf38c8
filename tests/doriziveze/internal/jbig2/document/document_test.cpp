// Documents and pages from streams the builder writes: segment headers and their referred-to
// lists, page composition with its operators, the page-sized region, striped pages of unknown
// height, generic regions of unknown length, output polarity, and dictionaries that start
// from retained statistics.
#include <gtest/gtest.h>

#include "builder.h"
#include "doriziveze/internal/jbig2/decoder/decoder.h"
#include "doriziveze/internal/jbig2/document/document.h"
#include "doriziveze/internal/jbig2/document/segments/symbol_dictionary.h"

namespace doriziveze::internal::jbig2::testing {
namespace {

common::Result<std::unique_ptr<decoder::Decoder>> open(const Bytes& data) {
  // The input is copied into a shared buffer, so a temporary stream passed by a test may go away
  // while the decoder is still in use.
  return decoder::Decode(std::make_shared<const Bytes>(data), decoder::Parameters{}, nullptr);
}

// Page 1 composed (1 = black), or the error text as the only row.
std::vector<std::string> page1(const Bytes& data) {
  auto d = open(data);
  // Returning the error as a row lets a failed decode show its message in the ordinary comparison,
  // and lets other tests match the message text.
  if (!d.ok()) return {d.error().message()};
  auto bm = (*d)->PageBitmap(1, "decodePage");
  if (!bm.ok()) return {bm.error().message()};
  return RowsOf(**bm);
}

// Segment types go into the low bits of the header's flag byte, and the operators further down
// into the last byte of the region information.
constexpr int kGeneric = 38, kIntermediateGeneric = 36, kPageInfo = 48, kEndOfStripe = 50, kEndOfPage = 49;
constexpr int kOr = 0, kAnd = 1, kXor = 2, kXnor = 3;

TEST(Page, ComposesRegionsByTheirOperators) {
  const auto r = Picture({"1100", "0110"});
  const auto small = Picture({"11"});
  struct Case {
    const char* name;
    std::uint8_t pageFlags;
    std::vector<Segment> regions;
    std::vector<std::string> want;
  };
  // This page flag lets a region's own operator count. Without it the page's operator applies: two
  // pixels at 0 and two at 1 give 1010 under XOR with the flag, but 1110 without it, because the
  // default here is OR.
  const std::uint8_t override = 0x40;
  const Case cases[] = {
      {"a page-sized region at (0, 0) under OR", 0, {{2, kGeneric, 1, {}, MMRRegion(*r, 0, 0, kOr)}}, {"1100", "0110"}},
      // The region is composed, not taken, wherever that differs.
      {"a page-sized region under AND", override, {{2, kGeneric, 1, {}, MMRRegion(*r, 0, 0, kAnd)}}, {"0000", "0000"}},
      {"a page-sized region under XNOR", override, {{2, kGeneric, 1, {}, MMRRegion(*r, 0, 0, kXnor)}}, {"0011", "1001"}},
      {"a page-sized region at an offset", 0, {{2, kGeneric, 1, {}, MMRRegion(*r, 1, 1, kOr)}}, {"0000", "0110"}},
      {"a page-sized region on a black page", 0x04 | override,
       {{2, kGeneric, 1, {}, MMRRegion(*r, 0, 0, kXor)}}, {"0011", "1001"}},
      {"two regions, the overlap cleared by XOR", override,
       {{2, kGeneric, 1, {}, MMRRegion(*small, 0, 0, kOr)}, {3, kGeneric, 1, {}, MMRRegion(*small, 1, 0, kXor)}},
       {"1010", "0000"}},
      {"operators not overridable: the page's default", 0,
       {{2, kGeneric, 1, {}, MMRRegion(*small, 0, 0, kOr)}, {3, kGeneric, 1, {}, MMRRegion(*small, 1, 0, kXor)}},
       {"1110", "0000"}},
      {"a region reaching past the page is clipped", 0, {{2, kGeneric, 1, {}, MMRRegion(*r, 3, 1, kOr)}},
       {"0000", "0001"}},
      {"an intermediate region is not composed", 0, {{2, kIntermediateGeneric, 1, {}, MMRRegion(*r, 0, 0, kOr)}},
       {"0000", "0000"}},
      {"no region on a black page", 0x04, {}, {"1111", "1111"}},
  };
  for (const Case& c : cases) {
    // Wraps the case's regions in a 4 x 2 page. Page information comes first, and the end-of-page
    // number 9 stays above the region numbers in use.
    std::vector<Segment> segs = {{1, kPageInfo, 1, {}, PageInfo(4, 2, c.pageFlags)}};
    segs.insert(segs.end(), c.regions.begin(), c.regions.end());
    segs.push_back({9, kEndOfPage, 1, {}, {}});
    EXPECT_EQ(page1(Stream(segs)), c.want) << c.name;
  }
}

TEST(Page, AskedForTwiceKeepsItsPolarity) {
  const auto r = Picture({"10100000", "01000000"});
  const Bytes data = Stream({{1, kPageInfo, 1, {}, PageInfo(8, 2)}, {2, kGeneric, 1, {}, MMRRegion(*r, 0, 0, kOr)}});
  auto d = open(data);
  ASSERT_TRUE(d.ok());
  auto first = (*d)->DecodePage(1);
  auto second = (*d)->DecodePage(1);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, (Bytes{0x5F, 0xBF}));  // inverted: 1 = white
  // The first row, 10100000 or 0xA0, comes out as 0x5F. If a call inverted the stored page in
  // place, the second one would turn it back to 0xA0, so equal results show that the page kept its
  // polarity.
  EXPECT_EQ(*second, *first);
}

TEST(Page, StripedPageOfUnknownHeightPlacesRegionsAtTheirOwnRows) {
  const auto r = Picture({"11"});
  // The height 0xFFFFFFFF means unknown, and 0x8000 | 3 declares stripes of up to 3 rows. The
  // end-of-stripe segments carry the last row number of their stripe, 2 and then 5, which makes
  // the page 5 + 1 = 6 rows high.
  const Bytes data = Stream({{1, kPageInfo, 1, {}, PageInfo(4, 0xFFFFFFFF, 0, 0x8000 | 3)},
                             {2, kGeneric, 1, {}, MMRRegion(*r, 0, 1, kOr)},
                             {3, kEndOfStripe, 1, {}, {0, 0, 0, 2}},
                             {4, kGeneric, 1, {}, MMRRegion(*r, 2, 4, kOr)},
                             {5, kEndOfStripe, 1, {}, {0, 0, 0, 5}}});
  // The second region was placed at row 4 and appears there, so its position counts from the top
  // of the page and not from the start of its stripe.
  EXPECT_EQ(page1(data), (std::vector<std::string>{"0000", "1100", "0000", "0000", "0011", "0000"}));
}

TEST(Page, GenericRegionOfUnknownLengthEndsAtItsRowCount) {
  Bytes region = MMRRegion(*Picture({"1000", "0100"}), 0, 0, kOr);
  // Bytes 4 to 7 hold the region height, high byte first, so this changes a height of 2 into 9.
  region[7] = 9;  // the declared height gives way to the row count closing the data
  // With the length unknown, two zero bytes close the MMR data and a four-byte row count follows.
  // The count of 2 decides, so the third page row stays white.
  region.insert(region.end(), {0x00, 0x00, 0, 0, 0, 2});
  Segment s{2, kGeneric, 1, {}, region, true};
  const Bytes data = Stream({{1, kPageInfo, 1, {}, PageInfo(4, 3)}, s, {3, kEndOfPage, 1, {}, {}}});
  EXPECT_EQ(page1(data), (std::vector<std::string>{"1000", "0100", "0000"}));
}

TEST(Document, ReferredToNumbersTakeTheWidthTheirOwnNumberAsks) {
  // Referred-to numbers take one byte when the segment's own number is at most 256, two up to
  // 65536 and four beyond. The values sit on both sides of the two bounds; a wrong width would
  // misread the list and all header fields after it.
  for (std::uint32_t own : {256u, 257u, 65536u, 65537u}) {
    std::vector<Segment> segs;
    // The targets come first, because a reference to a segment not yet seen makes opening fail.
    // Page 0 makes them global, which is why GetGlobalSegment finds them.
    for (std::uint32_t i = 1; i <= 5; ++i) segs.push_back({i, 62, 0, {}, {}});
    segs.push_back({own, 62, 0, {1, 2, 3, 4, 5}, {}});  // five: the long form
    auto d = open(Stream(segs));
    ASSERT_TRUE(d.ok()) << own << ": " << d.error().message();
    auto h = (*d)->Document()->GetGlobalSegment(own);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ((*h)->RTSNumbers, (std::vector<std::int64_t>{1, 2, 3, 4, 5})) << own;
    ASSERT_EQ((*h)->RTSegments.size(), 5u);
    EXPECT_EQ((*h)->RTSegments[4]->SegmentNumber, 5u);
  }
}

TEST(Document, CorruptHeadersFail) {
  Bytes tooLong = Write({1, kPageInfo, 1, {}, PageInfo(4, 4)});
  // Page information is 19 bytes long and the header still says so, but 16 are left.
  tooLong.resize(tooLong.size() - 3);
  Segment unknown{1, 62, 1, {}, {1, 2, 3}, true};
  // The top three bits of the first 0xFF select the long form, and the remaining 29 bits give a
  // count of 536870911 for an input that ends two bytes later.
  Bytes manyRefs = {0, 0, 0, 9, 62, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"empty input", {}},
      {"a prefix of the file header", {0x97, 0x4A, 0x42}},
      {"data beyond the input", tooLong},
      {"unknown length on a kind that cannot have it", Write(unknown)},
      {"a referred-to count beyond the input", manyRefs},
      {"a reference to a segment never seen", Write({3, 62, 0, {2}, {}})},
  };
  for (const Case& c : cases) EXPECT_FALSE(open(c.data).ok()) << c.name;
  // Opening a stream without page information works; the failure comes when the page is composed.
  // The text therefore contains the "decodePage" name that page1 passes to PageBitmap.
  EXPECT_EQ(page1(Stream({{1, kGeneric, 1, {}, MMRRegion(*Picture({"1"}), 0, 0, kOr)}})).front(),
            "[JBIG2]Process: decodePage. Process: composePageBitmap Message: page information segment not found");
}

TEST(Halftone, OnePatternDrawsEveryCellAndNoneFails) {
  // One 2 x 2 pattern (GRAYMAX 0): no bit plane is coded, every cell of the 2 x 2 grid takes it.
  Bytes pd = {0x01, 2, 2};
  // The largest pattern index, 0, so the dictionary holds a single pattern.
  Put(pd, 0, 4);
  const Bytes pattern = MMR(*Picture({"10", "01"}));
  pd.insert(pd.end(), pattern.begin(), pattern.end());
  // The grid vector is in 1/256 pixel, so 2 * 256 sets the cells 2 pixels apart. With the second
  // component 0 the grid is upright, and the four 2 x 2 cells fill the 4 x 4 region exactly.
  const Bytes ht = HalftoneHeader(4, 4, 0x01, 2, 2, 2 * 256, 0);
  const Bytes info = PageInfo(4, 4);
  EXPECT_EQ(page1(Stream({{1, kPageInfo, 1, {}, info}, {2, 16, 1, {}, pd}, {3, 22, 1, {2}, ht}})),
            (std::vector<std::string>{"1010", "0101", "1010", "0101"}));
  // The same region without its reference to segment 2 has no pattern to draw, and that must be
  // reported as an error.
  const auto none = page1(Stream({{1, kPageInfo, 1, {}, info}, {3, 22, 1, {}, ht}}));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_NE(none[0].find("halftone region without patterns"), std::string::npos) << none[0];
}

// A dictionary of one directly coded symbol: flags with SDTEMPLATE 0, the context flags,
// the nominal AT pixels, one exported and one new symbol, then the coded data.
Bytes dictionary(bool used, bool retained, const Bytes& coded) {
  Bytes b;
  // 0x200 asks for the statistics to be kept for later dictionaries, and 0x100 starts from those
  // of the referred-to one.
  Put(b, (retained ? 0x200 : 0) | (used ? 0x100 : 0), 2);
  // Signed byte pairs for the AT pixels: (3, -1), (-3, -1), (2, -2) and (-2, -2). They must match
  // the positions in Template0Context, or encoder and decoder would use different contexts.
  b.insert(b.end(), {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE});
  Put(b, 1, 4);
  Put(b, 1, 4);
  b.insert(b.end(), coded.begin(), coded.end());
  return b;
}

TEST(SymbolDictionary, TwoDictionariesReusingOneRetainedDictionaryStartAlike) {
  const auto first = Picture({"111", "101", "111"});
  const auto second = Picture({"0110", "1001", "0110"});
  // The first dictionary's data; its generic statistics are what the others start from.
  MQEncoder::Ctx gb(65536);
  // The steps follow the order in which the decoder reads: height, width, pixels, the out-of-band
  // width that closes the height class, and the export runs. The integer contexts start fresh in
  // each call, while g is taken by reference, so its statistics carry over to the caller.
  auto code = [&](MQEncoder::Ctx& g, const bitmap::Bitmap& s, int exported) {
    MQEncoder e;
    MQEncoder::Ctx dh(512), dw(512), ex(512);
    e.EncodeInt(dh, s.Height);
    e.EncodeInt(dw, s.Width);
    EncodeGeneric(e, g, s);
    e.EncodeInt(dw, 0, true);
    e.EncodeInt(ex, 0);
    // The export flags are run lengths: first 0 symbols left out, then this many kept.
    e.EncodeInt(ex, exported);
    return e.Finish();
  };
  const Bytes firstData = code(gb, *first, 1);
  // Must come after coding the first symbol, when gb holds the statistics that dictionary 1
  // retains. Coding the second symbol then adapts the copy and leaves gb as it was.
  MQEncoder::Ctx fromRetained = gb;
  const Bytes reused = code(fromRetained, *second, 2);  // the import and the new symbol
  // Dictionaries 2 and 3 share the same coded bytes. If decoding 2 changed the statistics kept by
  // 1, then 3 would start from a different state and its symbol could come out wrong.
  const Bytes data = Stream({{1, 0, 0, {}, dictionary(false, true, firstData)},
                             {2, 0, 0, {1}, dictionary(true, false, reused)},
                             {3, 0, 0, {1}, dictionary(true, false, reused)}});
  auto d = open(data);
  ASSERT_TRUE(d.ok()) << d.error().message();
  segments::DecodingContext ctx;
  std::vector<std::vector<std::string>> symbols;
  for (std::int64_t n : {1, 2, 3}) {
    auto h = (*d)->Document()->GetGlobalSegment(n);
    ASSERT_TRUE(h.ok());
    auto sd = (*h)->GetSegmentData(ctx);
    ASSERT_TRUE(sd.ok()) << sd.error().message();
    auto list = dynamic_cast<segments::SymbolDictionary*>(*sd)->GetDictionary(ctx);
    ASSERT_TRUE(list.ok()) << list.error().message();
    ASSERT_EQ((*list)->size(), n == 1 ? 1u : 2u);
    // The new symbol stands behind the imported one, so back() picks the symbol coded in this
    // dictionary.
    symbols.push_back(RowsOf(*(*list)->back()));
  }
  EXPECT_EQ(symbols[0], RowsOf(*first));
  EXPECT_EQ(symbols[1], RowsOf(*second));
  EXPECT_EQ(symbols[2], RowsOf(*second));
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::testing
