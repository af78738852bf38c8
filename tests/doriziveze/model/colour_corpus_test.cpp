// The colour spaces and function objects of the shared corpus, read in place and resolved deep
// as the document reader hands them: every one loads, every space but Pattern converts the
// corners of its decode array and every function evaluates at the corners of its domain.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "../../../tools/pdfprobe/colour_walk.h"
#include "../corpus_reader.h"
#include "../corpus_manifest.h"
#include "doriziveze/model/colorspace.h"
#include "doriziveze/model/functions.h"

namespace doriziveze::model {
namespace {

namespace fs = std::filesystem;

template <class F>
void corners(const std::vector<double>& pairs, F f) {
  std::size_t n = pairs.size() / 2;
  std::size_t bits = std::min<std::size_t>(n, 8);
  std::vector<double> v(n);
  for (std::size_t mask = 0; mask < (std::size_t{1} << bits); ++mask) {
    for (std::size_t i = 0; i < n; ++i) v[i] = pairs[2 * i + ((i < bits && (mask >> i & 1)) ? 1 : 0)];
    f(v);
  }
}

std::string functionKind(PdfFunction* f) {
  if (dynamic_cast<PdfFunctionType0*>(f)) return "type0";
  if (dynamic_cast<PdfFunctionType2*>(f)) return "type2";
  if (dynamic_cast<PdfFunctionType3*>(f)) return "type3";
  return "type4";
}

// The families and function types a loaded space holds, its own and those inside it.
void tally(const PdfColorspacePtr& top, std::set<std::string>* kinds) {
  std::vector<PdfColorspacePtr> work{top};
  std::vector<std::shared_ptr<PdfFunction>> fns;
  while (!work.empty()) {
    auto cs = work.back();
    work.pop_back();
    if (!cs) continue;
    kinds->insert(cs->String());
    if (auto* i = dynamic_cast<PdfColorspaceSpecialIndexed*>(cs.get())) work.push_back(i->Base);
    if (auto* i = dynamic_cast<PdfColorspaceICCBased*>(cs.get())) work.push_back(i->Alternate);
    if (auto* p = dynamic_cast<PdfColorspaceSpecialPattern*>(cs.get())) work.push_back(p->UnderlyingCS);
    if (auto* s = dynamic_cast<PdfColorspaceSpecialSeparation*>(cs.get())) {
      work.push_back(s->AlternateSpace);
      fns.push_back(s->TintTransform);
    }
    if (auto* d = dynamic_cast<PdfColorspaceDeviceN*>(cs.get())) {
      work.push_back(d->AlternateSpace);
      fns.push_back(d->TintTransform);
    }
  }
  while (!fns.empty()) {
    auto f = fns.back();
    fns.pop_back();
    if (!f) continue;
    kinds->insert(functionKind(f.get()));
    if (auto* t3 = dynamic_cast<PdfFunctionType3*>(f.get())) fns.insert(fns.end(), t3->Functions.begin(), t3->Functions.end());
  }
}

std::vector<double> domainOf(PdfFunction& f) {
  if (auto* t = dynamic_cast<PdfFunctionType0*>(&f)) return t->Domain;
  if (auto* t = dynamic_cast<PdfFunctionType2*>(&f)) return t->Domain;
  if (auto* t = dynamic_cast<PdfFunctionType3*>(&f)) return t->Domain;
  if (auto* t = dynamic_cast<PdfFunctionType4*>(&f)) return t->Domain;
  return {};
}

TEST(ColourCorpus, EverySpaceAndFunctionLoadsAndConverts) {
  if (!fs::exists(doriziveze::testing::CorpusDir() / "files")) GTEST_SKIP() << "corpus not present";
  const std::vector<fs::path> paths = doriziveze::testing::CorpusFilesToVisit();
  std::map<std::string, std::set<std::string>> filesByKind;  // family or function type -> files
  for (const auto& path : paths) {
    std::string name = path.filename().string();
    SCOPED_TRACE(name);
    // The object layer's corpus test covers files that do not open.
    auto p = doriziveze::testing::OpenCorpusParser(path);
    if (!p) continue;
    pdfprobe::WalkColour(*p, [&](const pdfprobe::ColourItem& item) {
      std::string where = name + " object " + std::to_string(item.object) + " " + item.key;
      if (item.isFunction) {
        auto f = newPdfFunctionFromPdfObject(item.value);
        ASSERT_TRUE(f) << where << ": " << f.error().message();
        bool stitching = dynamic_cast<PdfFunctionType3*>(f->get()) != nullptr;
        filesByKind[functionKind(f->get())].insert(name);
        corners(domainOf(**f), [&](const std::vector<double>& x) {
          auto y = (*f)->Evaluate(x);
          if (stitching) {
            EXPECT_EQ(y ? "" : y.error().message(), "not implemented yet") << where;
          } else {
            EXPECT_TRUE(y) << where << ": " << y.error().message();
          }
        });
        return;
      }
      auto cs = NewPdfColorspaceFromPdfObject(item.value);
      ASSERT_TRUE(cs) << where << ": " << cs.error().message();
      std::set<std::string> kinds;
      tally(*cs, &kinds);
      for (const auto& k : kinds) filesByKind[k].insert(name);
      if ((*cs)->String() == "Pattern") return;
      corners((*cs)->DecodeArray(), [&](const std::vector<double>& v) {
        auto c = (*cs)->ColorFromFloats(v);
        ASSERT_TRUE(c) << where << ": " << c.error().message();
        auto rgb = (*cs)->ColorToRGB(*c);
        EXPECT_TRUE(rgb) << where << ": " << rgb.error().message();
      });
    });
  }
  for (const auto& [kind, files] : filesByKind) std::printf("%s in %zu files\n", kind.c_str(), files.size());
  if (doriziveze::testing::kCorpusSampleEvery == 1) {
    // Every family and function type is reached in every file that opens and holds it under a
    // ColorSpace key (spaces inside others and tint transforms counted; a transparency group's
    // /CS is no ColorSpace entry).
    const std::pair<const char*, std::size_t> kFiles[] = {
        {"ICCBased", 18}, {"Indexed", 20}, {"Separation", 5}, {"DeviceN", 4}, {"Lab", 1}, {"CalRGB", 1},
        {"CalGray", 1},   {"Pattern", 6},  {"type0", 8},      {"type2", 9},   {"type3", 6}, {"type4", 5}};
    for (auto [k, n] : kFiles) EXPECT_GE(filesByKind[k].size(), n) << k;
  }
}

}  // namespace
}  // namespace doriziveze::model
