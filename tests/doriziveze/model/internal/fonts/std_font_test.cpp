/*
 * Checks the registry of the standard PDF fonts from several sides: which names it knows, what
 * descriptors, widths and encoders the fonts carry, and which fonts share one metrics table. Most
 * tests get their font through the helper font(), which reports an unknown name as a failure and
 * carries on with the font it got back. The tables are first checked against figures written here,
 * then glyph by glyph against AFM files on disk. That last test skips itself when a file cannot be
 * opened.
 */
#include "doriziveze/model/internal/fonts/std_font.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "doriziveze/internal/textencoding/glyph_list.h"

namespace doriziveze::model::internal::fonts {
namespace {

const char* const kStandard14[] = {
    "Courier",     "Courier-Bold",   "Courier-Oblique", "Courier-BoldOblique", "Helvetica",
    "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman", "Times-Bold",
    "Times-Italic", "Times-BoldItalic", "Symbol", "ZapfDingbats",
};

// EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
// returns a font. After an unknown name the caller goes on with the font of the failed lookup.
StdFont font(const char* name) {
  auto [f, found] = NewStdFontByName(name);
  EXPECT_TRUE(found) << name;
  return f;
}

// Lookup is by exact spelling. Case, a trailing space, a subset prefix or a space in place of the
// comma all make a name unknown, and a style suffix counts only where that alias is registered:
// "Arial,Bold" is found, "Helvetica,Bold" is not.
TEST(StdFontRegistry, NamesAndAliases) {
  const struct {
    const char* name;
    const char* want;  // null: not registered
  } kCases[] = {
      {"Helvetica", "Helvetica"},        {"Arial", "Helvetica"},
      {"Arial,Bold", "Helvetica-Bold"},  {"Arial,BoldItalic", "Helvetica-BoldOblique"},
      {"CourierCourierNew", "Courier"},  {"CourierNew,Italic", "Courier-Oblique"},
      {"Times", "Times-Roman"},          {"TimesNewRoman,BoldItalic", "Times-BoldItalic"},
      {"Symbol,Bold", "Symbol"},         {"ZapfDingbats", "ZapfDingbats"},
      {"Arial Bold", nullptr},           {"Helvetica,Bold", nullptr},
      {"ABCDEF+Helvetica", nullptr},     {"courier", nullptr},
      {"", nullptr},                     {"Times-Roman ", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto [f, found] = NewStdFontByName(c.name);
    EXPECT_EQ(found, c.want != nullptr);
    EXPECT_EQ(IsStdFont(c.name), c.want != nullptr);
    // A failed lookup still returns a font that can be asked for its name, which is then empty.
    EXPECT_EQ(f.Name(), c.want ? c.want : "");
  }
  // The other members must also work on the font of a failed lookup: no encoder, an empty table
  // and no metrics, without a crash.
  auto [empty, found] = NewStdFontByName("Nope");
  EXPECT_EQ(empty.Encoder(), nullptr);
  EXPECT_TRUE(empty.GetMetricsTable().empty());
  EXPECT_FALSE(empty.GetRuneMetrics(0x20).second);
}

TEST(StdFont, Descriptors) {
  auto h = font("Helvetica").Descriptor();
  EXPECT_EQ(h.Name, "Helvetica");
  EXPECT_EQ(h.Family, "Helvetica");
  EXPECT_EQ(h.Weight, FontWeightMedium);
  EXPECT_EQ(h.Flags, 32u);
  // The outer parentheses keep the commas between the braces from splitting the macro's arguments.
  EXPECT_EQ(h.BBox, (std::array<double, 4>{-166, -225, 1000, 931}));
  EXPECT_EQ(h.ItalicAngle, 0);
  EXPECT_EQ(h.Ascent, 718);
  EXPECT_EQ(h.Descent, -207);
  EXPECT_EQ(h.CapHeight, 718);
  EXPECT_EQ(h.XHeight, 523);
  EXPECT_EQ(h.StemV, 88);
  EXPECT_EQ(h.StemH, 76);

  const struct {
    const char* name;
    const char* family;
    FontWeight weight;
    // Bits of the PDF font descriptor: 1 fixed pitch, 4 symbolic, 32 nonsymbolic, 64 italic.
    // Courier-BoldOblique is thus 64 + 32 + 1 = 97, while Symbol has 4 alone.
    unsigned flags;
    double italicAngle;
  } kCases[] = {
      {"Courier-BoldOblique", "Courier", FontWeightBold, 97, -12},
      {"Helvetica-Oblique", "Helvetica", FontWeightMedium, 96, -12},
      {"Times-Roman", "Times", FontWeightRoman, 32, 0},
      {"Times-Italic", "Times", FontWeightMedium, 96, -15.5},
      {"Symbol", "Symbol", FontWeightMedium, 4, 0},
      {"ZapfDingbats", "ZapfDingbats", FontWeightMedium, 4, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto d = font(c.name).Descriptor();
    EXPECT_EQ(d.Family, c.family);
    EXPECT_EQ(d.Weight, c.weight);
    EXPECT_EQ(d.Flags, c.flags);
    EXPECT_EQ(d.ItalicAngle, c.italicAngle);
  }
  auto s = font("Symbol").Descriptor();
  EXPECT_EQ(s.Ascent, 0);
  EXPECT_EQ(s.CapHeight, 0);
  EXPECT_EQ(s.StemV, 85);
}

TEST(StdFont, Widths) {
  const struct {
    const char* font;
    Rune r;
    double wx;
  } kCases[] = {
      {"Helvetica", 0x20, 278},    {"Helvetica", 'A', 667},      {"Helvetica", 'a', 556},
      {"Helvetica", 0x20AC, 556},  {"Helvetica", 0xFB01, 500},   {"Helvetica-Bold", 'A', 722},
      {"Helvetica-Bold", 0xFB01, 611}, {"Times-Roman", 'A', 722}, {"Times-Bold", 'a', 500},
      {"Times-BoldItalic", 'A', 667}, {"Times-Italic", 'A', 611}, {"Times-Italic", 0xFB01, 500},
      {"Helvetica", 0xF6C3, 250},  {"Courier-Bold", 'W', 600},
      // U+00A0 has the width of the space.
      {"Helvetica", 0xA0, 278},    {"Times-Roman", 0xA0, 250},   {"Courier", 0xA0, 600},
      {"Symbol", 0xA0, 250},       {"ZapfDingbats", 0xA0, 278},
      {"ZapfDingbats", 0xF8D7, 390}, {"Symbol", 0xF8FF, 790},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.font) + " " + std::to_string(c.r));
    auto [m, found] = font(c.font).GetRuneMetrics(c.r);
    EXPECT_TRUE(found);
    EXPECT_EQ(m, (CharMetrics{c.wx, 0}));
  }
  // A character without a glyph gives default metrics together with false, so callers must look at
  // the flag and not at the width.
  EXPECT_EQ(font("Helvetica").GetRuneMetrics(0x4E00), std::make_pair(CharMetrics(), false));
  EXPECT_EQ((CharMetrics{278, 0}.String()), "<278.0,0.0>");

  // The font is fixed pitch, so the check covers the whole table, the entry for U+00A0 included.
  for (const auto& [r, m] : font("Courier-Oblique").GetMetricsTable()) EXPECT_EQ(m.Wx, 600) << r;
  EXPECT_EQ(font("Times-Roman").GetMetricsTable().size(), 316u);  // 315 glyphs and U+00A0
  // As with Times-Roman, one entry is U+00A0: 190 glyphs here and 202 in ZapfDingbats.
  EXPECT_EQ(font("Symbol").GetMetricsTable().size(), 191u);
  EXPECT_EQ(font("ZapfDingbats").GetMetricsTable().size(), 203u);
}

TEST(StdFont, SharedTablesAndNewEncoders) {
  StdFont a = font("Helvetica"), b = font("Helvetica-Oblique"), c = font("Helvetica");
  // Addresses are compared, not contents: a slanted Helvetica or Courier uses the very table of
  // its upright face, while Times-Italic has widths of its own.
  EXPECT_EQ(&a.GetMetricsTable(), &b.GetMetricsTable());
  EXPECT_EQ(&font("Helvetica-Bold").GetMetricsTable(), &font("Helvetica-BoldOblique").GetMetricsTable());
  EXPECT_EQ(&font("Courier").GetMetricsTable(), &font("Courier-BoldOblique").GetMetricsTable());
  EXPECT_NE(&font("Times-Roman").GetMetricsTable(), &font("Times-Italic").GetMetricsTable());
  // Two fonts of the same name get separate encoder objects.
  EXPECT_NE(a.Encoder(), c.Encoder());
  EXPECT_EQ(a.Encoder()->String(), "simpleEncoding(StandardEncoding)");
  EXPECT_EQ(font("ZapfDingbats").Encoder()->String(), "simpleEncoding(ZapfDingbatsEncoding)");

  auto obj = core::As<core::PdfIndirectObject>(font("Symbol").ToPdfObject());
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->Inner->WriteString(), "<</Type /Font/Subtype /Type1/BaseFont /Symbol/Encoding /SymbolEncoding>>");

