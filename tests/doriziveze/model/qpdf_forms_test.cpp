// The document model beside peer tools (run as oracles): the forms qpdf rewrites a clean file
// into give the same pages, media boxes and content as the file itself; the media boxes agree
// with mutool's; and documents qpdf encrypts open as their owners' readers open them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../corpus_manifest.h"
#include "../tool_output.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/model/reader.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

namespace fs = std::filesystem;

// Full paths, because the tests look for the tools with fs::exists, which doesn't search PATH.
const char kQpdf[] = "/usr/bin/qpdf";
const char kMutool[] = "/usr/bin/mutool";

// The process id keeps test processes that run at the same time out of each other's files. Calls
// with the same name in one process share a folder.
fs::path fixtureDir(const std::string& what) {
  auto dir = fs::path(VELMORANDI_BINARY_DIR) / "fixtures" / (what + "-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// Returns the raw status from std::system, not the exit code: on Linux an exit code of 3 arrives
// as 768, so callers need WEXITSTATUS to tell codes apart. Zero still means success.
int run(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }

// What a document gives page by page: the media box (or its error) and the joined content.
struct PageFacts {
  std::string box;
  std::string content;
  // Compares both strings, which lets whole lists of pages be compared with one EXPECT_EQ.
  bool operator==(const PageFacts&) const = default;
};

// Failing to open, decrypt or count pages ends the call with an error. A failing box or content
// stream is stored as text instead, so a page that can't be read fully still takes part in the
// comparison and must fail the same way in both files.
Result<std::vector<PageFacts>> facts(const fs::path& file, const std::string& password = "") {
  auto src = common::FileReadSeeker::Open(file.string());
  if (!src) return src.error();
  auto r = NewPdfReader(std::move(src).value());
  if (!r) return r.error();
  if (!password.empty()) {
    auto ok = (*r)->Decrypt(password);
    // Catches only an error from Decrypt. A wrong password gives a false value and passes here,
    // but then GetNumPages fails because the file is still locked.
    if (!ok) return ok.error();
  }
  auto n = (*r)->GetNumPages();
  if (!n) return n.error();
  std::vector<PageFacts> out;
  // Page numbers start at 1, so the facts of page i end up at index i - 1.
  for (int i = 1; i <= *n; ++i) {
    auto page = *(*r)->GetPage(i);
    auto box = page->GetMediaBox();
    auto content = page->GetAllContentStreams();
    out.push_back({box ? fmt::format("{} {} {} {}", box->Llx, box->Lly, box->Urx, box->Ury) : box.error().message(),
                   content ? *content : "error: " + content.error().message()});
  }
  return out;
}

// The corpus files qpdf checks cleanly that need no password and are not encrypted.
std::vector<std::string> cleanPlainFiles() {
  std::vector<std::string> out;
  const auto dir = doriziveze::testing::CorpusDir();
  // Without the corpus or qpdf the list is empty and no corpus test is created.
  if (!fs::exists(dir / "files") || !fs::exists(kQpdf)) return out;
  for (const auto& [name, e] : doriziveze::testing::ReadCorpusManifest(dir / "manifest.tsv")) {
    if (e.qpdfCheck != "0" || !e.userPassword.empty() || e.pagesQpdf.empty()) continue;
    // Searches the raw bytes of the whole file, so a file that merely contains this text somewhere
    // is left out as well.
    std::ifstream in(dir / "files" / name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find("/Encrypt") != std::string::npos) continue;
    out.push_back(name);
  }
  // Gives the tests a fixed order that doesn't depend on how the manifest is stored.
  std::sort(out.begin(), out.end());
  return out;
}

class QpdfForms : public ::testing::TestWithParam<std::string> {};

// The original is read once and serves as the reference for both rewrites. One packs objects into
// object streams and the other rearranges the file for linear reading, so the reader takes
// different paths to the same pages.
TEST_P(QpdfForms, RewrittenFormsGiveTheSamePages) {
  const auto file = doriziveze::testing::CorpusDir() / "files" / GetParam();
  auto original = facts(file);
  if (!original) GTEST_SKIP() << "the object layer cannot open it: " << original.error().message();
  const auto dir = fixtureDir("qpdf-forms");
  for (const char* option : {"--object-streams=generate", "--linearize"}) {
    SCOPED_TRACE(option);
    auto out = dir / (GetParam() + option + ".pdf");
    // qpdf exits with 3 when it wrote the output but had warnings, so such a file is still
    // compared.
    int rc = run(std::string(kQpdf) + " " + option + " '" + file.string() + "' '" + out.string() + "'");
    // qpdf refuses some rewrites (no pages to linearize): nothing to compare then.
    if (rc != 0 && WEXITSTATUS(rc) != 3) continue;
    auto rewritten = facts(out);
    ASSERT_TRUE(rewritten) << rewritten.error().message();
    // Must stop the test on a mismatch, because the loop below indexes both lists by the
    // original's size.
    ASSERT_EQ(rewritten->size(), original->size());
    for (std::size_t i = 0; i < original->size(); ++i) {
      EXPECT_EQ((*rewritten)[i].box, (*original)[i].box) << "page " << i + 1;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two complete content streams.
      EXPECT_TRUE((*rewritten)[i].content == (*original)[i].content) << "content of page " << i + 1 << " differs";
    }
    fs::remove(out);
  }
}

TEST_P(QpdfForms, MediaBoxesAgreeWithMutool) {
  if (!fs::exists(kMutool)) GTEST_SKIP() << "mutool is missing";
  const auto file = doriziveze::testing::CorpusDir() / "files" / GetParam();
  auto src = common::FileReadSeeker::Open(file.string());
  ASSERT_TRUE(src);
  auto r = NewPdfReader(std::move(src).value());
  if (!r) GTEST_SKIP() << "the object layer cannot open it: " << r.error().message();
  const std::string out = doriziveze::testing::ToolOutput(std::string(kMutool) + " pages '" + file.string() + "' 2>/dev/null");
  int compared = 0;
  // Walks through mutool's text from one page tag to the next. Starting the search at at + 1 steps
  // past the tag just handled; without it the same tag would be found forever.
  for (std::size_t at = out.find("<page pagenum=\""); at != std::string::npos;
       at = out.find("<page pagenum=\"", at + 1)) {
    int n = 0;
    double want[4];
    auto box_at = out.find("<MediaBox", at);
    if (box_at == std::string::npos || std::sscanf(out.c_str() + at, "<page pagenum=\"%d\"", &n) != 1 ||
        std::sscanf(out.c_str() + box_at, "<MediaBox l=\"%lf\" b=\"%lf\" r=\"%lf\" t=\"%lf\"", &want[0], &want[1],
                    &want[2], &want[3]) != 4) {
      continue;
    }
    auto p = (*r)->GetPage(n);
    ASSERT_TRUE(p) << n;
    auto box = (*p)->GetMediaBox();
    ASSERT_TRUE(box) << "page " << n << ": " << box.error().message();
    // A box may be stored with any two opposite corners, so the values are put in order first: an
    // Llx of 612 with an Urx of 0 becomes left 0 and right 612.
    double got[4] = {std::min(box->Llx, box->Urx), std::min(box->Lly, box->Ury), std::max(box->Llx, box->Urx),
                     std::max(box->Lly, box->Ury)};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 0.01) << "page " << n << " corner " << k;
    // Pages whose tags don't give a number and four corners are skipped, so this count tells how
    // many pages the result really covers.
    ++compared;
  }
  RecordProperty("pages_compared", compared);
}

// GoogleTest allows only letters, digits and underscores in these names, so "a-b.pdf" becomes
// "a_b_pdf". The names must also stay unique, so two files that differ only in punctuation would
// clash.
INSTANTIATE_TEST_SUITE_P(Corpus, QpdfForms, ::testing::ValuesIn(cleanPlainFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           for (auto& c : n) {
                             // The cast matters for bytes above 127: where char is signed they are
                             // negative, and std::isalnum is undefined for such values.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });
// The file list can be empty, which GoogleTest would otherwise report as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(QpdfForms);

// Two pages under a root with the media box; each page's content is Flate-compressed.
std::string plainDocument() {
  // Page 1 takes its box from the parent and page 2 has its own, so the facts should read "0 0 300
  // 400" and "0 0 10 20". The contents differ too, so mixed-up pages would show.
  return testing::Document({"<</Type /Catalog /Pages 2 0 R>>",
                            "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 400]>>",
                            "<</Type /Page /Parent 2 0 R /Contents 5 0 R>>",
                            "<</Type /Page /Parent 2 0 R /Contents 6 0 R /MediaBox [0 0 10 20]>>",
                            testing::FlateStream("BT (one) Tj ET"), testing::FlateStream("BT (two) Tj ET")});
}

TEST(QpdfEncryptedModel, OwnerPasswordOnlyOpensWithPages) {
  if (!fs::exists(kQpdf)) GTEST_SKIP() << "qpdf is missing";
  const auto dir = fixtureDir("model-encrypted");
  const auto plain = dir / "plain.pdf";
  std::ofstream(plain, std::ios::binary) << plainDocument();
  auto want = facts(plain);
  ASSERT_TRUE(want);
  for (const char* bits : {"40", "128", "256"}) {
    SCOPED_TRACE(bits);
    auto out = dir / (std::string("owner-") + bits + ".pdf");
    // The weak crypto option is there for the short key lengths, which qpdf may otherwise refuse
    // to write.
    ASSERT_EQ(run(std::string(kQpdf) + " --allow-weak-crypto --encrypt '' owner " + bits + " -- '" + plain.string() +
                  "' '" + out.string() + "'"),
              0);
    // No password is passed, so Decrypt is never called and the reader has to unlock the file by
    // itself while opening it.
    auto got = facts(out);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, *want);
  }
}

TEST(QpdfEncryptedModel, UserPasswordWaitsForDecrypt) {
  if (!fs::exists(kQpdf)) GTEST_SKIP() << "qpdf is missing";
  const auto dir = fixtureDir("model-encrypted");
  const auto plain = dir / "plain.pdf";
  std::ofstream(plain, std::ios::binary) << plainDocument();
  auto out = dir / "user.pdf";
  ASSERT_EQ(run(std::string(kQpdf) + " --encrypt user owner 256 -- '" + plain.string() + "' '" + out.string() + "'"), 0);
  auto src = common::FileReadSeeker::Open(out.string());
  ASSERT_TRUE(src);
  auto r = NewPdfReader(std::move(src).value());
  // Opening succeeds while the file is still locked. Only the calls that need pages fail until
  // Decrypt has accepted a password.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*(*r)->IsEncrypted());
  EXPECT_NE((*r)->GetEncryptionMethod(), "");
  // The two messages differ by one letter, "need" here and "needs" for GetPage, and the test holds
  // each to its exact wording.
  EXPECT_EQ((*r)->GetNumPages().error().message(), "file need to be decrypted first");
  EXPECT_EQ((*r)->GetPage(1).error().message(), "file needs to be decrypted first");
  // A wrong password is a normal false result, not an error. It leaves the file locked, and the
  // same reader can try again.
  EXPECT_FALSE(*(*r)->Decrypt("wrong"));
  EXPECT_EQ((*r)->GetNumPages().error().message(), "file need to be decrypted first");
  ASSERT_TRUE(*(*r)->Decrypt("user"));
  ASSERT_EQ(*(*r)->GetNumPages(), 2);
  EXPECT_EQ(*(*(*r)->GetPage(2))->GetAllContentStreams(), "BT (two) Tj ET");
  // The owner password is tried on a new reader, because the one above has already been unlocked
  // with the user password.
  auto again = facts(out, "owner");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->size(), 2u);
}

}  // namespace
}  // namespace doriziveze::model
