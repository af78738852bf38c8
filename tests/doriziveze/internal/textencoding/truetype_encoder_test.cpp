/*
 * Checks an encoder whose character codes are glyph indices, looked up in a rune-to-glyph map that
 * it shares with its creator. Lookups from rune to code record the runes in use, and subsetting
 * then cuts the shared map down to those, so it has to come after the text has been encoded.
 */
#include "doriziveze/internal/textencoding/truetype_encoder.h"

#include <gtest/gtest.h>

namespace doriziveze::internal::textencoding {
namespace {

// Returns a new map per call, since subsetting changes it in place. Glyph 36 belongs to both 'A'
// and U+0391, which makes the reverse lookup ambiguous.
std::shared_ptr<RuneToGIDMap> sample() {
  return std::make_shared<RuneToGIDMap>(RuneToGIDMap{{'A', 36}, {0xE9, 99}, {0xF, 7}, {0x391, 36}, {0x20, 3}});
}

TEST(TrueTypeFontEncoder, LooksGlyphsUpBothWays) {
  auto map = sample();
  TrueTypeFontEncoder enc(map);
  EXPECT_EQ(enc.RuneToCharcode('A'), std::make_pair(CharCode{36}, true));
  EXPECT_EQ(enc.RuneToCharcode('B'), std::make_pair(CharCode{0}, false));
  EXPECT_EQ(enc.CharcodeToRune(36), std::make_pair(Rune{'A'}, true));  // the lowest of two runes
  EXPECT_EQ(enc.CharcodeToRune(500), std::make_pair(Rune{0}, false));
  EXPECT_EQ(enc.Encode("A B"), (common::Bytes{0, 36, 0, 3}));  // no glyph for B: skipped
  EXPECT_EQ(enc.Decode(common::Bytes{0, 99, 0, 3}), "\u00E9 ");
  EXPECT_EQ(enc.ToPdfObject()->Kind(), core::PdfObjectKind::Null);
  // Entries are listed by ascending rune, with the glyph index printed as a character: 36 is '$'
  // and 99 is 'c'.
  EXPECT_EQ(enc.String(), "TRUETYPE_ENCODER{5 entries, 15=0x0f: '\\a', 32=0x20: '\\x03', 65=0x41: '$', "
                          "233=0xe9: 'c', 913=0x391: '$'}");
}

TEST(TrueTypeFontEncoder, GlyphNamesToCodes) {
  TrueTypeFontEncoder enc(sample());
  struct {
    const char* glyph;
    CharCode code;
    bool ok;
  } cases[] = {
      {"uni00e9", 99, true}, {"uniform", 7, true},  // reads "f": U+000F
      {"A", 36, true},       {"f_f", 0, false},     {"eacute", 99, true}, {"nosuchglyph", 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(enc.GlyphToCharcode(c.glyph), std::make_pair(c.code, c.ok)) << c.glyph;
}

TEST(TrueTypeFontEncoder, SubsetKeepsOnlyRecordedRunesInTheSharedMap) {
  auto map = sample();
  TrueTypeFontEncoder none(map);
  // Nothing was looked up before this call, so no rune is kept.
  none.SubsetRegistered();
  EXPECT_TRUE(map->empty());

  map = sample();
  TrueTypeFontEncoder enc(map);
  (void)enc.RuneToCharcode('A');
  (void)enc.RuneToCharcode('Z');
  enc.SubsetRegistered();
  // 'Z' was asked for but has no glyph, so it is not recorded. U+0391 goes although it shares
  // glyph 36 with 'A', because entries are kept by rune and not by glyph.
  EXPECT_EQ(*map, (RuneToGIDMap{{'A', 36}}));
  EXPECT_EQ(enc.RegisteredRunes(), std::vector<Rune>{'A'});
}

}  // namespace
}  // namespace doriziveze::internal::textencoding
