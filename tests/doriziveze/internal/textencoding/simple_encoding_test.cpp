/*
 * Checks the one-byte encoders: the predefined tables, encoders chosen by name, and custom ones
 * built from glyph names. Single lookups report a miss through the flag in the pair, while
 * whole-string calls put a substitute in its place. Differences given to either factory are
 * layered over the base encoder, which shows in the text that String returns.
 */
#include "doriziveze/internal/textencoding/simple_encoding.h"

#include <gtest/gtest.h>

#include "doriziveze/core/errors.h"

namespace doriziveze::internal::textencoding {
namespace {

// Turns the encoded bytes into a string, so that results containing zero bytes can be compared by
// length and content.
std::string bytes(const common::Bytes& b) { return std::string(b.begin(), b.end()); }
std::string decode(SimpleEncoder& e, std::string_view raw) { return e.Decode(common::ByteView(raw)); }

TEST(BuiltinEncodings, SizesAndCodes) {
  const struct {
    const char* name;
    // A factory rather than an encoder, so that the loop builds a fresh encoder for its row.
    SimpleEncoderPtr (*make)();
    std::size_t entries;
  } kEncodings[] = {
      {"StandardEncoding", NewStandardEncoder, 149},   {"WinAnsiEncoding", NewWinAnsiEncoder, 224},
      {"MacRomanEncoding", NewMacRomanEncoder, 255},   {"MacExpertEncoding", NewMacExpertEncoder, 165},
      {"PdfDocEncoding", NewPdfDocEncoder, 252},       {"SymbolEncoding", NewSymbolEncoder, 189},
      {"ZapfDingbatsEncoding", NewZapfDingbatsEncoder, 202},
  };
  for (const auto& e : kEncodings) {
    SCOPED_TRACE(e.name);
    auto enc = e.make();
    EXPECT_EQ(enc->BaseName(), e.name);
    EXPECT_EQ(enc->String(), std::string("simpleEncoding(") + e.name + ")");
    // Counts the codes that have a rune, not the distinct runes: WinAnsi gives U+2022 at both 0x7F
    // and 0x81, and both codes count.
    EXPECT_EQ(enc->Charcodes().size(), e.entries);
    // 256 does not fit in one byte and yields the replacement rune. A gap inside the byte range
    // yields rune 0 instead, as the rows marked false in the next table show; both report false.
    EXPECT_EQ(enc->CharcodeToRune(256), std::make_pair(kReplacementRune, false));
    EXPECT_EQ(enc->ToPdfObject()->WriteString(), std::string("/") + e.name);
  }

  const struct {
    SimpleEncoderPtr (*make)();
    CharCode code;
    Rune want;
    bool found;
  } kCodes[] = {
      {NewStandardEncoder, 0x27, 0x2019, true}, {NewStandardEncoder, 0x60, 0x2018, true},
      {NewStandardEncoder, 0xCD, 0x02DD, true}, {NewStandardEncoder, 0xD0, 0x2014, true},
      {NewStandardEncoder, 0xCC, 0, false},     {NewStandardEncoder, 0x1F, 0, false},
      {NewWinAnsiEncoder, 0x80, 0x20AC, true},  {NewWinAnsiEncoder, 0x81, 0x2022, true},
      {NewWinAnsiEncoder, 0x7F, 0x2022, true},  {NewWinAnsiEncoder, 0xA0, 0x0020, true},
      {NewWinAnsiEncoder, 0xAD, 0x002D, true},  {NewWinAnsiEncoder, 0x1F, 0, false},
      {NewMacRomanEncoder, 0xDB, 0x20AC, true}, {NewMacRomanEncoder, 0xCA, 0x00A0, true},
      {NewMacRomanEncoder, 0xF0, 0xF8FF, true}, {NewMacRomanEncoder, 0xAD, 0x2260, true},
      {NewMacRomanEncoder, 0x01, 0x0001, true}, {NewMacRomanEncoder, 0x00, 0, false},
      {NewMacExpertEncoder, 0x21, 0xF721, true}, {NewMacExpertEncoder, 0x3C, 0, false},
      {NewPdfDocEncoder, 0x16, 0x0016, true},   {NewPdfDocEncoder, 0x18, 0x02D8, true},
      {NewPdfDocEncoder, 0xA0, 0x20AC, true},   {NewPdfDocEncoder, 0x7F, 0, false},
      {NewPdfDocEncoder, 0x9F, 0, false},       {NewPdfDocEncoder, 0xAD, 0, false},
      {NewSymbolEncoder, 0x22, 0x2200, true},   {NewSymbolEncoder, 0x60, 0xF8E5, true},
      {NewSymbolEncoder, 0xA0, 0x20AC, true},   {NewSymbolEncoder, 0xE2, 0xF8E8, true},
      {NewSymbolEncoder, 0xF0, 0, false},       {NewZapfDingbatsEncoder, 0x21, 0x2701, true},
      {NewZapfDingbatsEncoder, 0xA8, 0x2663, true}, {NewZapfDingbatsEncoder, 0x80, 0xF8D7, true},
      {NewZapfDingbatsEncoder, 0x8D, 0xF8E4, true},
  };
  for (const auto& c : kCodes) {
    auto enc = c.make();
    SCOPED_TRACE(enc->BaseName() + " " + std::to_string(c.code));
    // The whole pair is compared, so a row with found false also fixes the rune at 0.
    EXPECT_EQ(enc->CharcodeToRune(c.code), std::make_pair(c.want, c.found));
  }
}

TEST(BuiltinEncodings, ZapfDingbatsOrnamentsInCodeOrder) {
  auto enc = NewZapfDingbatsEncoder();
  for (CharCode code = 0x80; code <= 0x8D; ++code) {
    // The runes rise in step with the codes, so the last one, 0x8D, gives 0xF8D7 + 0x0D = 0xF8E4.
    EXPECT_EQ(enc->CharcodeToRune(code), std::make_pair(static_cast<Rune>(0xF8D7 + code - 0x80), true)) << code;
  }
}

TEST(BuiltinEncodings, EncodeTakesTheLowestCode) {
  auto enc = NewWinAnsiEncoder();
  // Several WinAnsi codes share a rune, so the reverse lookup has to choose. U+2022 sits at 0x7F
  // and 0x81, the space at 0x20 and 0xA0, and the hyphen at 0x2D and 0xAD; the smaller code is
  // returned each time, which keeps encoding predictable.
  EXPECT_EQ(enc->RuneToCharcode(0x2022), std::make_pair(CharCode{0x7F}, true));
  EXPECT_EQ(enc->RuneToCharcode(0x20), std::make_pair(CharCode{0x20}, true));
  EXPECT_EQ(enc->RuneToCharcode(0x2D), std::make_pair(CharCode{0x2D}, true));
  EXPECT_EQ(enc->RuneToCharcode(0x4E2D), std::make_pair(CharCode{0}, false));
  // The literal is split because A is a hex digit and would otherwise be read as part of \x81.
  // Byte 0x1F has no rune and decodes to U+FFFD, although the single lookup reports rune 0 for it.
  EXPECT_EQ(decode(*enc, "\x80\x81" "A\x1F"), "\u20AC\u2022A\uFFFD");
  // One byte per character; a character without a code, or a byte of invalid UTF-8, is 0x00.
  EXPECT_EQ(bytes(enc->Encode("A\u20AC\u4E2D\xFF")), std::string("A\x80\0\0", 4));
}

TEST(NewSimpleTextEncoder, ByName) {
  // With no differences the base encoder comes back without a layer around it.
  auto plain = NewSimpleTextEncoder("WinAnsiEncoding", {});
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)->String(), "simpleEncoding(WinAnsiEncoding)");
  auto layered = NewSimpleTextEncoder("WinAnsiEncoding", {{65, "Alpha"}});
  ASSERT_TRUE(layered);
  EXPECT_EQ((*layered)->String(), "differences(simpleEncoding(WinAnsiEncoding), map[65:Alpha])");

