// The CMap encoder over a predefined /Encoding CMap and its collection's UCS2 map, against
// pdftotext, which reads the same Adobe programs: one-page PDFs made by `mutool create` with a
// non-embedded CJK font and no ToUnicode, one code per file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "doriziveze/internal/textencoding/cmap_encoder.h"

namespace doriziveze::internal::textencoding {
namespace {

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (pclose(p) != 0) return "<failed>";
  }
  return out;
}

bool haveTools() { return run("command -v mutool >/dev/null && command -v pdftotext >/dev/null && echo y") == "y\n"; }

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\f' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(CMapEncoderAgainstPdftotext, PredefinedCollections) {
  if (!haveTools()) GTEST_SKIP() << "mutool or pdftotext missing";
  struct Lang {
    const char* lang;
    const char* encoding;
    const char* ucs2;
  } langs[] = {
      {"ja", "UniJIS-UTF16-H", "Adobe-Japan1-UCS2"},
      {"zh-Hans", "UniGB-UTF16-H", "Adobe-GB1-UCS2"},
      {"zh-Hant", "UniCNS-UTF16-H", "Adobe-CNS1-UCS2"},
      {"ko", "UniKS-UTF16-H", "Adobe-Korea1-UCS2"},
  };
  // From ranges and from cidchar sections of the maps.
  const CharCode codes[] = {0x0041, 0x3042, 0x005C, 0x4E9C, 0x76EE, 0x5F55};
  std::string dir = testing::TempDir() + "cjk_pdftotext_" + std::to_string(getpid());
  ASSERT_EQ(run("mkdir -p '" + dir + "' && echo y"), "y\n");
  int compared = 0;
  for (const auto& l : langs) {
    auto enc = cmap::LoadPredefinedCMap(l.encoding);
    auto ucs = cmap::LoadPredefinedCMap(l.ucs2);
    ASSERT_TRUE(enc && ucs) << l.lang;
    CMapEncoder encoder(l.encoding, *enc, *ucs);
    // One line per code, far enough apart that each stays a line of its own.
    std::string base = dir + "/" + l.lang;
    std::ofstream page(base + ".txt");
    page << "%%MediaBox 0 0 200 400\n%%CJKFont F1 " << l.lang << " H serif\nBT /F1 24 Tf 10 360 Td";
    for (CharCode code : codes) page << fmt::format(" <{:04X}> Tj 0 -50 Td", code);
    page << " ET\n";
    page.close();
    ASSERT_NE(run("mutool create -o '" + base + ".pdf' '" + base + ".txt' && echo y"), "<failed>");
    std::ifstream pdf(base + ".pdf", std::ios::binary);
    std::stringstream bytes;
    bytes << pdf.rdbuf();
    ASSERT_NE(bytes.str().find(std::string("/Encoding/") + l.encoding), std::string::npos) << l.lang;
    std::istringstream lines(run("pdftotext -q '" + base + ".pdf' -"));
    for (CharCode code : codes) {
      std::string want;
      std::getline(lines, want);
      auto [got, found] = encoder.charcodeToString(code);
      EXPECT_EQ(found ? got : std::string(), trimmed(want)) << l.lang << " code " << std::hex << code;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 24);
  (void)run("rm -rf '" + dir + "'");
}

}  // namespace
}  // namespace doriziveze::internal::textencoding
