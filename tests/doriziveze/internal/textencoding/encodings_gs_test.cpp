// The built-in encodings against the vectors ghostscript prints for its own encodings, each
// glyph name mapped through the glyph list; only the stated codes may differ.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "doriziveze/internal/textencoding/glyph_list.h"
#include "doriziveze/internal/textencoding/simple_encoding.h"

namespace doriziveze::internal::textencoding {
namespace {

// The 256 glyph names of a ghostscript encoding, or none when gs cannot be run.
std::vector<std::string> gsEncoding(const std::string& name) {
  std::string cmd = "gs -q -dNODISPLAY -dNOSAFER -c \"/" + name + " findencoding {==} forall quit\" 2>/dev/null";
  std::vector<std::string> names;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return names;
  char line[256];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty() && s[0] == '/') names.push_back(s.substr(1));
  }
  pclose(p);
  if (names.size() != 256) names.clear();
  return names;
}

std::set<int> range(int from, int to) {
  std::set<int> s;
  for (int c = from; c <= to; ++c) s.insert(c);
  return s;
}

TEST(BuiltinEncodings, AgreeWithGhostscript) {
  std::set<int> macRoman = range(0x01, 0x1F);
  // Mac OS Roman's controls and mathematical characters, its no-break space, euro sign and
  // Apple logo, where PDF's MacRomanEncoding has none or another glyph.
  for (int c : {0x7F, 0xAD, 0xB0, 0xB2, 0xB3, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBD, 0xC3, 0xC5, 0xC6,
                0xD7, 0xCA, 0xDB, 0xF0}) {
    macRoman.insert(c);
  }
  const struct {
    const char* gsName;
    SimpleEncoderPtr (*make)();
    std::set<int> mayDiffer;
  } kCases[] = {
      {"StandardEncoding", NewStandardEncoder, {}},
      {"WinAnsiEncoding", NewWinAnsiEncoder, {}},
      {"SymbolEncoding", NewSymbolEncoder, {}},
      {"MacExpertEncoding", NewMacExpertEncoder, {}},
      {"MacRomanEncoding", NewMacRomanEncoder, macRoman},
      {"DingbatsEncoding", NewZapfDingbatsEncoder, range(0x80, 0x8D)},
      {"PDFDocEncoding", NewPdfDocEncoder, range(0x01, 0x17)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.gsName);
    auto names = gsEncoding(c.gsName);
    if (names.empty()) GTEST_SKIP() << "ghostscript (gs) is not available";
    auto enc = c.make();
    int differing = 0;
    for (int code = 0; code < 256; ++code) {
      std::pair<Rune, bool> want{0, false};
      if (names[code] != ".notdef") want = GlyphToRune(names[code]);
      ASSERT_TRUE(names[code] == ".notdef" || want.second) << names[code];
      auto got = enc->CharcodeToRune(static_cast<CharCode>(code));
      if (got == want) continue;
      ++differing;
      EXPECT_TRUE(c.mayDiffer.count(code)) << "code " << code << ": gs " << names[code] << ", ours U+" << std::hex
                                           << got.first;
    }
    // The stated codes really differ, so the list above stays honest.
    EXPECT_EQ(differing, static_cast<int>(c.mayDiffer.size()));
  }
}

}  // namespace
}  // namespace doriziveze::internal::textencoding
