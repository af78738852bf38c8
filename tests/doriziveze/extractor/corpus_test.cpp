// Every page of every corpus PDF walked in place with the fonts the font layer loads: no page
// crashes or hangs, and every mark has a finite box inside its page's media box and one of the
// four orientations.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "../corpus_manifest.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/extractor/extractor.h"
#include "doriziveze/model/reader.h"
#include "doriziveze/extractor/model_fonts.h"

namespace doriziveze::extractor {
namespace {

namespace fs = std::filesystem;

TEST(TextWalkCorpus, EveryPageWalks) {
  fs::path dir = doriziveze::testing::CorpusDir() / "files";
  if (!fs::exists(dir)) GTEST_SKIP() << "corpus not present at " << dir;
  const std::vector<fs::path> files = doriziveze::testing::CorpusFilesToVisit();
  std::int64_t pages = 0, marks = 0, failed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    auto src = common::FileReadSeeker::Open(files[i].string());
    if (!src) continue;
    auto reader = model::NewPdfReader(std::move(src).value(), common::Limits::Default());
    if (!reader) continue;
    auto n = (*reader)->GetNumPages();
    if (!n) continue;
    DocumentCache cache(&ModelFonts(), (*reader)->parser->limits());
    for (int p = 1; p <= *n; ++p) {
      auto page = (*reader)->GetPage(p);
      if (!page) continue;
      auto e = Extractor::New(**page, &cache);
      if (!e) continue;
      ++pages;
      auto t = (*e)->ExtractPageText();
      if (!t) {
        ++failed;
        continue;
      }
      const PdfRectangle& m = (*e)->mediaBox();
      double lox = std::min(m.Llx, m.Urx), hix = std::max(m.Llx, m.Urx);
      double loy = std::min(m.Lly, m.Ury), hiy = std::max(m.Lly, m.Ury);
      for (const auto& mk : t->pageText.marks) {
        ++marks;
        const auto& b = mk.originaBBox;
        ASSERT_TRUE(std::isfinite(b.Llx) && std::isfinite(b.Lly) && std::isfinite(b.Urx) && std::isfinite(b.Ury));
        ASSERT_TRUE(mk.orient == 0 || mk.orient == 90 || mk.orient == 180 || mk.orient == 270) << mk.orient;
        if (m.Llx <= m.Urx && m.Lly <= m.Ury) {
          ASSERT_GE(b.Llx, lox - 1e-6);
          ASSERT_LE(b.Urx, hix + 1e-6);
          ASSERT_GE(b.Lly, loy - 1e-6);
          ASSERT_LE(b.Ury, hiy + 1e-6);
        }
      }
    }
  }
  std::printf("walked %lld pages, %lld marks, %lld pages failed\n", static_cast<long long>(pages),
              static_cast<long long>(marks), static_cast<long long>(failed));
  EXPECT_GT(pages, 0);
}

}  // namespace
}  // namespace doriziveze::extractor
