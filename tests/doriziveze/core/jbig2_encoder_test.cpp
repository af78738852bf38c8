// The JBIG2Decode filter: parameters and globals resolved through the stream's parser, the
// output's polarity and packing, and the JBIG2 images of the corpus's PDF files, which
// decode through DecodeStream to the pixels of the JBIG2 corpus rows cut out of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "../internal/jbig2/corpus/jbig2_corpus.h"
#include "../internal/jbig2/document/builder.h"
#include "doriziveze/core/jbig2_encoder.h"
#include "doriziveze/core/stream_encoder.h"
#include "pdf_builder.h"

namespace doriziveze::core {
namespace {

namespace jt = internal::jbig2::testing;

std::string text(const jt::Bytes& b) { return std::string(b.begin(), b.end()); }

// Length is taken from the data itself, and the bytes go in through iterators, so zero bytes
// inside the segments survive.
std::string streamObj(const std::string& dict, const jt::Bytes& data) {
  return "<<" + dict + " /Length " + std::to_string(data.size()) + ">>\nstream\n" + text(data) + "\nendstream";
}

// A 10 x 2 page of one MMR region, and globals holding one extension segment.
jt::Bytes page() {
  // A 1 in the picture is a black pixel; the filter's output has the opposite polarity.
  const auto r = jt::Picture({"1100000001", "0000000000"});
  return jt::Stream({{1, 48, 1, {}, jt::PageInfo(10, 2)}, {2, 38, 1, {}, jt::MMRRegion(*r, 0, 0, 0)}});
}
// The segment belongs to page 0, which in JBIG2 means to no particular page, whereas the segments
// of page() belong to page 1.
jt::Bytes globals() { return jt::Stream({{7, 62, 0, {}, {0, 0, 0, 0}}}); }

// The first body becomes object 1, the image to decode, and the others are numbered from 2, which
// is what references such as 2 0 R in the tests rely on. An error from opening, lookup or decoding
// is returned as it is.
Result<Bytes> decodeObject(const std::vector<std::string>& bodies) {
  auto p = testing::Open(testing::BuildPdf(bodies).bytes);
  if (!p) return p.error();
  auto o = (*p)->LookupByNumber(1);
  if (!o) return o.error();
  auto s = As<PdfObjectStream>(*o);
  if (!s) return Error("not a stream");
  return DecodeStream(*s);
}

TEST(JBIG2Filter, ResolvesParametersAndGlobalsThroughTheStreamsParser) {
  // 1 = white, rows packed back to back: 0011111110 1111111111.
  const Bytes want = {0x3F, 0xBF, 0xF0};
  auto direct = decodeObject({streamObj("/Filter /JBIG2Decode /DecodeParms <</JBIG2Globals 2 0 R>>", page()),
                              streamObj("", globals())});
  ASSERT_TRUE(direct) << direct.error().message();
  // The 20 pixels take two and a half bytes: 00111111 10111111 1111, with the last four bits
  // filled with 0, give 3F BF F0.
  EXPECT_EQ(*direct, want);
  auto viaReference = decodeObject({streamObj("/Filter /JBIG2Decode /DecodeParms 3 0 R", page()),
                                    streamObj("", globals()), "<</JBIG2Globals 2 0 R>>"});
  ASSERT_TRUE(viaReference) << viaReference.error().message();
  EXPECT_EQ(*viaReference, want);
  // There is no object 9: a reference that leads nowhere must fail the decode, not count as an
  // absent entry.
  EXPECT_FALSE(decodeObject({streamObj("/Filter /JBIG2Decode /DecodeParms <</JBIG2Globals 9 0 R>>", page())}));
  EXPECT_FALSE(decodeObject({streamObj("/Filter /JBIG2Decode /DecodeParms 9 0 R", page())}));
  // The second object holds the segments of a page, none of which can serve as a global one.
  EXPECT_FALSE(decodeObject({streamObj("/Filter /JBIG2Decode /DecodeParms <</JBIG2Globals 2 0 R>>", page()),
                             streamObj("", page())}))
      << "globals without a global segment";
  // The filter only decodes; encoding reports an error.
  JBIG2Encoder enc;
  EXPECT_FALSE(enc.EncodeBytes(Bytes{1, 2, 3}));
}

TEST(JBIG2Filter, CorpusImagesDecodeThroughDecodeStream) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VELMORANDI_SHARED_DIR) / "corpus" / "pdf" / "files";
  if (!fs::exists(dir) || !fs::exists(doriziveze::testing::Jbig2CorpusDir() / "jbig2")) {
    GTEST_SKIP() << "corpus not present";
  }
  std::map<std::string, doriziveze::testing::Jbig2Row> rows;
  for (const auto& r : doriziveze::testing::ReadJbig2Manifest()) rows[r.id] = r;
  int compared = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().stem().string();
    if (name.rfind("pdfjs__bitmap-", 0) != 0 && name != "pdfjs__jbig2_symbol_offset") continue;
    // Only files whose first image has a manifest row with a checksum can be compared; the rest
    // are skipped.
    auto row = rows.find(name + "__img000");
    if (row == rows.end() || row->second.expectedMD5.empty()) continue;
    SCOPED_TRACE(name);
    auto src = common::FileReadSeeker::Open(e.path().string());
    ASSERT_TRUE(src);
    auto p = NewParser(std::move(src).value());
    ASSERT_TRUE(p) << p.error().message();
    bool found = false;
    // Looks through the low object numbers and stops at the first stream whose Filter is the plain
    // name; a filter given as an array is not matched.
    for (std::int64_t n = 1; n < 64 && !found; ++n) {
      auto o = (*p)->LookupByNumber(n);
      if (!o) continue;
      auto s = As<PdfObjectStream>(*o);
      if (!s || !s->Dict) continue;
      auto f = As<PdfObjectName>(TraceToDirectObject(s->Get("Filter")));
      if (!f || f->val != "JBIG2Decode") continue;
      found = true;
      auto out = DecodeStream(*s);
      ASSERT_TRUE(out) << out.error().message();
      // Back to padded rows with 1 = black, the form of the checksums.
      const std::int64_t w = row->second.width, h = row->second.height, stride = (w + 7) / 8;
      ASSERT_GE(static_cast<std::int64_t>(out->size()) * 8, w * h);
      // Starts out all white, so that the loop sets bits for black pixels only. At width 10 the
      // stride is 2, and pixel 13 is x 3 of row 1: it is read from bit 2 of output byte 1 and, if
      // black, sets 0x10 in padded byte 2.
      Bytes padded(static_cast<std::size_t>(stride * h), 0);
      for (std::int64_t i = 0; i < w * h; ++i) {
        const bool white = ((*out)[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1;
        const std::int64_t x = i % w, y = i / w;
        if (!white) padded[static_cast<std::size_t>(y * stride + x / 8)] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
      EXPECT_EQ(doriziveze::testing::MD5Hex(padded.data(), padded.size()), row->second.expectedMD5);
      ++compared;
    }
    EXPECT_TRUE(found);
  }
  // Without a minimum, the test would pass even if the name filter or the manifest matched
  // nothing.
  EXPECT_GE(compared, 20);
}

}  // namespace
}  // namespace doriziveze::core
