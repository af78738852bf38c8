// The outlines of the corpus files beside qpdf's JSON of the same files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::model {
namespace {

namespace fs = std::filesystem;

std::string RunTool(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// "title" lines indented by depth, for qpdf's tree and ours.
void QpdfLines(const nlohmann::json& list, int depth, std::vector<std::string>& out) {
  for (const auto& e : list) {
    // qpdf keeps a UTF-16 title's terminating NUL, which our decoded text drops.
    std::string title = e.value("title", "");
    while (!title.empty() && title.back() == '\0') title.pop_back();
    out.push_back(std::string(2 * depth, ' ') + title);
    if (e.contains("kids")) QpdfLines(e["kids"], depth + 1, out);
  }
}
void OurLines(const std::vector<OutlineItem>& list, int depth, std::vector<std::string>& out) {
  for (const auto& e : list) {
    out.push_back(std::string(2 * depth, ' ') + e.Title);
    OurLines(e.Entries, depth + 1, out);
  }
}

TEST(OutlineCorpus, TitlesAndNestingEqualQpdfs) {
  fs::path dir = fs::path(VELMORANDI_SHARED_DIR) / "corpus" / "pdf";
  std::ifstream manifest(dir / "manifest.tsv");
  if (!manifest) GTEST_SKIP() << "corpus not present";
  std::string line;
  int compared = 0;
  while (std::getline(manifest, line)) {
    std::istringstream cols(line);
    std::string file, source, features;
    std::getline(cols, file, '\t');
    std::getline(cols, source, '\t');
    std::getline(cols, features, '\t');
    if (features.find("outlines") == std::string::npos) continue;
    auto path = dir / "files" / file;
    auto json = nlohmann::json::parse(RunTool("qpdf --json=2 --json-key=outlines '" + path.string() + "' 2>/dev/null"),
                                      nullptr, false);
    if (json.is_discarded() || !json.contains("outlines")) continue;
    auto src = common::FileReadSeeker::Open(path.string());
    ASSERT_TRUE(src);
    auto r = NewPdfReader(std::move(src).value());
    if (!r || (*r)->parser->GetCrypter()) continue;
    std::vector<std::string> theirs, ours;
    QpdfLines(json["outlines"], 0, theirs);
    auto o = (*r)->GetOutlines();
    if (o) OurLines(o->Entries, 0, ours);
    EXPECT_EQ(ours, theirs) << file;
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace doriziveze::model
