/*
 * Checks conversions between UTF-8 and the two PDF text string encodings, and the quoting of
 * arbitrary bytes for messages. Input that cannot be converted never fails: bad UTF-16 or UTF-8
 * becomes U+FFFD, while a character PDFDocEncoding lacks is left out.
 */
#include "doriziveze/internal/strutils/strutils.h"

#include <gtest/gtest.h>

namespace doriziveze::internal::strutils {
namespace {

TEST(UTF16, Decoding) {
  struct Case {
    const char* name;
    std::string in;
    std::u32string want;
  };
  // Units are big-endian. D83D DE00 combines as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone
  // high surrogate is replaced by itself, so the unit after it is still decoded.
  const Case kCases[] = {
      {"one byte", "A", U"A"},
      {"pair", std::string("\x00\x41\x00\x42", 4), U"AB"},
      {"odd padded", std::string("\x00\x41\x01", 3), U"A\u0100"},
      {"surrogates", std::string("\xD8\x3D\xDE\x00", 4), U"\U0001F600"},
      {"lone high", std::string("\xD8\x3D\x00\x41", 4), U"\uFFFDA"},
      {"lone low", std::string("\xDE\x00", 2), U"\uFFFD"},
      {"empty", "", U""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UTF16ToRunes(c.in), c.want);
  }
  EXPECT_EQ(StringToUTF16("A\xF0\x9F\x98\x80"), std::string("\x00\x41\xD8\x3D\xDE\x00", 6));
  EXPECT_EQ(StringToUTF16("\xFF"), std::string("\xFF\xFD", 2));  // invalid UTF-8 is U+FFFD
}

TEST(PDFDocEncoding, TableRoundTripsAndDropsUnmapped) {
  int mapped = 0;
  for (int b = 0; b < 256; ++b) {
    int r = PdfDocEncodingRune(static_cast<unsigned char>(b));
    if (r < 0) continue;
    ++mapped;
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(StringToPDFDocEncoding(PDFDocEncodingToString(one)), one) << b;
  }
  // The 256 byte values less the four unmapped ones listed next.
  EXPECT_EQ(mapped, 252);
  for (int b : {0x00, 0x7F, 0x9F, 0xAD}) EXPECT_EQ(PdfDocEncodingRune(static_cast<unsigned char>(b)), -1);
  EXPECT_EQ(PDFDocEncodingToString("\x80\xA0\x18"), "\u2022\u20AC\u02D8");
  EXPECT_EQ(StringToPDFDocEncoding("a\u4E2Db"), "ab");
}

TEST(Quote, EscapesAsPercentQ) {
  const struct {
    std::string in;
    const char* want;
  } kCases[] = {
      {"Identity-H", "\"Identity-H\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\x01\x7F", "\"\\n\\t\\x01\\x7f\""},
      {"\xFF\xC3", "\"\\xff\\xc3\""},
      {"\u00E9\u4E2D", "\"\u00E9\u4E2D\""},
      {"\u00A0\u200B\U000E0001", "\"\\u00a0\\u200b\\U000e0001\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace doriziveze::internal::strutils
