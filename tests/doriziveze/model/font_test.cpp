/*
 * Builds small one-page PDF documents around a font dictionary, loads that font and checks the
 * errors, widths, text, written dictionaries and encoded bytes that result. A test hands the font
 * body to load, which makes it object 4 and returns the document together with the load result;
 * text and width then query the font by bytes and by character code. The result holds a font and
 * an error side by side, and some fonts come with both, so the two are checked separately. Bodies
 * refer to helper objects by number, so the order of the list given to load matters.
 */
#include "doriziveze/model/font.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "doriziveze/core/errors.h"
#include "doriziveze/model/page.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using namespace testing;

// A page whose font /F1 is object 4; `more` are objects 5, 6, ...
struct Loaded {
  // Declared before the font, so the opened document is destroyed after the font that was loaded
  // from it.
  OpenedPage page;
  LoadedFont font;
};
// A page that does not open is recorded as a failure and gives back an empty result. EXPECT is
// used instead of ASSERT because gtest's fatal assertions need a function returning void. The list
// is taken by value, so the insertion leaves the caller's copy alone.
Loaded load(const std::string& fontBody, std::vector<std::string> more = {}) {
  // The font body goes in front so that it becomes object 4; the caller's first extra body is then
  // 5 0 R, the second 6 0 R.
  more.insert(more.begin(), fontBody);
  Loaded l;
  l.page = FirstPage(OnePage("/Resources <</Font <</F1 4 0 R>>>>", more));
  EXPECT_TRUE(l.page.page) << fontBody;
  if (!l.page.page) return l;
  auto [obj, found] = l.page.page->Resources->GetFontByName("F1");
  EXPECT_TRUE(found);
  l.font = newPdfFontFromPdfObject(obj, true);
  return l;
}

