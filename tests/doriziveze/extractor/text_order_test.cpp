// Reading order against pdftotext in its reading-order mode (not -layout, which reads across
// columns): the order score is the longest increasing run of our positions of the words found
// once in both texts, over their number. Then CJK pages made by `mutool create`, beside
// mutool's text and pdftotext -layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "../model/model_fixtures.h"
#include "../tool_output.h"
#include "doriziveze/extractor/document_text.h"
#include "doriziveze/extractor/text_layout.h"
#include "doriziveze/internal/strutils/strutils.h"

namespace doriziveze::extractor {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

double orderScore(const std::string& ours, const std::string& reference) {
  std::vector<std::string> a = split(ours), b = split(reference);
  std::map<std::string, std::pair<int, std::size_t>> inA, inB;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto& e = inA[a[i]];
    ++e.first;
    e.second = i;
  }
  for (std::size_t i = 0; i < b.size(); ++i) {
    auto& e = inB[b[i]];
    ++e.first;
    e.second = i;
  }
  std::vector<std::size_t> seq;  // our positions, in the reference's order
  for (const std::string& w : b) {
    auto x = inA.find(w);
    auto y = inB.find(w);
    if (x != inA.end() && x->second.first == 1 && y->second.first == 1) seq.push_back(x->second.second);
  }
  if (seq.empty()) return 0;
  std::vector<std::size_t> tails;
  for (std::size_t v : seq) {
    auto it = std::lower_bound(tails.begin(), tails.end(), v);
    if (it == tails.end()) tails.push_back(v);
    else *it = v;
  }
  return double(tails.size()) / double(seq.size());
}

std::string pdftotext(const fs::path& file) {
  fs::path out = fs::temp_directory_path() / ("dz_order_" + std::to_string(::getpid()) + ".txt");
  std::string cmd = "pdftotext -q '" + file.string() + "' '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(out);
  std::ostringstream s;
  s << in.rdbuf();
  fs::remove(out);
  return s.str();
}

// One page of Helvetica text shown at the given positions, in the given order.
std::string positionedPdf(const std::vector<std::tuple<double, double, std::string>>& texts) {
  std::string content = "BT /F1 10 Tf\n";
  for (const auto& [x, y, t] : texts) content += "1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + t + ") Tj\n";
  content += "ET";
  return model::testing::OnePage(
      "/MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R",
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
       model::testing::Stream(content)});
}

