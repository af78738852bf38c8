/*
 * Checks the encoder's segment layout against literal bytes, without decoding any pixels. A small
 * document is built in file or embedded mode, encoded, and compared at its start and, for files,
 * at its end. Further cases cover documents without pages, blank classified pages and repeated
 * encoding, which must give identical bytes. The rounding of log2up is checked last.
 */
#include "doriziveze/internal/jbig2/document/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doriziveze/internal/jbig2/encoder/classer/classer.h"

namespace doriziveze::internal::jbig2::document {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes tail(const Bytes& b, std::size_t from) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.end()); }

TEST(DocumentEncoder, OnePageLayouts) {
  auto white = *bitmap::New(1, 1);
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "file" : "embedded");
    auto doc = InitEncodeDocument(full);
    ASSERT_TRUE(doc->AddGenericPage(white, false));
    auto second = doc->AddGenericPage(white, false);
    // Only file mode accepts a second page; the refused call must leave the embedded document able
    // to encode its first.
    EXPECT_EQ(static_cast<bool>(second), full);
    if (!full) {
      EXPECT_NE(second.error().message().find("FileMode disallows adding more than one page"), std::string::npos);
    }
    auto out = doc->Encode();
    ASSERT_TRUE(out);
    Bytes want;
    // The file header takes 13 bytes and ends in the page count, 2. Embedded output starts
    // directly with the first segment.
    if (full) want = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 2};
    // An 11-byte segment header (number 0, type 0x30, page 1, length 19) and 19 bytes of page
    // information, starting with width 1 and height 1.
    const Bytes info = {0, 0, 0, 0, 0x30, 0, 1, 0, 0, 0, 19, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0};
    want.insert(want.end(), info.begin(), info.end());
    ASSERT_GE(out->size(), want.size());
    EXPECT_EQ(Bytes(out->begin(), out->begin() + static_cast<std::ptrdiff_t>(want.size())), want);
    const Bytes region = {0, 0, 0, 1, 0x26, 0, 1};
    EXPECT_EQ(Bytes(out->begin() + static_cast<std::ptrdiff_t>(want.size()),
                    out->begin() + static_cast<std::ptrdiff_t>(want.size() + region.size())),
              region);
    if (full) {
      // Page 2 numbers on; the file ends with the end-of-page and end-of-file segments.
      const Bytes end = {0, 0, 0, 5, 0x31, 0, 2, 0, 0, 0, 0, 0, 0, 0, 6, 0x33, 0, 0, 0, 0, 0, 0};
      // Each page takes three segment numbers, 0 to 2 and 3 to 5, so the end of file is number 6.
      EXPECT_EQ(tail(*out, out->size() - end.size()), end);
    }
    // Every Encode writes the document afresh.
    auto again = doc->Encode();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *out);
  }
  auto empty = InitEncodeDocument(true);
  auto e = empty->Encode();
  ASSERT_TRUE(e);
  // With no pages the count is 0 and the end-of-file segment is number 0.
  EXPECT_EQ(*e, (Bytes{0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x33, 0, 0, 0, 0, 0, 0}));
  auto none = InitEncodeDocument(false)->Encode();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Classified pages without a single component are written as generic pages.
  auto blank = InitEncodeDocument(true);
  ASSERT_TRUE(blank->AddClassifiedPage(*bitmap::New(30, 20), encoder::classer::RankHaus));
  ASSERT_TRUE(blank->AddClassifiedPage(*bitmap::New(30, 20), encoder::classer::RankHaus));
  auto b = blank->Encode();
  ASSERT_TRUE(b) << b.error().message();
  // Skips the 13-byte file header, the 30-byte page information segment and the 4-byte segment
  // number, landing on the type byte of the second segment.
  EXPECT_EQ((*b)[13 + 30 + 4], static_cast<int>(segments::Type::TImmediateGenericRegion));
  // A classified document encodes the same twice.
  auto glyphs = *bitmap::New(40, 20);
  // Columns 3-4, 12-13 and 25 form three separate strokes, each seven rows high.
  for (std::int64_t x : {3, 4, 12, 13, 25}) {
    for (std::int64_t y = 5; y < 12; ++y) ASSERT_TRUE(glyphs->SetPixel(x, y, 1));
  }
  auto doc = InitEncodeDocument(true);
  ASSERT_TRUE(doc->AddClassifiedPage(*glyphs->Copy(), encoder::classer::Correlation));
  ASSERT_TRUE(doc->AddClassifiedPage(*glyphs->Copy(), encoder::classer::Correlation));
  auto first = doc->Encode();
  ASSERT_TRUE(first);
  EXPECT_EQ(*doc->Encode(), *first);
  EXPECT_EQ(log2up(0), 0);
  EXPECT_EQ(log2up(1), 0);
  EXPECT_EQ(log2up(2), 1);
  // Rounds up: 4 values fit in 2 bits, so 5 need 3.
  EXPECT_EQ(log2up(5), 3);
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::document