// Decodes in two steps, bytes to character codes and codes to strings, and joins the pieces. A
// code the font cannot map shows up as U+FFFD in the result instead of being dropped.
std::string text(const PdfFont& f, const std::string& bytes) {
  // The length is passed explicitly, so zero bytes inside the string count as data; two-byte codes
  // such as 00 22 depend on that.
  auto codes = f.BytesToCharcodes(common::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  std::string out;
  for (auto& t : f.CharcodesToStrings(codes).texts) out += t;
  return out;
}

// The argument is a character code, not a rune or a CID. Codes outside /Widths must report metrics
// too, so a lookup that finds nothing fails here even if the width compared by the caller happens
// to be 0.
double width(const PdfFont& f, CharCode c) {
  auto [m, found] = f.GetCharMetrics(c);
  EXPECT_TRUE(found);
  return m.Wx;
}

// The rows cover a wrong /Type, a missing /Type, a missing and a null /BaseFont, an unknown
// /Subtype, a font object that is no dictionary, and an /Encoding of the wrong kind. Null and
// missing give the same error.
TEST(FontLoad, BaseFieldErrors) {
  struct Case {
    std::string body;
    const ErrorId* id;  // null: a plain error with this text prefix
    std::string text;
  };
  std::vector<Case> cases = {
      {"<</Type /FontX /Subtype /Type1 /BaseFont /Foo>>", &core::ErrTypeError, ""},
      {"<</Subtype /Type1 /BaseFont /Foo>>", &ErrRequiredAttributeMissing, ""},
      {"<</Type /Font /Subtype /TrueType>>", &ErrRequiredAttributeMissing, ""},
      {"<</Type /Font /Subtype /Type1 /BaseFont null>>", &ErrRequiredAttributeMissing, ""},
      {"<</Type /Font /Subtype /OpenType /BaseFont /Foo>>", nullptr, "unsupported font type: font=FONT{"},
      {"[1 2]", &ErrFontNotSupported, ""},
      {"<</Type /Font /Subtype /Type1 /BaseFont /Foo /Encoding 5>>", &core::ErrTypeError, ""},
  };
  for (const auto& c : cases) {
    auto l = load(c.body);
    ASSERT_TRUE(l.font.err) << c.body;
    // These errors come without a font, unlike the Type3 and Type1C cases, where the caller gets
    // both.
    EXPECT_FALSE(l.font.font) << c.body;
    if (c.id) {
      EXPECT_TRUE(common::Is(*l.font.err, *c.id)) << c.body << ": " << l.font.err->message();
    } else {
      // rfind with start position 0 can match at the beginning alone, which makes this a prefix
      // test; the rest of the message, a dump of the font, is left free.
      EXPECT_EQ(l.font.err->message().rfind(c.text, 0), 0u) << l.font.err->message();
    }
  }
  // A font error is also recognised under the general core kind, so a caller may test for
  // ErrNotSupported without knowing the font errors.
  EXPECT_TRUE(common::Is(FontError(ErrFontNotSupported), core::ErrNotSupported));
}

// Type3 is reported as unsupported yet still delivered, so a caller that drops the font as soon as
// it sees an error would lose usable widths.
TEST(FontLoad, Type3ComesWithNotSupported) {
  auto l = load("<</Type /Font /Subtype /Type3 /FirstChar 65 /LastChar 66 /Widths [500 600]>>");
  ASSERT_TRUE(l.font.err);
  // id() compares the exact error, while the Is check after it accepts the broader kind as well;
  // both have to hold.
  EXPECT_EQ(l.font.err->id(), &ErrType3FontNotSupported);
  EXPECT_TRUE(common::Is(*l.font.err, core::ErrNotSupported));
  ASSERT_TRUE(l.font.font);
  // Index 66 - 65 = 1 in /Widths, hence 600.
  EXPECT_EQ(width(*l.font.font, 66), 600);
  // A short /Widths keeps the font, as for the other simple fonts.
  auto shortWidths = load("<</Type /Font /Subtype /Type3 /FirstChar 65 /LastChar 66 /Widths [500]>>");
  ASSERT_TRUE(shortWidths.font.font);
  EXPECT_EQ(shortWidths.font.err->id(), &ErrType3FontNotSupported);
  EXPECT_EQ(width(*shortWidths.font.font, 65), 500);
}

// A /Widths array that does not fit its range keeps the font: the widths there are serve the
// codes they reach, the other codes take /MissingWidth (0 without one), or on the standard road
// the built-in widths; an impossible range gives no widths.
TEST(FontLoad, DamagedWidthRangesKeepTheFont) {
  // Entries count up from /FirstChar, or from 0 without one. With 65..70 and [500 600], 65 gives
  // 500, 66 gives 600, and 67 falls to 321. With 65..66 and three entries, the 700 is unused and
  // 67 gets 321. With a start of 4294967295, the top 32-bit code takes 500 and the rest must not
  // wrap round to codes 0 and 1.
  struct Case {
    std::string entries;
    std::vector<std::pair<CharCode, double>> want;
  } cases[] = {
      {"/Widths [1 2]", {{0, 1}, {1, 2}, {2, 0}, {255, 0}}},
      {"/FirstChar 65 /LastChar 70 /Widths [500 600] /FontDescriptor <</MissingWidth 321>>",
       {{65, 500}, {66, 600}, {67, 321}, {70, 321}}},
      {"/FirstChar 65 /LastChar 66 /Widths [500 600 700] /FontDescriptor <</MissingWidth 321>>",
       {{65, 500}, {66, 600}, {67, 321}}},
      {"/FirstChar 70 /LastChar 65 /Widths [500 600] /FontDescriptor <</MissingWidth 321>>",
       {{65, 321}, {70, 321}, {71, 321}}},
      {"/FirstChar -1 /LastChar 1 /Widths [500 600 700]", {{0, 0}, {1, 0}, {255, 0}}},
      {"/FirstChar 4294967295 /LastChar 4294967297 /Widths [500 600 700]", {{0, 0}, {1, 0}, {0xFFFFFFFF, 500}}},
      {"/FirstChar 10 /LastChar 9 /Widths []", {{9, 0}, {10, 0}}},
      // The standard road: the PDF's widths where they reach, Helvetica's own beyond.
      {"/BaseFont /Helvetica /FirstChar 65 /LastChar 70 /Widths [999]", {{65, 999}, {66, 667}}},
  };
  for (const auto& c : cases) {
    // The subset-style name keeps the font off the standard road, so its widths come from the
    // dictionary alone. The row that brings its own /BaseFont must not get a second one.
    std::string base = c.entries.find("/BaseFont") == std::string::npos ? "/BaseFont /ABCDEF+Foo " : "";
    auto l = load("<</Type /Font /Subtype /TrueType " + base + c.entries + ">>");
    ASSERT_TRUE(l.font.font) << c.entries << ": " << l.font.err->message();
    // Damaged widths are not even reported: the load has to come back without an error.
    EXPECT_FALSE(l.font.err) << c.entries;
    for (auto [code, w] : c.want) EXPECT_EQ(width(*l.font.font, code), w) << c.entries << " code " << code;
    // Decoding text does not depend on the widths, so it has to work for the impossible ranges
    // too.
    EXPECT_EQ(text(*l.font.font, "Hello ABC"), "Hello ABC") << c.entries;
  }
}

// Null entries count as absent; a ToUnicode that does not load is dropped, not fatal.
TEST(FontLoad, NullAndBrokenEntriesAreAbsent) {
  // Object 9 does not exist, and a reference to a missing object reads as null. Object 5 is the
  // garbage stream, used once as a ToUnicode map and once as a font program.
  for (std::string extra : {"/ToUnicode null", "/FontDescriptor null", "/Encoding null", "/Widths 9 0 R",
                            "/ToUnicode /Identity-H", "/ToUnicode 5 0 R", "/Encoding /WinAnsiEncoding /FontDescriptor "
                            "<</FontName /X /FontFile 5 0 R /Flags 32>>"}) {
    // /Length1 3 and /Length2 4 add up to the 7 bytes of "garbage", so the lengths agree with the
    // data and it is the content that cannot be parsed.
    auto l = load("<</Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Foo " + extra + ">>",
                  {Stream("garbage", "/Length1 3 /Length2 4")});
    ASSERT_TRUE(l.font.font) << extra << ": " << (l.font.err ? l.font.err->message() : "");
    // A dropped map leaves the ToUnicode text empty, and the codes are then read through the
    // encoding.
    EXPECT_EQ(l.font.font->ToUnicode(), "") << extra;
    EXPECT_EQ(text(*l.font.font, "Ab"), "Ab") << extra;
    // A width the font lacks is its descriptor's default, 0.
    EXPECT_EQ(width(*l.font.font, 65), 0) << extra;
  }
}

// Loads nearly the same dictionary twice: first with an indirect entry in /Widths, which is an
// error even though object 5 is a plain number, then with direct numbers, which succeeds.
TEST(FontLoad, SimpleWidthsAndEncoding) {
  auto l = load("<</Type /Font /Subtype /Type1 /BaseFont /Foo /FirstChar 65 /LastChar 67 /Widths [500 5 0 R 700] "
                "/Encoding <</Differences [66 /eacute /fi]>> /FontDescriptor <</MissingWidth 321>>>>",
                {"600"});
  EXPECT_TRUE(l.font.err) << "a reference inside /Widths is not a width";
  l = load("<</Type /Font /Subtype /Type1 /BaseFont /Foo /FirstChar 65 /LastChar 67 /Widths [500 600 700] "
           "/Encoding <</Differences [66 /eacute /fi]>> /FontDescriptor <</MissingWidth 321>>>>");
  ASSERT_TRUE(l.font.font) << l.font.err->message();
  auto& f = *l.font.font;
  // 66 is the second code from /FirstChar 65 and takes 600; 200 lies outside 65..67 and takes the
  // descriptor's /MissingWidth, 321.
  EXPECT_EQ(width(f, 66), 600);
  EXPECT_EQ(width(f, 200), 321);
  // /Differences sets 66 to eacute and the next code, 67, to fi; 65 is not listed and keeps its
  // base meaning, A.
  EXPECT_EQ(text(f, "ABC"), "A\u00e9\ufb01");
  // This route spells the ligature out as the two letters f and i, whereas CharcodesToStrings
  // returns the single character U+FB01 for the same code.
  auto [s, n] = f.CharcodeBytesToUnicode(common::ByteView(reinterpret_cast<const std::uint8_t*>("AC"), 2));
  EXPECT_EQ(s, "Afi");
  // Code 1 has no character in this encoding. It still counts in numChars, adds one miss and
  // leaves a replacement character in its place, so texts stays aligned with the codes.
  auto st = f.CharcodesToStrings({65, 1});
  EXPECT_EQ(st.numChars, 2);
  EXPECT_EQ(st.numMisses, 1);
  EXPECT_EQ(st.texts[1], "\ufffd");
  // 256 widths without FirstChar and LastChar.
  std::string w256;
  // Each width equals its own index, so reading 255 back at code 255 proves that counting starts
  // at 0 and reaches the last entry.
  for (int i = 0; i < 256; ++i) w256 += std::to_string(i) + " ";
  l = load("<</Type /Font /Subtype /Type1 /BaseFont /Foo /Widths [" + w256 + "]>>");
  ASSERT_TRUE(l.font.font);
  EXPECT_EQ(width(*l.font.font, 255), 255);
}

TEST(FontLoad, StandardFonts) {
  // A standard name keeps its own ToUnicode and /Widths; codes the /Widths lack take the
  // built-in widths, and the name and subtype are the canonical ones.
  auto l = load("<</Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 66 /LastChar 66 /Widths [999] "
                "/ToUnicode 5 0 R>>",
                {Stream("1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <0058> endbfchar")});
  ASSERT_TRUE(l.font.font) << l.font.err->message();
  auto& f = *l.font.font;
  // /Arial is an alias: the font takes the name and subtype of the standard font, not those
  // written in the dictionary.
  EXPECT_EQ(f.BaseFont(), "Helvetica");
  EXPECT_EQ(f.Subtype(), "Type1");
  // The map turns 0x41 into X. 0x42 lies in its code space but has no entry, so it falls back to
  // the encoding and stays B.
  EXPECT_EQ(text(f, "AB"), "XB");
  // 65 is outside the 66..66 range and takes Helvetica's own width for A; 66 is inside and takes
  // 999 from the dictionary.
  EXPECT_EQ(width(f, 65), 667);
  EXPECT_EQ(width(f, 66), 999);
  // Widths that do not load are ignored on this road.
  l = load("<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /Widths [1 2]>>");
  ASSERT_TRUE(l.font.font);
  // Two entries without /FirstChar can reach codes 0 and 1 at most, so 0x80 keeps Helvetica's
  // width for the euro sign.
  EXPECT_EQ(width(*l.font.font, 0x80), 556);
  // WinAnsi has no character at 0x10, and such a code gets 250 here.
  EXPECT_EQ(width(*l.font.font, 0x10), 250);
  EXPECT_EQ(text(*l.font.font, "\x80"), "\u20ac");
  l = load("<</Type /Font /Subtype /Type1 /BaseFont /Symbol /Encoding <</Differences [1 /alpha]>>>>");
  ASSERT_TRUE(l.font.font);
  // Code 1 comes from /Differences, while 0x62 is read through Symbol's own encoding, where it is
  // beta and not the letter b.
  EXPECT_EQ(text(*l.font.font, "\x01\x62"), "\u03b1\u03b2");
  auto d1 = DefaultFont(), d2 = DefaultFont();
  // Two calls give two separate fonts, so a change to one cannot show in the other through a
  // shared pointer.
  EXPECT_NE(d1, d2);
  // Metrics by code and by rune are separate lookups and differ for this font: code 65 gives 250,
  // the rune A gives 667.
  EXPECT_EQ(width(*d1, 65), 250);
  EXPECT_EQ(d1->GetRuneMetrics('A').first.Wx, 667);
}

// With no /BaseEncoding the descriptor's flags pick the base. 4 marks a symbolic font, so "!" is
// read as the ZapfDingbats glyph U+2701; 32 marks a nonsymbolic one, and "!" stays itself. The
// empty /Differences changes nothing but makes the encoding a dictionary.
TEST(FontLoad, SymbolicBaseEncoding) {
  for (auto [flags, want] : {std::pair{4, "\u2701"}, std::pair{32, "!"}}) {
    auto l = load("<</Type /Font /Subtype /Type1 /BaseFont /ABCDEF+ZapfDingbats /Encoding <</Differences []>> "
                  "/FontDescriptor <</Flags " + std::to_string(flags) + ">>>>");
    ASSERT_TRUE(l.font.font);
    EXPECT_EQ(text(*l.font.font, "!"), want);
  }
}

TEST(FontLoad, CIDWidths) {
  // A row with a non-empty err must fail with that message prefix, and its want list is not looked
  // at.
  struct Case {
    std::string w;
    std::vector<std::pair<CharCode, double>> want;
    std::string err;
  };
  // /W mixes two forms: a start with a list, and first, last, width. In the first row 1 and 2 take
  // 500 and 600, 10 to 12 take 300, and the lone 20 at the end is passed over, leaving the default
  // 1000. CIDs run over 16 bits, so [65535 [10 20]] puts 20 on CID 0. A reversed range sets
  // nothing, and a huge width is capped at 1e9.
  std::vector<Case> cases = {
      {"[1 [500 600] 10 12 300 20]", {{1, 500}, {2, 600}, {10, 300}, {12, 300}, {20, 1000}}, ""},
      {"[1 2 3 4]", {{1, 3}, {2, 3}, {4, 1000}}, ""},
      {"[65535 [10 20]]", {{65535, 10}, {0, 20}}, ""},
      {"[0 4294967296 7]", {{0, 7}, {65535, 7}}, ""},
      {"[5 1 7]", {{5, 1000}}, ""},
      {"[1 5]", {}, "bad font W array: arr2="},
      {"[/a 1 2]", {}, "bad font W obj0: i=0"},
      {"[1 (x)]", {}, "bad font W obj1 type: i=1"},
      {"[1 [500 /a]]", {}, "bad font W array obj1: i=1"},
      {"[1 [1e300]]", {{1, 1e9}}, ""},
  };
  for (const auto& c : cases) {
    // The CID font is loaded on its own, without a Type0 parent, so the codes asked for are the
    // CIDs of /W themselves.
    auto l = load("<</Type /Font /Subtype /CIDFontType0 /BaseFont /X /CIDSystemInfo <</Registry (Adobe) /Ordering "
                  "(Identity) /Supplement 0>> /W " + c.w + ">>");
    if (!c.err.empty()) {
      ASSERT_TRUE(l.font.err) << c.w;
      EXPECT_EQ(l.font.err->message().rfind(c.err, 0), 0u) << l.font.err->message();
      continue;
    }
    ASSERT_TRUE(l.font.font) << c.w << ": " << l.font.err->message();
    for (auto [code, w] : c.want) EXPECT_EQ(width(*l.font.font, code), w) << c.w << " code " << code;
  }
  // DW: a real is cut for CIDFontType2 only; a reference leaves 1000.
  auto t0 = load("<</Type /Font /Subtype /CIDFontType0 /BaseFont /X /CIDSystemInfo 5 0 R /DW 600.5>>",
                 {"<</Registry (Adobe) /Ordering (Identity) /Supplement 0>>"});
  auto t2 = load("<</Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo 5 0 R /DW 600.5>>",
                 {"<</Registry (Adobe) /Ordering (Identity) /Supplement 0>>"});
  // Object 6 holds 500, so a 1000 in the result shows that the reference was not followed.
  auto ref = load("<</Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo 5 0 R /DW 6 0 R>>",
                  {"<</Registry (Adobe) /Ordering (Identity) /Supplement 0>>", "500"});
  auto huge = load("<</Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo 5 0 R /DW 1e300>>",
                   {"<</Registry (Adobe) /Ordering (Identity) /Supplement 0>>"});
  // The same /DW of 600.5 is read by both kinds: kept whole for CIDFontType0, cut to 600 for
  // CIDFontType2. 1e300 meets the same cap of 1e9 as in /W.
  EXPECT_EQ(width(*t0.font.font, 9), 600.5);
  EXPECT_EQ(width(*t2.font.font, 9), 600);
  EXPECT_EQ(width(*ref.font.font, 9), 1000);
  EXPECT_EQ(width(*huge.font.font, 9), 1e9);
  auto noInfo = load("<</Type /Font /Subtype /CIDFontType2 /BaseFont /X /ToUnicode 5 0 R>>",
                     {Stream("1 begincodespacerange <0000> <FFFF> endcodespacerange")});
  // A ToUnicode map does not make up for the missing /CIDSystemInfo.
  EXPECT_TRUE(noInfo.font.err && common::Is(*noInfo.font.err, ErrRequiredAttributeMissing));
}

// CID 633 alone has the width 590 and other CIDs fall to 1180, so a measured width tells whether a
// code was turned into the right CID.
const std::string kDescendant =
    "<</Type /Font /Subtype /CIDFontType0 /BaseFont /X /CIDSystemInfo <</Registry (Adobe) /Ordering (Japan1) "
    "/Supplement 2>> /DW 1180 /W [633 [590]]>>";

// Codes of three and four bytes keep every byte: UTF-32 CMaps reach characters beyond the BMP
// and GB18030's four-byte codes reach their CIDs; the widths are looked up with the whole code.
TEST(FontLoad, WideCodesKeepAllTheirBytes) {
  // The UTF-32 rows hold zero bytes, so their strings are built with an explicit length: 16 bytes
  // for four codes, 8 for two. The GBK2K row mixes lengths, 2 + 2 + 4 + 4 + 2 = 14 bytes for five
  // codes, and 0x82358738 needs the full unsigned 32 bits.
  struct Case {
    std::string encoding, ordering, bytes, text;
    std::vector<CharCode> codes;
  } cases[] = {
      {"UniJIS-UTF32-H", "Japan1", std::string("\0\0\x4E\x2D\0\0\x65\x87\0\x02\0\x0B\0\0\x65\xE5", 16),
       "\u4E2D\u6587\U0002000B\u65E5", {0x4E2D, 0x6587, 0x2000B, 0x65E5}},
      {"UniGB-UTF32-H", "GB1", std::string("\0\x02\0\x87\0\0\x4E\0", 8), "\U00020087\u4E00", {0x20087, 0x4E00}},
      {"GBK2K-H", "GB1", "\xD6\xD0\xCE\xC4\x82\x35\x87\x38\x81\x39\xEE\x39\xD2\xBB",
       "\u4E2D\u6587\u4DB5\u3400\u4E00", {0xD6D0, 0xCEC4, 0x82358738, 0x8139EE39, 0xD2BB}},
  };
  for (const auto& c : cases) {
    auto l = load("<</Type /Font /Subtype /Type0 /BaseFont /X /Encoding /" + c.encoding + " /DescendantFonts [5 0 R]>>",
                  {"<</Type /Font /Subtype /CIDFontType0 /BaseFont /X /CIDSystemInfo <</Registry (Adobe) /Ordering (" +
                   c.ordering + ") /Supplement 2>> /DW 1000>>"});
    ASSERT_TRUE(l.font.font) << c.encoding << ": " << l.font.err->message();
    const auto& f = *l.font.font;
    EXPECT_EQ(f.BytesToCharcodes(common::ByteView(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size())),
              c.codes) << c.encoding;
    EXPECT_EQ(text(f, c.bytes), c.text) << c.encoding;
    // No misses are allowed: a code cut to its low bytes could still produce some text, but not
    // the expected character without a miss.
    EXPECT_EQ(f.CharcodesToStrings(c.codes).numMisses, 0) << c.encoding;
    for (CharCode code : c.codes) EXPECT_EQ(width(f, code), 1000) << c.encoding;
  }
}

TEST(FontLoad, Type0Fonts) {
  // Identity-H over a descendant with a predefined UCS2 map: codes are CIDs.
  auto l = load("<</Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [5 0 R]>>",
                {kDescendant});
  ASSERT_TRUE(l.font.font) << l.font.err->message();
  // This reference points into l, which the next load replaces, so it may be used only up to that
  // point.
  auto& id = *l.font.font;
  EXPECT_EQ(id.Subtype(), "Type0:CIDFontType0");
  EXPECT_TRUE(id.IsCID());
  // Two bytes make one code. An odd byte at the end becomes the high half of a last code, 43
  // giving 0x4300, but a single byte on its own is taken as 0x41.
  EXPECT_EQ(id.BytesToCharcodes(common::ByteView(reinterpret_cast<const std::uint8_t*>("\x41\x42\x43"), 3)),
            (std::vector<CharCode>{0x4142, 0x4300}));
  EXPECT_EQ(id.BytesToCharcodes(common::ByteView(reinterpret_cast<const std::uint8_t*>("\x41"), 1)),
            (std::vector<CharCode>{0x41}));
  EXPECT_EQ(text(id, std::string("\0\x22", 2)), "A");  // CID 34 of Adobe-Japan1
  EXPECT_EQ(width(id, 633), 590);

  // 90ms-RKSJ-H: "(57)" are one-byte codes whose CIDs are measured by /W.
  l = load("<</Type /Font /Subtype /Type0 /BaseFont /X /Encoding /90ms-RKSJ-H /DescendantFonts [5 0 R]>>",
           {kDescendant});
  ASSERT_TRUE(l.font.font) << l.font.err->message();
  // The CMap sets the code length: 35 and 37 are one byte each, 82 A0 is one two-byte code, so
  // four bytes give three codes.
  auto codes = l.font.font->BytesToCharcodes(common::ByteView(reinterpret_cast<const std::uint8_t*>("57\x82\xa0"), 4));
  ASSERT_EQ(codes, (std::vector<CharCode>{'5', '7', 0x82a0}));
  EXPECT_EQ(text(*l.font.font, "57"), "57");
  EXPECT_EQ(l.font.font->GetCharMetrics('5').first.Wx, 1180);  // CID 22: not in /W
  // An embedded CMap over a predefined base: its own one-byte range 'A' -> CID 633.
  std::string cm =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /90ms-RKSJ-H usecmap "
      "1 begincodespacerange <41> <41> endcodespacerange 1 begincidchar <41> 633 endcidchar endcmap end end";
  l = load("<</Type /Font /Subtype /Type0 /BaseFont /X /Encoding 6 0 R /DescendantFonts [5 0 R]>>",
           {kDescendant, Stream(cm)});
  ASSERT_TRUE(l.font.font) << l.font.err->message();
  auto& emb = *l.font.font;
  // A lies in the embedded map's own code space; 5 does not and is read through the map named by
  // usecmap.
  EXPECT_EQ(emb.BytesToCharcodes(common::ByteView(reinterpret_cast<const std::uint8_t*>("A5"), 2)),
            (std::vector<CharCode>{'A', '5'}));
  // The embedded map's own entry sends A to CID 633, the one CID that /W measures.
  EXPECT_EQ(width(emb, 'A'), 590);
  EXPECT_EQ(text(emb, "5"), "5");

  // Two descendants, and a Type0 descendant.
  l = load("<</Type /Font /Subtype /Type0 /BaseFont /X /DescendantFonts [5 0 R 5 0 R]>>", {kDescendant});
  // The count alone is refused, even though both entries name the same valid font.
  EXPECT_TRUE(l.font.err && common::Is(*l.font.err, core::ErrRangeError));
  // Object 4 is the font itself, so its descendant is again a Type0 font; refusing that ends what
  // would otherwise recurse without end.
  l = load("<</Type /Font /Subtype /Type0 /BaseFont /X /DescendantFonts [4 0 R]>>");
  ASSERT_TRUE(l.font.err);
  EXPECT_EQ(l.font.err->message(), "cyclical type0 loading");
}

// A Type 1 program's own encoding, whatever its line ends.
TEST(FontLoad, Type1ProgramEncoding) {
  for (std::string nl : {"\n", "\r\n", "\r"}) {
    // Two dup entries share a line, so the reader cannot rely on one entry per line. The glyph
    // names also test suffixes and joined parts: a.sc has to read as a, and f_i as the fi
    // ligature.
    std::string clear = "%!PS-AdobeFont-1.0: Foo" + nl + "11 dict begin" + nl + "/FontName /Foo def" + nl +
                        "/Encoding 256 array" + nl + "0 1 255 {1 index exch /.notdef put} for" + nl +
                        "dup 65 /B put dup 66 /a.sc put" + nl + "dup 67 /f_i put" + nl + "readonly def" + nl +
                        "currentdict end" + nl + "currentfile eexec" + nl;
    // Ten filler bytes stand where the encrypted part goes, matching /Length2 10. /Length1 is
    // computed from the text because its size changes with the line ends.
    std::string prog = clear + "0123456789";
    auto l = load("<</Type /Font /Subtype /Type1 /BaseFont /Foo /FontDescriptor <</FontFile 5 0 R>>>>",
                  {Stream(prog, "/Length1 " + std::to_string(clear.size()) + " /Length2 10")});
    ASSERT_TRUE(l.font.font);
    auto desc = l.font.font->FontDescriptor();
    ASSERT_TRUE(desc && desc->fontFile_);
    // The name keeps the slash it has in the program.
    EXPECT_EQ(desc->fontFile_->name, "/Foo");
    EXPECT_EQ(text(*l.font.font, "ABC"), "Ba\ufb01") << "line end " << nl.size();
  }
  fontFile f;
  // The parser is called directly, since a font program that fails to parse is left out during a
  // normal load and its message would not be seen.
  auto st = parseType1ASCIIPart(f, common::ByteView(reinterpret_cast<const std::uint8_t*>("PS"), 2));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid start of ASCII segment");
  auto l = load("<</Type /Font /Subtype /Type1 /BaseFont /Foo /FontDescriptor <</FontFile 5 0 R>>>>",
                {Stream("x", "/Subtype /Type1C")});
  // A Type1C program is reported but the font is still returned, as with Type3.
  ASSERT_TRUE(l.font.err);
  EXPECT_EQ(l.font.err->id(), &ErrType1CFontNotSupported);
  EXPECT_TRUE(l.font.font);
}

// A TrueType font without /Encoding takes its program's character map; a damaged program is
// left out and the font still shows its codes through StandardEncoding.
TEST(FontLoad, TrueTypePrograms) {
  // The program comes from an installed system font, so the test is skipped where that file is
  // absent.
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  if (!in) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  std::string ttf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string dict = "<</Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /FirstChar 32 /LastChar 32 "
                           "/Widths [318] /FontDescriptor <</FontName /ABCDEF+DejaVuSans /Flags 4 /FontFile2 5 0 R>>>>";
  auto l = load(dict, {FlateStream(ttf)});
  ASSERT_TRUE(l.font.font) << l.font.err->message();
  auto desc = l.font.font->FontDescriptor();
  ASSERT_TRUE(desc && desc->fontFile2_);
  EXPECT_NE(desc->String().find("FONT_FILE2{`DejaVuSans`"), std::string::npos) << desc->String();
  // In StandardEncoding the code E9 is not é, so getting é here shows that the program's own
  // character map was used.
  EXPECT_EQ(text(*l.font.font, "Ab\xe9"), "Ab\u00e9");
  EXPECT_EQ(width(*l.font.font, ' '), 318);
  // The damaged programs are a font cut off after 300 bytes, one whose signature is changed to
  // OTTO, and four bytes of text.
  for (std::string damaged : {ttf.substr(0, 300), std::string("OTTO") + ttf.substr(4, 2000), std::string("junk")}) {
    l = load(dict, {Stream(damaged)});
    ASSERT_TRUE(l.font.font) << l.font.err->message();
    // The descriptor itself survives; just its program pointer is empty.
    EXPECT_FALSE(l.font.font->FontDescriptor()->fontFile2_);
    EXPECT_EQ(text(*l.font.font, "Ab"), "Ab");
  }
}

// Looks through an indirect object to its contents, as otherwise just a reference such as "5 0 R"
// would be compared. A null pointer reads as "none", which differs from a written PDF null.
std::string written(const core::PdfObjectPtr& o) {
  auto ind = core::As<core::PdfIndirectObject>(o);
  return ind && ind->Inner ? ind->Inner->WriteString() : (o ? o->WriteString() : "none");
}

// The writers rebuild each dictionary from the stored entries in a fixed key order, inside a
// container the first call makes; the parsed values and unknown keys are not written.
TEST(FontWrite, DictionariesInKeyOrder) {
  // The keys are given out of order and with an unknown /Junk, so the expected text shows both the
  // fixed order and the dropping of that key.
  auto l = load("<</Subtype /Type1 /Type /Font /Widths [500 600] /LastChar 66 /FirstChar 65 /BaseFont /Foo "
                "/Encoding /WinAnsiEncoding /FontDescriptor 5 0 R /Junk 1>>",
                {"<</MissingWidth 7 /Flags 32 /FontName /Foo /Type /FontDescriptor /Junk 1>>"});
  ASSERT_TRUE(l.font.font);
  auto obj = l.font.font->ToPdfObject();
  EXPECT_EQ(written(obj), "<</Type /Font/BaseFont /Foo/Subtype /Type1/FontDescriptor 5 0 R/FirstChar 65/LastChar 66"
                          "/Widths [500 600]/Encoding /WinAnsiEncoding>>");
  // A second call returns the same container, not a fresh copy, so references to it stay valid.
  EXPECT_EQ(l.font.font->ToPdfObject(), obj);
  EXPECT_EQ(written(l.font.font->FontDescriptor()->ToPdfObject()), "<</Type /FontDescriptor/FontName /Foo/Flags 32/MissingWidth 7>>");

  const std::string cid = "<</Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo <</Registry (Adobe) "
                          "/Ordering (Identity) /Supplement 0>> /W [1 [600]] /DW 500 /CIDToGIDMap /Identity>>";
  l = load("<</Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [5 0 R]>>", {cid});
  ASSERT_TRUE(l.font.font) << l.font.err->message();
  // The descendant is written as a reference to a container that has no object number yet, hence 0
  // 0 R.
  EXPECT_EQ(written(l.font.font->ToPdfObject()),
            "<</Type /Font/BaseFont /X/Subtype /Type0/Encoding /Identity-H/DescendantFonts [0 0 R]>>");
  // PdfFont hides the concrete type, and the descendant is reachable through the Type0 class
  // alone.
  auto* t0 = dynamic_cast<pdfFontType0*>(l.font.font->actualFont());
  EXPECT_EQ(written(t0->DescendantFont->ToPdfObject()),
            "<</Type /Font/BaseFont /X/Subtype /CIDFontType2/CIDSystemInfo <</Registry (Adobe)/Ordering (Identity)"
            "/Supplement 0>>/DW 500/W [1 [600]]/CIDToGIDMap /Identity>>");
  auto cid0 = cid;
  // Both names have 12 characters, so the replacement changes the subtype and nothing else; the
  // parent then writes null in place of this descendant.
  cid0.replace(cid0.find("CIDFontType2"), 12, "CIDFontType0");
  l = load("<</Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [5 0 R]>>", {cid0});
  ASSERT_TRUE(l.font.font);
  EXPECT_EQ(written(l.font.font->ToPdfObject()),
            "<</Type /Font/BaseFont /X/Subtype /Type0/Encoding /Identity-H/DescendantFonts [null]>>");
  EXPECT_EQ(written(PdfFont(nullptr).ToPdfObject()), "null");
}

// Text back to codes: through the font's ToUnicode map first, then its encoder; a rune is a
// miss only when no encoder gives bytes (a simple encoding writes 0 for a rune it lacks).
TEST(FontWrite, TextToCodes) {
  // Turns the byte vector into a string so that the pair, bytes and number of misses, can be
  // compared in one step.
  auto bytes = [](const std::pair<common::Bytes, int>& r) {
    return std::make_pair(std::string(r.first.begin(), r.first.end()), r.second);
  };
  auto l = load("<</Type /Font /Subtype /Type1 /BaseFont /Foo /Encoding /WinAnsiEncoding /ToUnicode 5 0 R>>",
                {Stream("1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <01> <0058> endbfchar")});
  ASSERT_TRUE(l.font.font);
  // X goes back through ToUnicode to 01, A and the euro sign through WinAnsi to 41 and 80, and the
  // snowman becomes 00 without counting as a miss. The literal is split because \x01A would be
  // read as one escape, and its length is given because it ends in a zero byte.
  EXPECT_EQ(bytes(l.font.font->StringToCharcodeBytes("XA\u20ac\u2603")), std::make_pair(std::string("\x01" "A\x80\0", 4), 0));
  l = load("<</Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [5 0 R]>>",
           {"<</Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo <</Registry (Adobe) /Ordering "
            "(Identity) /Supplement 0>>>>"});
  ASSERT_TRUE(l.font.font);
  // Identity-H writes two bytes per code, so A becomes 00 41.
  EXPECT_EQ(bytes(l.font.font->StringToCharcodeBytes("A")), std::make_pair(std::string("\0A", 2), 0));
  // No ToUnicode and no encoder (a predefined CMap over an Identity ordering): every rune misses.
  l = load("<</Type /Font /Subtype /Type0 /BaseFont /X /Encoding /90ms-RKSJ-H /DescendantFonts [5 0 R]>>",
           {"<</Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo <</Registry (Adobe) /Ordering "
            "(Identity) /Supplement 0>>>>"});
  ASSERT_TRUE(l.font.font);
  EXPECT_EQ(bytes(l.font.font->RunesToCharcodeBytes({'A', 'B'})), std::make_pair(std::string(), 2));
}

}  // namespace
}  // namespace doriziveze::model
