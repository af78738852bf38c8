// Objects and decoded streams compared with qpdf's view of the same files: a base file
// rewritten by qpdf with and without object streams and compression, and a real file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/stream_encoder.h"
#include "../tool_output.h"
#include "pdf_builder.h"

namespace doriziveze::core {
namespace {

namespace fs = std::filesystem;

using doriziveze::testing::ToolOutput;

// Each byte becomes two lowercase digits, so 0xE9 gives "e9". The loop variable must be unsigned:
// where plain char is signed, a byte above 0x7F would shift to a negative number and index in
// front of the digit table.
std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string o;
  for (unsigned char c : s) {
    o.push_back(d[c >> 4]);
    o.push_back(d[c & 15]);
  }
  return o;
}

// A canonical dump that hides what the two writers may do differently (string form, key
// order, number spelling). Recursive: test code only.
std::string canon(const PdfObjectPtr& o) {
  // A null pointer gets a word of its own, so a missing value shows up as a text mismatch instead
  // of a crash.
  if (!o) return "absent";
  switch (o->Kind()) {
    // Hex makes the spelling in the file irrelevant: (AB) and <4142> both give s:4142. It also
    // keeps spaces and brackets inside a string from looking like the dump's own punctuation.
    case PdfObjectKind::String: return "s:" + hex(As<PdfObjectString>(o)->val);
    case PdfObjectKind::Name: return "/" + hex(As<PdfObjectName>(o)->val);
    case PdfObjectKind::Float: {
      char b[64];
      // Six significant digits absorb differences in number spelling, so 612.5 and 612.50 both
      // give f:612.5. A difference beyond the sixth digit goes unnoticed.
      std::snprintf(b, sizeof b, "f:%.6g", As<PdfObjectFloat>(o)->val);
      return b;
    }
    case PdfObjectKind::Array: {
      std::string r = "[";
      for (const auto& e : As<PdfObjectArray>(o)->vec) r += canon(e) + " ";
      return r + "]";
    }
    case PdfObjectKind::Dictionary: {
      auto d = As<PdfObjectDictionary>(o);
      std::vector<std::string> keys = d->Keys();
      // Sorting makes the dump independent of the order in which either side lists its keys.
      std::sort(keys.begin(), keys.end());
      std::string r = "<<";
      for (const auto& k : keys) r += "/" + hex(k) + " " + canon(d->Get(k)) + " ";
      return r + ">>";
    }
    // The wrapper is dropped, because a looked-up object may carry one while text parsed on its
    // own need not.
    case PdfObjectKind::IndirectObject: return canon(As<PdfIndirectObject>(o)->Inner);
    // Only the dictionary enters the dump. The stream's bytes are compared separately, in
    // compareWithQpdf.
    case PdfObjectKind::Stream: return "stream " + canon(As<PdfObjectStream>(o)->Dict);
    // Kinds without a case above are compared by their written form and not descended into.
    default: return o->WriteString();
  }
}

// The objects are chosen for spellings that a rewrite may change: a #20 escape in a name, octal
// and backslash escapes next to a hex string, and fractional and negative numbers. The trailer
// refers to objects by their position in this list, so inserting one means renumbering the
// references.
std::string baseFile() {
  auto b = testing::BuildPdf(
      {"<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [3 0 R] /Count 1>>",
       "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612.5 -792] /Contents 4 0 R /Resources <</Font <</F1 5 0 R>>>>>>",
       "<</Length 44>>\nstream\nBT /F1 12 Tf 72 712 Td (Hello \\(world\\)) Tj ET\nendstream",
       "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica#20Bold>>",
       "<</Title (caf\\351 \\n tab\\t) /Author <FEFF00410042> /Keywords [1 2.25 -0.5 true null]>>"},
      "/Root 1 0 R /Info 6 0 R");
  return b.bytes;
}

// Looks up each object number the parser reports, has qpdf print the same object, parses that text
// with our own lexer and compares the two dumps. A failed ASSERT leaves only this function, so a
// calling loop still goes on to its next file.
void compareWithQpdf(const std::string& path) {
  SCOPED_TRACE(path);
  auto src = common::FileReadSeeker::Open(path);
  ASSERT_TRUE(src);
  auto p = NewParser(std::move(src).value());
  ASSERT_TRUE(p) << p.error().message();
  auto nums = (*p)->GetObjectNums();
  // With no objects the loop below would compare nothing.
  ASSERT_FALSE(nums.empty());
  int streams = 0;
  for (auto n : nums) {
    SCOPED_TRACE(n);
    auto o = (*p)->LookupByNumber(n);
    ASSERT_TRUE(o) << o.error().message();
    std::string theirs = ToolOutput("/usr/bin/qpdf --show-object=" + std::to_string(n) + " '" + path + "' 2>/dev/null");
    const std::string marker = "Object is stream.  Dictionary:\n";
    // rfind with position 0 tests for a prefix only. qpdf prints this line ahead of a stream's
    // dictionary, and it has to go before the rest can be parsed as an object.
    bool isStream = theirs.rfind(marker, 0) == 0;
    if (isStream) theirs = theirs.substr(marker.size());
    auto lexer = testing::Lexer(theirs);
    auto parsed = lexer->parseObject();
    ASSERT_TRUE(parsed) << theirs;
    // The word taken off with the marker is put back here, so an object that only one side regards
    // as a stream fails the comparison.
    EXPECT_EQ(canon(*o), (isStream ? "stream " : "") + canon(*parsed));
    if (auto s = As<PdfObjectStream>(*o)) {
      ++streams;
      auto ours = DecodeStream(*s);
      std::string data = ToolOutput("/usr/bin/qpdf --show-object=" + std::to_string(n) +
                             " --filtered-stream-data '" + path + "' 2>/dev/null");
      ASSERT_TRUE(ours) << ours.error().message();
      EXPECT_EQ(common::ToString(*ours), data);
    }
  }
  // Guards against a file in which no stream data was compared at all.
  EXPECT_GT(streams, 0);
}

TEST(QpdfCompare, RewrittenFilesAgreeWithQpdf) {
  fs::path dir = fs::path(VELMORANDI_BINARY_DIR) / "tests" / "qpdf_compare";
  fs::create_directories(dir);
  fs::path base = dir / "base.pdf";
  // The temporary ofstream is destroyed at the end of this statement, which flushes and closes the
  // file before qpdf reads it.
  std::ofstream(base, std::ios::binary) << baseFile();
  const char* kVariants[][2] = {
      {"qdf", "--qdf --object-streams=disable"},
      {"objstm", "--object-streams=generate --compress-streams=y"},
      {"objstm-plain", "--object-streams=generate --compress-streams=n"},
  };
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v[0]);
    fs::path out = dir / (std::string(v[0]) + ".pdf");
    std::string cmd = std::string("/usr/bin/qpdf ") + v[1] + " '" + base.string() + "' '" + out.string() + "'";
    int rc = std::system(cmd.c_str());
    // qpdf exits with 3 when it finished with warnings, and the output file is still usable then.
    ASSERT_TRUE(rc == 0 || WEXITSTATUS(rc) == 3) << cmd;
    compareWithQpdf(out.string());
  }
}

TEST(QpdfCompare, RealFileAgreesWithQpdf) {
  fs::path f = fs::path(VELMORANDI_SHARED_DIR) / "corpus" / "pdf" / "files" / "pdfjs__Embedded_font.pdf";
  if (!fs::exists(f)) GTEST_SKIP() << "corpus not present";
  fs::path dir = fs::path(VELMORANDI_BINARY_DIR) / "tests" / "qpdf_compare";
  fs::create_directories(dir);
  fs::path out = dir / "real-objstm.pdf";
  std::string cmd = "/usr/bin/qpdf --object-streams=generate '" + f.string() + "' '" + out.string() + "'";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(rc == 0 || WEXITSTATUS(rc) == 3);
  // Both sides read the rewritten file, not the corpus original, so object numbers given out by
  // qpdf match.
  compareWithQpdf(out.string());
}

}  // namespace
}  // namespace doriziveze::core