TEST(ReadingOrder, AgainstPdftotext) {
  if (std::system("pdftotext -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext not installed";
  // Two columns of distinct words under a heading and above a footer that span both, drawn
  // column by column and again row by row.
  std::vector<std::tuple<double, double, std::string>> heading = {
      {72, 720, "Heading words across both columns of this page"}};
  std::vector<std::tuple<double, double, std::string>> left, right;
  for (int i = 0; i < 12; ++i) {
    left.push_back({72, 680.0 - 12 * i, "left" + std::to_string(i) + " alpha" + std::to_string(i)});
    right.push_back({320, 680.0 - 12 * i, "right" + std::to_string(i) + " beta" + std::to_string(i)});
  }
  std::tuple<double, double, std::string> footer{72, 500, "Footer words spanning the columns again below"};
  std::vector<std::tuple<double, double, std::string>> byColumn = heading, byRow = heading;
  byColumn.insert(byColumn.end(), left.begin(), left.end());
  byColumn.insert(byColumn.end(), right.begin(), right.end());
  for (int i = 0; i < 12; ++i) {
    byRow.push_back(left[static_cast<std::size_t>(i)]);
    byRow.push_back(right[static_cast<std::size_t>(i)]);
  }
  byColumn.push_back(footer);
  byRow.push_back(footer);
  const fs::path tmp = fs::temp_directory_path();
  std::vector<fs::path> files;
  for (const auto& [name, texts] : {std::pair{"columns", byColumn}, std::pair{"rows", byRow}}) {
    fs::path f = tmp / ("dz_order_" + std::string(name) + "_" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(f, std::ios::binary) << positionedPdf(texts);
    files.push_back(f);
  }
  const fs::path tracemonkey = fs::path(VELMORANDI_SHARED_DIR) / "corpus/pdf/files/pdfjs__tracemonkey.pdf";
  if (fs::exists(tracemonkey)) files.push_back(tracemonkey);
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    auto doc = ExtractDocumentTextAtPath(f.string());
    ASSERT_TRUE(doc) << doc.error().message();
    double score = orderScore(doc->text, pdftotext(f));
    std::printf("%s: order score %.3f\n", f.filename().c_str(), score);
    EXPECT_GE(score, 0.9);
  }
  for (std::size_t i = 0; i < 2; ++i) fs::remove(files[i]);
}

// The standard output of a command that succeeded, else "<failed>".
std::string run(const std::string& cmd) {
  auto r = doriziveze::testing::RunTool(cmd);
  return r.status == 0 ? r.out : "<failed>";
}

// The text without its white space (after NFKC, which makes an ideographic space a space).
std::string withoutSpace(const std::string& s) {
  std::string out;
  for (const std::string& w : split(nfkc(s))) out += w;
  return out;
}

TEST(ReadingOrder, CjkLinesKeepTheirOrder) {
  if (run("command -v mutool >/dev/null && command -v pdftotext >/dev/null && echo y") != "y\n")
    GTEST_SKIP() << "mutool or pdftotext missing";
  // Words apart by full-width spaces (as wide as a column gap) above a line of Latin text, in
  // each CJK collection's font, written horizontally and vertically. The walk advances
  // vertical fonts horizontally too, so both give the same two lines.
  static const struct {
    const char* lang;
    const char32_t* line;
  } pages[] = {
      {"ko", U"\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8 \uCD94\uCD9C \uC2DC\uD5D8"},
      {"ja", U"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3000\u62BD\u51FA \u8A66\u9A13"},
      {"zh-Hans", U"\u4E2D\u6587 \u6587\u672C \u63D0\u53D6 \u6D4B\u8BD5"},
      {"zh-Hant", U"\u4E2D\u6587 \u6587\u5B57 \u64F7\u53D6 \u6E2C\u8A66"},
  };
  auto utf16 = [](const std::u32string& s) {
    std::string hex;
    char buf[8];
    for (char32_t c : s) {
      std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
      hex += buf;
    }
    return hex;
  };
  const fs::path dir = fs::temp_directory_path() / ("dz_cjk_order_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int compared = 0;
  for (const auto& p : pages) {
    for (const char* mode : {"H", "V"}) {
      const std::string name = std::string(p.lang) + "-" + mode;
      SCOPED_TRACE(name);
      const fs::path txt = dir / (name + ".txt"), pdf = dir / (name + ".pdf");
      std::ofstream(txt) << "%%MediaBox 0 0 612 792\n%%CJKFont F1 " << p.lang << " " << mode
                         << " serif\nBT /F1 24 Tf 50 700 Td <" << utf16(p.line) << "> Tj 0 -40 Td <"
                         << utf16(U"ABC 123") << "> Tj ET\n";
      ASSERT_EQ(run("mutool create -o '" + pdf.string() + "' '" + txt.string() + "' && echo y"), "y\n");
      auto doc = ExtractDocumentTextAtPath(pdf.string());
      ASSERT_TRUE(doc) << doc.error().message();
      const std::string want = internal::strutils::EncodeUTF8(p.line) + "\nABC 123";
      // mutool reads the lines in the order drawn; pdftotext places vertical glyphs down the
      // page, so it is the reference for the horizontal pages only.
      EXPECT_EQ(withoutSpace(doc->text), withoutSpace(run("mutool draw -q -F txt '" + pdf.string() + "' 2>/dev/null")));
      EXPECT_EQ(split(nfkc(doc->text)), split(nfkc(want)));
      if (std::string(mode) == "H") {
        EXPECT_EQ(split(nfkc(doc->text)), split(nfkc(run("pdftotext -q -layout '" + pdf.string() + "' -"))));
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, 8);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace doriziveze::extractor
