// The colour spaces and function objects of the shared corpus, read in place and resolved deep
// as the document reader hands them: every one loads, every space but Pattern converts the
// corners of its decode array and every function evaluates at the corners of its domain.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "../../../tools/pdfprobe/colour_walk.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/model/colorspace.h"
#include "doriziveze/model/functions.h"

namespace doriziveze::model {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kEvery = 4;
#else
constexpr int kEvery = 1;
#endif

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

std::vector<double> domainOf(PdfFunction& f) {
  if (auto* t = dynamic_cast<PdfFunctionType0*>(&f)) return t->Domain;
  if (auto* t = dynamic_cast<PdfFunctionType2*>(&f)) return t->Domain;
  if (auto* t = dynamic_cast<PdfFunctionType3*>(&f)) return t->Domain;
  if (auto* t = dynamic_cast<PdfFunctionType4*>(&f)) return t->Domain;
  return {};
}

TEST(ColourCorpus, EverySpaceAndFunctionLoadsAndConverts) {
  fs::path dir = fs::path(VELMORANDI_SHARED_DIR) / "corpus" / "pdf" / "files";
  if (!fs::exists(dir)) GTEST_SKIP() << "corpus not present";
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".pdf") paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  std::map<std::string, std::set<std::string>> filesByKind;  // family or function type -> files
  int listed = 0;
  for (const auto& path : paths) {
    if (listed++ % kEvery != 0) continue;
    std::string name = path.filename().string();
    SCOPED_TRACE(name);
    auto src = common::FileReadSeeker::Open(path.string());
    ASSERT_TRUE(src);
    auto p = core::NewParser(std::move(src).value());
    if (!p) continue;  // the object layer's corpus test covers files that do not open
    auto enc = (*p)->IsEncrypted();
    if (!enc || (*enc && !(*p)->IsAuthenticated())) continue;
    pdfprobe::WalkColour(**p, [&](const pdfprobe::ColourItem& item) {
      std::string where = name + " object " + std::to_string(item.object) + " " + item.key;
      if (item.isFunction) {
        auto f = newPdfFunctionFromPdfObject(item.value);
        ASSERT_TRUE(f) << where << ": " << f.error().message();
        bool stitching = dynamic_cast<PdfFunctionType3*>(f->get()) != nullptr;
        filesByKind[stitching ? "type3" : dynamic_cast<PdfFunctionType0*>(f->get()) ? "type0"
                    : dynamic_cast<PdfFunctionType2*>(f->get())                      ? "type2"
                                                                                     : "type4"]
            .insert(name);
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
      filesByKind[(*cs)->String()].insert(name);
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
  if (kEvery == 1) {
    // Every family and function type the corpus holds was reached.
    for (const char* k : {"ICCBased", "Indexed", "Separation", "DeviceN", "Lab", "CalRGB", "CalGray", "Pattern",
                          "type0", "type2", "type3", "type4"}) {
      EXPECT_TRUE(filesByKind.count(k)) << k;
    }
  }
}

}  // namespace
}  // namespace doriziveze::model