  // Names must match exactly, including case, and the two-byte Identity-H is no simple encoding.
  for (const char* name : {"Identity-H", "winansiencoding", ""}) {
    SCOPED_TRACE(name);
    auto bad = NewSimpleTextEncoder(name, {});
    ASSERT_FALSE(bad);
    // The error is matched by kind with Is, because its message also carries the requested name.
    EXPECT_TRUE(common::Is(bad.error(), core::ErrNotSupported));
  }
  EXPECT_EQ(NewSimpleTextEncoder("Identity-H", {}).error().message(),
            "unsupported font encoding: \"Identity-H\" (feature not currently supported)");
}

TEST(NewCustomSimpleTextEncoder, FromGlyphNames) {
  // The keys exercise shared glyphs (65 and 97), an unknown glyph name (66) and codes above 255,
  // which fall back to their low byte when it is free: 0x142 to 0x42, 0x143 to 0x43.
  auto enc = NewCustomSimpleTextEncoder({{65, "A"}, {97, "A"}, {66, "g3x"}, {0x142, "B"}, {0x143, "C"}, {67, "space"}}, {});
  ASSERT_TRUE(enc);
  auto& e = **enc;
  EXPECT_EQ(e.BaseName(), "custom");
  EXPECT_EQ(e.CharcodeToRune(65), std::make_pair(Rune{'A'}, true));
  EXPECT_EQ(e.CharcodeToRune(97), std::make_pair(Rune{'A'}, true));
  // Codes 65 and 97 both stand for A; the lower one is used for encoding.
  EXPECT_EQ(e.RuneToCharcode('A'), std::make_pair(CharCode{65}, true));
  // Code 0x142 takes 0x42 because "g3x" names nothing; 0x43 keeps its own code's glyph.
  EXPECT_EQ(e.CharcodeToRune(0x42), std::make_pair(Rune{'B'}, true));
  EXPECT_EQ(e.CharcodeToRune(0x43), std::make_pair(Rune{' '}, true));
  // The codes are listed in ascending order, and 0x142 appears under 66, the byte it ended up in.
  EXPECT_EQ(e.Charcodes(), (std::vector<CharCode>{65, 66, 67, 97}));

  // Differences cannot make up for an empty base map, so this fails even though code 1 is given a
  // glyph.
  auto empty = NewCustomSimpleTextEncoder({}, {{1, "A"}});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(common::Is(empty.error(), ErrEmptyCustomEncoding));
  EXPECT_EQ(empty.error().message(), "empty custom encoding");

  auto layered = NewCustomSimpleTextEncoder({{65, "A"}}, {{66, "B"}});
  ASSERT_TRUE(layered);
  EXPECT_EQ((*layered)->String(), "differences(simpleEncoding(custom), map[66:B])");
}

}  // namespace
}  // namespace doriziveze::internal::textencoding
