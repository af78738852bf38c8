// Corpus files with one bit flipped, made in memory: every decoding loop ends on its bound or
// on the work budget, with that error, instead of running on (their times are in the JBIG2
// benchmark).
#include <gtest/gtest.h>

#include "jbig2_corpus.h"

namespace doriziveze::testing {
namespace {

namespace jb = doriziveze::internal::jbig2;

std::vector<std::uint8_t> flipped(const std::string& file, std::size_t byte, int bit) {
  auto d = ReadAll(Jbig2CorpusDir() / "jbig2" / file);
  if (byte < d.size()) d[byte] ^= static_cast<std::uint8_t>(1u << bit);
  return d;
}

// The error of decoding page 1 (empty when it decodes).
std::string decodeError(const std::string& file, const std::vector<std::uint8_t>& data, const common::Limits& limits) {
  const bool embedded = file.size() > 5 && file.substr(file.size() - 5) == ".jb2e";
  if (embedded) {
    auto r = jb::DecodeBytes(data, jb::decoder::Parameters{}, nullptr, limits);
    return r.ok() ? "" : r.error().message();
  }
  auto d = jb::decoder::Decode(std::make_shared<const std::vector<std::uint8_t>>(data), jb::decoder::Parameters{},
                               nullptr, limits);
  if (!d.ok()) return d.error().message();
  auto bm = (*d)->PageBitmap(1, "decodePage");
  return bm.ok() ? "" : bm.error().message();
}

TEST(Jbig2Damage, FlippedBitsEndOnTheirBound) {
  if (!std::filesystem::exists(Jbig2CorpusDir() / "jbig2" / "manifest.tsv")) GTEST_SKIP() << "corpus not present";
  struct Case {
    const char* file;
    std::size_t byte;
    int bit;
    const char* error;
  };
  const Case cases[] = {
      // Export runs of length 0 without end (the symbol dictionary of a scanned page).
      {"pdfbox-jbig2__006.jb2", 14619, 4, "more than 2265 export runs for 1132 symbols"},
      {"pdfbox-jbig2__20123110001.jb2", 6441, 7, "more than 1611 export runs for 805 symbols"},
      {"pdfjs__bitmap-symbol-texttopright__img000.jb2e", 237, 5, "more than 15 export runs for 7 symbols"},
      // Height classes that hold no symbol, without end.
      {"pdfjs__bitmap-symbol-big-segmentid__img000.jb2e", 57, 2, "more than 2051 height classes for 1025 symbols"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_NE(decodeError(c.file, flipped(c.file, c.byte, c.bit), common::Limits::Default()).find(c.error),
              std::string::npos);
  }
}

TEST(Jbig2Damage, FlippedBitsEndOnTheWorkBudget) {
  if (!std::filesystem::exists(Jbig2CorpusDir() / "jbig2" / "manifest.tsv")) GTEST_SKIP() << "corpus not present";
  // A budget well above what these 399 x 400 pages need, far below the default, so that the
  // test stays short under the sanitizers.
  common::Limits limits = common::Limits::Default();
  limits.maxJBIG2Work = 1u << 23;
  struct Case {
    const char* file;
    std::size_t byte;
    int bit;
  };
  const Case cases[] = {
      {"pdfjs__bitmap-symbol-big-segmentid__img000.jb2e", 277, 1},  // symbols up to the byte limit
      {"pdfjs__bitmap-symbol-refine__img000.jb2e", 349, 2},         // refined instances
      {"pdfjs__bitmap-halftone-10bpp__img000.jb2e", 381, 4},        // a huge halftone grid
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(decodeError(c.file, flipped(c.file, 0, 8), limits), "");  // bit 8: nothing flipped
    EXPECT_NE(decodeError(c.file, flipped(c.file, c.byte, c.bit), limits).find("JBIG2 work budget"), std::string::npos);
  }
}

}  // namespace
}  // namespace doriziveze::testing