  // A table of the caller's that lacks U+00A0 is copied for it, never written.
  auto own = std::make_shared<const CharMetricsMap>(CharMetricsMap{{0x20, {300, 0}}});
  StdFont custom = NewStdFont(Descriptor{}, own);
  EXPECT_EQ(custom.GetRuneMetrics(0xA0), std::make_pair(CharMetrics{300, 0}, true));
  // The font answers for U+00A0, yet the caller's map still has its single entry.
  EXPECT_EQ(own->size(), 1u);
}

TEST(StdFont, FirstConstructionsRaceToOneTable) {
  const CharMetricsMap* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen) {
    // Each thread writes only its own slot, so no lock is needed. The font is a temporary; the
    // pointer stays valid only because the table outlives it.
    threads.emplace_back([&s] { s = &NewStdFontByName("Times-BoldItalic").first.GetMetricsTable(); });
  }
  // All threads must be joined before the slots are read.
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->size(), 316u);
}

// Every width of every font equals its own AFM file's WX, read here on its own.
TEST(StdFont, WidthsMatchTheirAfmFiles) {
  for (const char* name : kStandard14) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(VELMORANDI_SHARED_DIR "/data/afm/") + name + ".afm");
    if (!in) GTEST_SKIP() << "shared AFM files absent";
    StdFont f = font(name);
    std::string line;
    int glyphs = 0;
    while (std::getline(in, line)) {
      int code = 0;
      double wx = 0;
      char glyph[64];
      // A glyph line such as "C 32 ; WX 278 ; N space ;" fills all three fields; header and
      // kerning lines fill fewer and are passed over. The limit of 63 leaves room for the
      // terminating NUL in glyph.
      if (std::sscanf(line.c_str(), "C %d ; WX %lf ; N %63s", &code, &wx, glyph) != 3) continue;
      ++glyphs;
      auto [r, found] = doriziveze::internal::textencoding::GlyphToRune(glyph);
      ASSERT_TRUE(found) << glyph;
      EXPECT_EQ(f.GetRuneMetrics(r), std::make_pair(CharMetrics{wx, 0}, true)) << glyph;
    }
    // The extra entry is U+00A0. As the table is keyed by character, the count would also fall
    // short if two glyph names led to the same one.
    EXPECT_EQ(f.GetMetricsTable().size(), static_cast<std::size_t>(glyphs) + 1);
  }
}

}  // namespace
}  // namespace doriziveze::model::internal::fonts
