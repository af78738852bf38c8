/*
 * Checks an encoder that turns character codes into text through two maps, code to CID and then
 * CID to text, or through a lone ToUnicode map keyed by the code itself. The first tests use tiny
 * CMap programs whose every entry is known, the last one predefined maps. Encoding runs the same
 * maps backwards.
 */
#include "doriziveze/internal/textencoding/cmap_encoder.h"

#include <gtest/gtest.h>

namespace doriziveze::internal::textencoding {
namespace {

std::shared_ptr<const cmap::CMap> load(const std::string& prog, bool simple = false) {
  // On a parse error the test is marked failed and null is returned, so the message is read only
  // when there is one.
  auto r = cmap::LoadCmapFromData(common::ByteView(prog), simple);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : nullptr;
}

// Code-to-CID: 8140..8142 -> CIDs 10..12, 41 -> 20; CID-to-text: 10 "一", 11 "", 12 none,
// 20 "AB".
std::shared_ptr<const cmap::CMap> codes() {
  // The ranges decide how bytes split into codes: 0x41 stands alone, while 0x81 needs a second
  // byte.
  return load("2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange\n"
              "1 begincidrange <8140> <8142> 10 endcidrange 1 begincidchar <41> 20 endcidchar\n");
}
std::shared_ptr<const cmap::CMap> texts() {
  // The keys are CIDs in hexadecimal, so the decimal 10, 11 and 20 above appear as 000a, 000b and
  // 0014.
  return load("1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
              "3 beginbfchar <000a> <4e00> <000b> <> <0014> <00410042> endbfchar\n");
}

TEST(CMapEncoder, CodesThroughBothMaps) {
  CMapEncoder enc("UniJIS-UCS2-H", codes(), texts());
  struct {
    CharCode code;
    Rune rune;
    bool ok;
  } cases[] = {
      {0x8140, 0x4E00, true}, {0x41, 'A', true},
      {0x8141, 0xFFFD, false},  // empty text
      {0x8142, 0xFFFD, false},  // CID without text
      {0x000A, 0xFFFD, false},  // code the code-to-CID map lacks: never looked up as a CID
  };
  for (const auto& c : cases) EXPECT_EQ(enc.CharcodeToRune(c.code), std::make_pair(c.rune, c.ok)) << c.code;
  // CID 20 has two characters; CharcodeToRune gave just the first, the string form gives both.
  EXPECT_EQ(enc.charcodeToString(0x41), std::make_pair(std::string("AB"), true));
  EXPECT_EQ(enc.RuneToCharcode(0x4E00), std::make_pair(CharCode{0x8140}, true));
  EXPECT_EQ(enc.RuneToCharcode('Z'), std::make_pair(CharCode{0}, false));
  EXPECT_EQ(enc.Decode(common::Bytes{0x81, 0x40, 0x41, 0x81, 0x42}), "\u4E00AB\uFFFD");
  // Bytes the codespace ranges do not split fall back to plain two-byte codes.
  EXPECT_EQ(enc.Decode(common::Bytes{0x90, 0x00, 0xFF}), "");
  // Z has no code and is dropped, with no substitute byte written.
  EXPECT_EQ(enc.Encode("\u4E00Z"), (common::Bytes{0x81, 0x40}));
  EXPECT_EQ(enc.ToPdfObject()->WriteString(), "/UniJIS-UCS2-H");
}

TEST(CMapEncoder, AToUnicodeMapAlone) {
  CMapEncoder none("", nullptr, nullptr);
  EXPECT_EQ(none.CharcodeToRune(1), std::make_pair(Rune{0xFFFD}, false));
  EXPECT_TRUE(none.Encode("A").empty());
  EXPECT_EQ(none.RuneToCharcode('A'), std::make_pair(CharCode{0}, false));
  EXPECT_EQ(none.ToPdfObject()->Kind(), core::PdfObjectKind::Null);

  CMapEncoder direct("", nullptr, texts());
  EXPECT_EQ(direct.CharcodeToRune(0x0A), std::make_pair(Rune{0x4E00}, true));
  EXPECT_EQ(direct.RuneToCharcode(0x4E00), std::make_pair(CharCode{0x0A}, true));
  // Code 0x0C has no text and adds nothing here, whereas with both maps a CID without text decoded
  // as U+FFFD.
  EXPECT_EQ(direct.Decode(common::Bytes{0x00, 0x0A, 0x00, 0x0C}), "\u4E00");

  auto simple = load("1 begincodespacerange <00> <FF> endcodespacerange\n"
                     "2 beginbfchar <41> <0041> <42> <4e00> endbfchar\n1 beginbfchar <0100> <0043> endbfchar\n",
                     true);
  CMapEncoder eight("", nullptr, simple);
  // C's code 0x100 does not fit a byte and is skipped.
  EXPECT_EQ(eight.Encode("AC\u4E00"), (common::Bytes{0x41, 0x42}));
}

TEST(CMapEncoder, OverPredefinedMaps) {
  auto jis = cmap::LoadPredefinedCMap("UniJIS-UTF16-H");
  auto ucs = cmap::LoadPredefinedCMap("Adobe-Japan1-UCS2");
  // Both loads must have succeeded before the results are dereferenced.
  ASSERT_TRUE(jis && ucs);
  CMapEncoder enc("UniJIS-UTF16-H", *jis, *ucs);
  EXPECT_EQ(enc.Decode(common::Bytes{0x4E, 0x9C, 0x00, 0x41, 0x30, 0x42}), "\u4E9CA\u3042");
  EXPECT_EQ(enc.RuneToCharcode(0x4E9C), std::make_pair(CharCode{0x4E9C}, true));
}

}  // namespace
}  // namespace doriziveze::internal::textencoding
