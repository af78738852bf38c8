// Every page of every corpus PDF walked in place with the fonts the font layer loads: no page
// crashes or hangs, and every mark has a finite box inside its page's media box and one of the
// four orientations.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "../corpus_manifest.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/extractor/extractor.h"
#include "doriziveze/model/reader.h"
#include "../corpus_reader.h"
#include "doriziveze/extractor/model_fonts.h"
#include "mark_text.h"
#include "walk_pages.h"

namespace doriziveze::extractor {
namespace {

namespace fs = std::filesystem;

// Corpus PDFs are walked page by page into text marks, which are then judged in two ways. The
// first test checks only the geometry of the marks and tolerates files and pages that fail,
// reporting the failed pages as a count. The second compares the characters of the marks with
// stored pdftotext output, as bags without order, and there a file that does not open is a
// failure. Both use one DocumentCache per file for its pages, visit a sample of the files in
// sanitized builds, and skip when the corpus is absent.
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
      ++pages;
      auto t = testing::WalkPage(**reader, p, cache);
      if (!t) {
        ++failed;
        continue;
      }
      const PdfRectangle& m = t->pageText.pageSize;
      double lox = std::min(m.Llx, m.Urx), hix = std::max(m.Llx, m.Urx);
      double loy = std::min(m.Lly, m.Ury), hiy = std::max(m.Lly, m.Ury);
      for (const auto& mk : t->pageText.marks) {
        ++marks;
        const auto& b = mk.originaBBox();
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


// The reference text of a corpus file, or empty.
std::string reference(const fs::path& dir, const std::string& name, const char* tool) {
  // A missing file is not reported: the stream fails to open and the result is an empty string. In
  // the selection below that means no words, so the file is not chosen.
  std::ifstream in(dir / "reference" / (name + "." + tool + ".txt"), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Words are split at white space alone, so case and punctuation count as differences. "a b a"
// gives a:2 and b:1.
std::map<std::string, int> wordBag(const std::string& text) {
  std::map<std::string, int> bag;
  std::istringstream in(text);
  for (std::string w; in >> w;) ++bag[w];
  return bag;
}

// Shared count of two bags, and their sizes.
template <class Bag>
std::tuple<double, double, double> overlap(const Bag& a, const Bag& b) {
  // A key counts as often as both bags have it. The bags {a:2, b:1} and {a:1, c:1} give 1 shared,
  // with sizes 3 and 2.
  double both = 0, na = 0, nb = 0;
  for (const auto& [k, n] : a) {
    na += n;
    if (auto it = b.find(k); it != b.end()) both += std::min(n, it->second);
  }
  for (const auto& [k, n] : b) nb += n;
  return {both, na, nb};
}

// The non-space characters of a text, NFKC, as a bag of code points.
void addChars(const std::string& text, std::map<std::string, int>& bag) {
  // NFKC turns compatibility forms into plain characters, for example the fi ligature into f and
  // i, so two tools that write the same glyph differently still match.
  std::string n = extractor::testing::Nfkc(text);
  for (std::size_t i = 0; i < n.size();) {
    unsigned char c = static_cast<unsigned char>(n[i]);
    // The length of a UTF-8 character is read from its first byte, testing the largest range
    // first. A stray continuation byte counts as one, so the loop moves on even in broken text,
    // and substr stops at the end if the last character is cut short.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (!extractor::testing::IsSpaceByte(n[i])) ++bag[n.substr(i, len)];
    i += len;
  }
}

// Files of the selection whose text the walk cannot give, with the reason.
const std::map<std::string, std::string> kOutOfReach = {
    {"pdfjs__bug1513120_reduced.pdf", "Type3 fonts"},
    {"pdfjs__issue6605.pdf", "Type3 fonts"},
    {"pdfjs__pr4922.pdf", "Type3 fonts"},
    {"pdfjs__issue6069.pdf", "the object layer does not open it"},
    {"pdfjs__annotation-choice-widget.pdf", "text in widget appearances"},
    {"pdfjs__annotation-text-widget.pdf", "text in widget appearances"},
    {"pdfjs__bug854315.pdf", "text in widget appearances"},
    {"pdfjs__issue14862.pdf", "text in widget appearances"},
    {"pdfjs__issue15053.pdf", "text in widget appearances"},
    {"pdfjs__issue15096.pdf", "text in widget appearances"},
    {"qpdf__overlay-copy-annotations.pdf", "text in widget appearances"},
    {"qpdf__overlay-copy-annotations-p5.pdf", "text in widget appearances"},
    {"qpdf__overlay-copy-annotations-p6.pdf", "text in widget appearances"},
};

// The characters of all marks against pdftotext's, on the files whose pdftotext and mutool
// texts agree (word-bag F1 at least 0.9, at least 5 words).
TEST(TextWalkCorpus, CharactersBesidePdftotext) {
  const fs::path dir = doriziveze::testing::CorpusDir();
  if (!fs::exists(dir / "files")) GTEST_SKIP() << "corpus not present at " << dir;
  auto manifest = doriziveze::testing::ReadCorpusManifest(dir / "manifest.tsv");
  std::vector<std::string> names;
  int selected = 0;
  for (const auto& [name, e] : manifest) {
    if (e.pdftotextStatus != "ok") continue;
    auto ref = wordBag(reference(dir, name, "pdftotext-layout"));
    auto [both, na, nb] = overlap(ref, wordBag(reference(dir, name, "mutool-txt")));
    // The F1 value is twice the shared words over the sum of both sizes: 9 shared out of 10 and 10
    // gives 18 / 20 = 0.9, which is still accepted. The tests for na and nb come first, so the
    // division never has a zero below it.
    if (na < 5 || nb == 0 || 2 * both / (na + nb) < 0.9) continue;
    // Counted before the files out of reach and the sampling are taken off, so the printed number
    // of selected files can be larger than the number walked.
    ++selected;
    if (!kOutOfReach.count(name)) names.push_back(name);
  }
  // The manifest is an unordered map, so without sorting the sample could hold different files
  // from one build to another.
  std::sort(names.begin(), names.end());
  names = doriziveze::testing::SampleCorpus(names);
  double recall = 0, precision = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    std::map<std::string, int> ours, theirs;
    addChars(reference(dir, name, "pdftotext-layout"), theirs);
    auto reader = doriziveze::testing::OpenCorpusFile(dir / "files" / name, manifest[name].userPassword);
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    auto n = (*reader)->GetNumPages();
    ASSERT_TRUE(n.ok());
    DocumentCache cache(&ModelFonts(), (*reader)->parser->limits());
    for (int p = 1; p <= *n; ++p) {
      auto t = testing::WalkPage(**reader, p, cache);
      // A failed page adds no characters. It does not fail the test by itself but lowers the
      // file's recall.
      if (!t) continue;
      for (const auto& m : t->pageText.marks) addChars(m.text.str(), ours);
    }
    auto [both, nt, no] = overlap(theirs, ours);
    // Recall is the share of the reference that was found, precision the share of our characters
    // that the reference has. With 100 reference characters, 98 of them shared and 140 of ours,
    // recall is 0.98 and precision 0.70. A file that yields no characters gets precision 0.
    double r = nt ? both / nt : 1, pr = no ? both / no : 0;
    if (r < 0.97 || pr < 0.97) std::printf("%s: recall %.3f precision %.3f\n", name.c_str(), r, pr);
    recall += r;
    precision += pr;
  }
  // Must come before the divisions, as no files would make both means 0 / 0.
  ASSERT_FALSE(names.empty());
  // The mean is taken over files, not characters, so a one-line file weighs as much as a long one.
  recall /= static_cast<double>(names.size());
  precision /= static_cast<double>(names.size());
  std::printf("%d files selected, %zu walked: mean recall %.4f, precision %.4f\n", selected, names.size(), recall,
              precision);
  EXPECT_GE(recall, 0.97);
  EXPECT_GE(precision, 0.97);
}

}  // namespace
}  // namespace doriziveze::extractor
