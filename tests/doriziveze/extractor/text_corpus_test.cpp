// The own engine's document text over the corpus, scored as bags of words against the stored
// pdftotext references: NFKC-normalised tokens split at white space, compared as multisets.
// Scored are the files pdftotext read cleanly, with at least 5 reference words, where the
// pdftotext and mutool references agree (word-bag F1 >= 0.9). The plain build checks the
// scores; in the sanitized build the corpus walk test takes every fourth file through the
// same layout (with the view records) for crashes, so this one is not repeated there.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "../corpus_manifest.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/extractor/document_text.h"
#include "doriziveze/extractor/text_layout.h"
#include "doriziveze/internal/strutils/strutils.h"
#include "../../read_file.h"

namespace doriziveze::extractor {
namespace {

namespace fs = std::filesystem;
using Bag = std::unordered_map<std::string, long>;

// Normalisation runs on the whole text before the split, so both sides of a comparison are cut
// from the same normal form. The text is then walked by code point. A space closes the current
// word, and a run of spaces closes nothing more because empty words are not counted: "a  b a"
// gives a=2, b=1.
Bag words(const std::string& text) {
  Bag bag;
  std::u32string word;
  for (char32_t r : internal::strutils::DecodeUTF8(nfkc(text))) {
    // isTextSpace is asked about UTF-8 text, hence each code point is encoded again on its own.
    if (isTextSpace(internal::strutils::EncodeUTF8(std::u32string(1, r)))) {
      if (!word.empty()) ++bag[internal::strutils::EncodeUTF8(word)];
      word.clear();
    } else {
      word += r;
    }
  }
  // Text that does not end in a space still holds its last word here.
  if (!word.empty()) ++bag[internal::strutils::EncodeUTF8(word)];
  return bag;
}

// Repeats count: a bag of a=2, b=1 has a total of 3, not 2.
long total(const Bag& b) {
  long n = 0;
  for (const auto& [_, c] : b) n += c;
  return n;
}

// Size of the multiset intersection. A word counts as often as both bags hold it, so a=3 against
// a=1 adds 1, and surplus copies lower precision or recall in the callers. The result is the same
// with the arguments swapped.
long shared(const Bag& a, const Bag& b) {
  long n = 0;
  for (const auto& [w, c] : a)
    if (auto it = b.find(w); it != b.end()) n += std::min(c, it->second);
  return n;
}

// Files whose text lies where the own engine does not read yet.
const std::map<std::string, const char*> kLeftOut = {
    {"pdfjs__annotation-choice-widget.pdf", "form-field appearances"},
    {"pdfjs__annotation-text-widget.pdf", "form-field appearances"},
    {"pdfjs__bug854315.pdf", "form-field appearances"},
    {"pdfjs__issue14862.pdf", "form-field appearances"},
    {"pdfjs__issue15053.pdf", "form-field appearances"},
    {"pdfjs__issue15096.pdf", "form-field appearances"},
    {"pdfjs__xfa_filled_imm1344e.pdf", "an XFA form: the page draws nothing"},
    {"pdfjs__bug1513120_reduced.pdf", "Type3 text"},
    {"pdfjs__issue6605.pdf", "Type3 text"},
    {"pdfjs__pr4922.pdf", "Type1C fonts"},
    {"pdfjs__issue6069.pdf", "the object layer does not open it"},
    // 19 words of a formula: raised and lowered glyphs are words of their own ("6 ∑", "π 2").
    {"pdfjs__bug1937438_from_word.pdf", "a formula's scripts"},
};

TEST(TextCorpus, WordBagAgainstReferences) {
  if (testing::kCorpusSampleEvery != 1) GTEST_SKIP() << "scored in the plain build only";
  const fs::path dir = testing::CorpusDir();
  if (!fs::exists(dir / "manifest.tsv")) GTEST_SKIP() << "corpus not present at " << dir;
  auto manifest = testing::ReadCorpusManifest(dir / "manifest.tsv");
  double sumRecall = 0, sumPrecision = 0;
  int scored = 0, counted = 0;
  for (const fs::path& file : testing::CorpusFilesToVisit()) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    auto entry = manifest.find(name);
    if (entry == manifest.end()) continue;
    // Stays empty when opening, parsing or extraction fails. Such a file is not skipped: if its
    // references qualify, it scores 0 and fails the limits below unless it is in kLeftOut.
    std::string ours;
    if (auto src = common::FileReadSeeker::Open(file.string())) {
      if (auto r = model::NewPdfReader(std::move(src).value())) {
        // The result of Decrypt is dropped on purpose of the cast; only the text extracted
        // afterwards is judged.
        if (!entry->second.userPassword.empty()) (void)(*r)->Decrypt(entry->second.userPassword);
        if (auto doc = ExtractDocumentText(**r)) ours = std::move(doc->text);
      }
    }
    // Tested after the extraction, so files without a usable reference still run through the
    // engine.
    if (entry->second.pdftotextStatus != "ok") continue;
    const fs::path ref = dir / "reference" / name;
    Bag pt = words(ReadWholeFile(ref.string() + ".pdftotext-layout.txt"));
    Bag mt = words(ReadWholeFile(ref.string() + ".mutool-txt.txt"));
    // Also keeps total(pt) above zero for the divisions below.
    if (total(pt) < 5) continue;
    // mutool's text is scored against pdftotext's just as the engine's is further down; an empty
    // mutool bag gives 0 instead of 0/0.
    double r0 = double(shared(mt, pt)) / double(total(pt)), p0 = total(mt) ? double(shared(mt, pt)) / double(total(mt)) : 0;
    // The zero test has to come first: with both at 0 the F1 would be NaN, NaN < 0.9 is false, and
    // the file would be scored. Example: r0 = 1 and p0 = 0.8 give 1.6 / 1.8 = 0.889, so the file
    // is skipped.
    if (r0 + p0 == 0 || 2 * r0 * p0 / (r0 + p0) < 0.9) continue;
    Bag own = words(ours);
    double recall = double(shared(own, pt)) / double(total(pt));
    double precision = total(own) ? double(shared(own, pt)) / double(total(own)) : 0;
    // Includes the left-out files, whose scores are printed but enter neither the limits nor the
    // means.
    ++scored;
    std::printf("%-64s recall %.3f precision %.3f%s\n", name.c_str(), recall, precision,
                kLeftOut.count(name) ? " (left out)" : "");
    if (kLeftOut.count(name)) continue;
    ++counted;
    sumRecall += recall;
    sumPrecision += precision;
    // Limit for a single file. With the minimum of 5 reference words, one missing word gives 0.8
    // and passes, two give 0.6 and fail.
    EXPECT_GE(recall, 0.8);
    EXPECT_GE(precision, 0.8);
  }
  // An assertion rather than an expectation, since it must stop the test before the divisions by
  // counted. It also fails a run in which too few files were left to score.
  ASSERT_GT(counted, 40);
  std::printf("%d files scored, %d counted: mean recall %.4f, mean precision %.4f\n", scored, counted,
              sumRecall / counted, sumPrecision / counted);
  // Means are taken over files, not words, so a short file weighs as much as a long one.
  EXPECT_GE(sumRecall / counted, 0.97);
  EXPECT_GE(sumPrecision / counted, 0.97);
}

// Field labels as printed on the forms, each found in the text with its words in order.
TEST(TextCorpus, IrsFormsGiveTheirFieldLabels) {
  const fs::path dir = fs::path(VELMORANDI_SHARED_DIR) / "data" / "irs-forms";
  if (!fs::exists(dir)) GTEST_SKIP() << "forms not present at " << dir;
  static const struct {
    const char* form;
    std::vector<const char*> labels;
  } cases[] = {
      {"f1040",
       {"Your first name and middle initial", "Your social security number",
        "If joint return, spouse\u2019s first name and middle initial", "Spouse\u2019s social security number",
        "Home address (number and street). If you have a P.O. box, see instructions.", "Apt. no.", "ZIP code",
        "Foreign postal code", "Presidential Election Campaign", "Filing Status", "Head of household (HOH)",
        "Routing number"}},
      {"f1040s1",
       {"Additional Income and Adjustments to Income", "Name(s) shown on Form 1040, 1040-SR, or 1040-NR",
        "Your social security number", "Taxable refunds, credits, or offsets of state and local income taxes",
        "Alimony received", "Business income or (loss). Attach Schedule C", "Unemployment compensation",
        "Educator expenses"}},
      {"f1040s2",
       {"Additional Taxes", "Name(s) shown on Form 1040, 1040-SR, or 1040-NR", "Your social security number",
        "Alternative minimum tax. Attach Form 6251", "Self-employment tax. Attach Schedule SE",
        "Household employment taxes. Attach Schedule H"}},
      {"f1040s3",
       {"Additional Credits and Payments", "Name(s) shown on Form 1040, 1040-SR, or 1040-NR",
        "Your social security number", "Foreign tax credit. Attach Form 1116 if required",
        "Residential clean energy credit from Form 5695", "Net premium tax credit. Attach Form 8962"}},
      {"fw4",
       {"Employee\u2019s Withholding Certificate", "First name and middle initial", "Last name",
        "Social security number", "City or town, state, and ZIP code", "Single or Married filing separately",
        "Employee\u2019s signature", "Employer\u2019s name and address", "Employer identification number (EIN)"}},
      {"fw9",
       {"Request for Taxpayer Identification Number and Certification",
        "Name of entity/individual. An entry is required.",
        "Business name/disregarded entity name, if different from above.",
        "Address (number, street, and apt. or suite no.). See instructions.", "City, state, and ZIP code",
        "Requester\u2019s name and address (optional)", "Social security number", "Employer identification number",
        "Signature of U.S. person", "List account number(s) here (optional)"}},
  };
  // Turns every run of white space into one space and drops it at both ends, so a label broken
  // over two lines is still found: "Apt.\n  no." becomes "Apt. no.".
  auto collapse = [](const std::string& s) {
    std::string out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out += (out.empty() ? "" : " ") + w;
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    auto doc = ExtractDocumentTextAtPath((dir / (std::string(c.form) + ".pdf")).string());
    // Ends the whole test on failure, as doc is dereferenced below; the forms after this one are
    // then not checked.
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_TRUE(doc->failures.empty());
    const std::string text = collapse(doc->text);
    // Label and text are collapsed alike. The match is a plain substring search, so a label may
    // sit inside a longer line, but its words must be adjacent.
    for (const char* label : c.labels) EXPECT_NE(text.find(collapse(label)), std::string::npos) << label;
  }
}

}  // namespace
}  // namespace doriziveze::extractor
