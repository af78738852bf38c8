// The JBIG2 pages of the shared corpus decode to their checksums: the small pages (every
// fourth in sanitized builds) here, the large scanned pages in their own plain-only test.
// The robustness rows end with an error or a bitmap, without crash.
#include <gtest/gtest.h>

#include "../../../corpus_manifest.h"
#include "jbig2_corpus.h"

namespace doriziveze::testing {
namespace {

#ifndef JBIG2_LARGE_PAGES
#define JBIG2_LARGE_PAGES 0
#endif

bool isLarge(const Jbig2Row& r) { return r.width * r.height > 1000000; }

TEST(Jbig2Corpus, PagesDecodeToTheirChecksums) {
  if (!std::filesystem::exists(Jbig2CorpusDir() / "jbig2" / "manifest.tsv")) GTEST_SKIP() << "corpus not present";
  std::vector<Jbig2Row> rows;
  for (const auto& r : ReadJbig2Manifest()) {
    if (isLarge(r) == static_cast<bool>(JBIG2_LARGE_PAGES)) rows.push_back(r);
  }
  if (!JBIG2_LARGE_PAGES) rows = SampleCorpus(rows);
  int checked = 0;
  for (const auto& r : rows) {
    const auto [md5, err] = DecodeRow(r);
    if (r.expectedMD5.empty()) continue;  // robustness row: reaching here is the test
    EXPECT_EQ(md5, r.expectedMD5) << r.id << " " << err;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace doriziveze::testing
