// The real files of the shared corpus, read in place: every file with a page count in the
// manifest opens with that count; the files qpdf checks cleanly give every page's media box
// and joined content.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../corpus_manifest.h"
#include "../corpus_reader.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/common/limits.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::model {
namespace {

namespace fs = std::filesystem;

// Files qpdf reads cleanly whose structure the object layer cannot reach, with the reason.
const std::map<std::string, std::string> kKnownUnreadable = {};

TEST(ModelCorpus, PageCountsMediaBoxesAndContent) {
  const fs::path dir = doriziveze::testing::CorpusDir();
  if (!fs::exists(dir / "files")) GTEST_SKIP() << "corpus not present";
  auto manifest = doriziveze::testing::ReadCorpusManifest(dir / "manifest.tsv");
  std::vector<std::string> names;
  for (const auto& [name, e] : manifest) {
    if (!e.pagesQpdf.empty()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names = doriziveze::testing::SampleCorpus(names);
  int files = 0, opened = 0, pages = 0;
  for (const auto& name : names) {
    const auto& e = manifest[name];
    SCOPED_TRACE(name);
    ++files;
    const bool clean = e.qpdfCheck == "0";
    auto r = doriziveze::testing::OpenCorpusFile(dir / "files" / name, e.userPassword);
    if (!r) {
      EXPECT_TRUE(!clean || kKnownUnreadable.count(name)) << "qpdf-clean file fails to open: " << r.error().message();
      continue;
    }
    ++opened;
    auto n = (*r)->GetNumPages();
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(std::to_string(*n), e.pagesQpdf);
    if (!clean) continue;
    for (int p = 1; p <= *n; ++p) {
      auto page = (*r)->GetPage(p);
      ASSERT_TRUE(page);
      auto box = (*page)->GetMediaBox();
      EXPECT_TRUE(box) << "page " << p << ": " << box.error().message();
      auto content = (*page)->GetAllContentStreams();
      if (!content) {
        EXPECT_TRUE(common::Is(content.error(), common::ErrLimitExceeded) ||
                    common::Is(content.error(), core::ErrFilterNotAvailable))
            << "page " << p << ": " << content.error().message();
      }
      ++pages;
    }
  }
  EXPECT_GT(files, 0);
  EXPECT_GT(opened, files * 3 / 4);
  EXPECT_GT(pages, 0);
}

}  // namespace
}  // namespace doriziveze::model
