// The shadings and patterns of the shared corpus, read in place: every shading and pattern
// object loads after deep resolution, writing it back keeps every key where it was, and the
// pages' resource look-ups find every pattern and shading they name. Loaded records are
// dropped again, so the sanitized run also shows that none of them leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "../../../tools/pdfprobe/colour_walk.h"
#include "../corpus_reader.h"
#include "../corpus_manifest.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/model/page.h"
#include "doriziveze/model/pattern.h"
#include "doriziveze/model/reader.h"
#include "doriziveze/model/resources.h"

namespace doriziveze::model {
namespace {

namespace fs = std::filesystem;

// Gives the dictionary of a stream, of an indirect object or of a plain value, and null for
// anything else. Only one indirect layer is opened.
std::shared_ptr<core::PdfObjectDictionary> dictOf(const core::PdfObjectPtr& v) {
  if (auto s = core::As<core::PdfObjectStream>(v)) return s->Dict;
  if (auto io = core::As<core::PdfIndirectObject>(v)) return core::As<core::PdfObjectDictionary>(io->Inner);
  return core::As<core::PdfObjectDictionary>(v);
}

// Writing back leaves the keys that were there in their places and adds only Type.
void expectKeysKept(const std::vector<std::string>& before, const core::PdfObjectPtr& written,
                    const std::string& where) {
  auto d = dictOf(written);
  ASSERT_NE(d, nullptr) << where;
  const auto& after = d->Keys();
  // Must come before the comparison below, which reads as many keys from the new list as the old
  // one has.
  ASSERT_GE(after.size(), before.size()) << where;
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << where;
  // Whatever lies past the old keys may only be Type: [ShadingType, Coords] may become
  // [ShadingType, Coords, Type], but not with Type in front.
  for (std::size_t i = before.size(); i < after.size(); ++i) EXPECT_EQ(after[i], "Type") << where;
}

// The text is also the key looked up in the table of expected counts, so the two spellings must
// agree.
std::string shadingKind(PdfShading& s) { return "shading type" + std::to_string(s.ShadingType->val); }

TEST(PatternCorpus, EveryShadingAndPatternLoadsAndWritesBack) {
  auto paths = doriziveze::testing::CorpusFilesToVisit();
  if (paths.empty()) GTEST_SKIP() << "corpus not present";
  // Sets of file names, so a file with many shadings of one kind counts once.
  std::map<std::string, std::set<std::string>> filesByKind;
  for (const auto& path : paths) {
    std::string name = path.filename().string();
    SCOPED_TRACE(name);
    auto p = doriziveze::testing::OpenCorpusParser(path);
    if (!p) continue;
    // Everything is loaded before anything is written back: writers write into the document's
    // own objects, which other shadings and patterns may share.
    struct Loaded {
      std::string where;
      std::vector<std::string> before;
      core::PdfObjectPtr value;
      std::shared_ptr<PdfModel> record;  // keeps the base alive
      // A raw pointer to the record's context, through which the object is written back. It is
      // used after the walk has ended, which is why the record is held beside it.
      PdfModel* sub;
    };
    std::vector<Loaded> loaded;
    pdfprobe::WalkColour(
        *p,
        [&](const pdfprobe::ColourItem& item) {
          if (item.object_kind == pdfprobe::ColourItem::Object::None) return;
          std::string where = name + " object " + std::to_string(item.object);
          // This is a copy of the key list, taken before loading, so later writes into the
          // dictionary cannot alter it.
          auto before = dictOf(item.value)->Keys();
          if (item.object_kind == pdfprobe::ColourItem::Object::Shading) {
            auto s = newPdfShadingFromPdfObject(item.value);
            // A failed ASSERT returns from this callback only, so the walk itself is not ended by
            // it.
            ASSERT_TRUE(s) << where << ": " << s.error().message();
            filesByKind[shadingKind(**s)].insert(name);
            loaded.push_back({where, before, item.value, *s, (*s)->context.get()});
            return;
          }
          auto pat = newPdfPatternFromPdfObject(item.value);
          ASSERT_TRUE(pat) << where << ": " << pat.error().message();
          filesByKind[(*pat)->IsTiling() ? "tiling" : "shading pattern"].insert(name);
          if (auto* t = (*pat)->GetAsTilingPattern()) {
            auto c = t->GetContentStream();
            EXPECT_TRUE(c) << where << ": " << c.error().message();
          } else {
            // A shading pattern is counted twice, as a pattern and under the type of the shading
            // it holds.
            filesByKind[shadingKind(*(*pat)->GetAsShadingPattern()->Shading)].insert(name);
          }
          loaded.push_back({where, before, item.value, *pat, (*pat)->context.get()});
        },
        true);
    for (const auto& l : loaded) {
      auto w = l.sub->ToPdfObject();
      // The writer must hand back the very object that was loaded, filled in place, and not an
      // equal copy.
      EXPECT_EQ(w, l.value) << l.where;
      expectKeysKept(l.before, w, l.where);
    }
  }
  for (const auto& [kind, files] : filesByKind) std::printf("%s in %zu files\n", kind.c_str(), files.size());
  // The counts hold only when every corpus file is visited; a sampled run may miss a kind
  // altogether. They are lower bounds, so further files do not break them.
  if (doriziveze::testing::kCorpusSampleEvery == 1) {
    const std::pair<const char*, std::size_t> kFiles[] = {
        {"shading type2", 11}, {"shading type3", 2}, {"shading type7", 3}, {"tiling", 6}, {"shading pattern", 4}};
    for (auto [k, n] : kFiles) EXPECT_GE(filesByKind[k].size(), n) << k;
  }
}

TEST(PatternCorpus, ResourceLookupsLoadEveryNamedPatternAndShading) {
  auto paths = doriziveze::testing::CorpusFilesToVisit();
  if (paths.empty()) GTEST_SKIP() << "corpus not present";
  int found = 0;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.filename().string());
    auto src = common::FileReadSeeker::Open(path.string());
    ASSERT_TRUE(src);
    auto r = NewPdfReader(std::move(src).value());
    // A file that cannot be read from disk ends the test, but one the reader rejects is skipped,
    // as is one whose page count fails.
    if (!r) continue;
    auto n = (*r)->GetNumPages();
    if (!n) continue;
    // Pages count from 1, and only the first 50 of each document are tried.
    for (int i = 1; i <= std::min(*n, 50); ++i) {
      auto page = (*r)->GetPage(i);
      if (!page || !(*page)->Resources) continue;
      auto& res = *(*page)->Resources;
      for (const auto& [category, isPattern] : {std::pair{res.Pattern, true}, std::pair{res.Shading, false}}) {
        // The category may be a reference, so it is traced to the dictionary first; a page without
        // one is passed over.
        auto d = core::As<core::PdfObjectDictionary>(core::TraceToDirectObject(category));
        if (!d) continue;
        for (const auto& key : d->Keys()) {
          // The second half of the pair says whether the name was found and loaded.
          bool ok = isPattern ? res.GetPatternByName(key).second : res.GetShadingByName(key).second;
          EXPECT_TRUE(ok) << "page " << i << " " << key;
          ++found;
        }
      }
    }
  }
  if (doriziveze::testing::kCorpusSampleEvery == 1) {
    // Without this the test would pass even if no page named a pattern or shading.
    EXPECT_GT(found, 0);
  }
}

}  // namespace
}  // namespace doriziveze::model
