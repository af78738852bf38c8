/*
 * Checks form recognition by shared word pairs: text becomes a set of neighbouring words, and a
 * detector compares that set with its template's against a threshold. The last test runs detectors
 * built from the known documents over several pages at once.
 */
#include <gtest/gtest.h>

#include "docsim/docsim.h"

namespace docsim {
namespace {

TEST(Features, WordPairs) {
  Features f = extractFeatures("Form 1040, U.S. Individual—Income");
  // Stops, commas and the dash split words as spaces do, so six lower-case words give five pairs.
  EXPECT_EQ(f, (Features{"form 1040", "1040 u", "u s", "s individual", "individual income"}));
  EXPECT_TRUE(extractFeatures("one").empty());
}

TEST(FormDetector, ThresholdIsInclusive) {
  // Template: 10 pairs. Input sharing 6 of them and adding none has Jaccard 0.6.
  std::string words = "a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 a10";
  FormDetector d = NewFormDetector(words, 0.6);
  ASSERT_EQ(d.TemplateFeatures.size(), 10u);
  EXPECT_TRUE(d.DetectForm("a0 a1 a2 a3 a4 a5 a6"));  // 6 / 10
  // 6 shared and one extra pair of its own: 6 / 11 < 0.6.
  EXPECT_FALSE(d.DetectForm("a0 a1 a2 a3 a4 a5 a6 zz"));
  // Both sets are empty here, and 0 / 0 must count as no match.
  EXPECT_FALSE(NewFormDetector("", 0.6).DetectForm(""));
}

TEST(Corpus, KnownPagesMatchThemselvesOnly) {
  auto detectors = FormDetectorsFromFS(KnownDocuments(), 0.6);
  ASSERT_TRUE(detectors.ok());
  ASSERT_EQ(detectors->size(), 18u);  // the README is not a page
  std::string page;
  for (const auto& f : KnownDocuments()) {
    if (f.path == "documents/irs/f1040.pdf-0.txt") page = std::string(f.data);
  }
  ASSERT_FALSE(page.empty());
  // The page is passed twice and its path comes back twice, so results are per input page and not
  // merged.
  auto [matched, paths] = MatchAgainstAllKnownForms({page, "unrelated text", page}, *detectors);
  EXPECT_TRUE(matched);
  EXPECT_EQ(paths, (std::vector<std::string>{"documents/irs/f1040.pdf-0.txt",
                                             "documents/irs/f1040.pdf-0.txt"}));
  EXPECT_FALSE(MatchAgainstAllKnownForms({"nothing like a form"}, *detectors).first);
}

}  // namespace
}  // namespace docsim
