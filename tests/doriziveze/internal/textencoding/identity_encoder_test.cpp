/*
 * Checks the identity encoder in both directions, through single lookups, whole strings and glyph
 * names. A code and its rune have the same number, and strings hold two bytes per code with the
 * high byte first.
 */
#include "doriziveze/internal/textencoding/identity_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace doriziveze::internal::textencoding {
namespace {

TEST(IdentityEncoder, CodesAreCodePoints) {
  auto enc = NewIdentityTextEncoder("Identity-H");
  EXPECT_EQ(enc->CharcodeToRune(0x4E2D), std::make_pair(Rune{0x4E2D}, true));
  EXPECT_EQ(enc->CharcodeToRune(0), std::make_pair(Rune{0}, true));
  // Codes are 16 bits wide, so a rune above U+FFFF keeps its low half: 0x1F600 becomes 0xF600.
  EXPECT_EQ(enc->RuneToCharcode(0x1F600), std::make_pair(CharCode{0xF600}, true));
  // The odd last byte 0x41 is read as a high byte with a zero after it, giving U+4100.
  EXPECT_EQ(enc->Decode(common::Bytes{0x4E, 0x2D, 0x41}), "\u4E2D\u4100");
  EXPECT_EQ(enc->Encode("A\u4E2D"), (common::Bytes{0x00, 0x41, 0x4E, 0x2D}));
  auto runes = enc->RegisteredRunes();
  std::sort(runes.begin(), runes.end());
  // Lookups in both directions record their rune, and 0x1F600 is recorded whole rather than as
  // 0xF600.
  EXPECT_EQ(runes, (std::vector<Rune>{0, 0x41, 0x4100, 0x4E2D, 0x1F600}));
  EXPECT_EQ(enc->String(), "Identity-H");
  EXPECT_EQ(enc->ToPdfObject()->WriteString(), "/Identity-H");
  EXPECT_EQ(NewIdentityTextEncoder("")->ToPdfObject()->Kind(), core::PdfObjectKind::Null);
}

TEST(IdentityEncoder, GlyphNames) {
  IdentityEncoder enc("Identity-V");
  struct {
    const char* glyph;
    Rune rune;
    bool ok;
  } toRune[] = {{"uni4e2d", 0x4E2D, true}, {"uni4E2D", 0x4E2D, true}, {"space", 0x20, true},
                {"uni4E2D0", 0, false},    {"u4E2D", 0, false},       {"uni+4E2", 0, false}};
  for (const auto& c : toRune) EXPECT_EQ(enc.GlyphToRune(c.glyph), std::make_pair(c.rune, c.ok)) << c.glyph;
  struct {
    Rune rune;
    const char* glyph;
  } toGlyph[] = {{0x20, "space"}, {0xE9, "uni00E9"}, {0x1F600, "uni1F600"}};
  for (const auto& c : toGlyph) EXPECT_EQ(enc.RuneToGlyph(c.rune).first, c.glyph);
}

}  // namespace
}  // namespace doriziveze::internal::textencoding
