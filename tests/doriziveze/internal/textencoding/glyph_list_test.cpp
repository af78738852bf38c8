/*
 * Checks the lookups between glyph names and code points, the tables behind them, and the spelling
 * out of ligatures. A name goes through aliases, the name table and then rules for generated names
 * such as uni20AC or g65, while the way back gives one canonical name per code point. The two
 * directions are therefore not exact inverses, and the tests pin down where they part. One test
 * needs shared list files and is skipped without them.
 */
#include "doriziveze/internal/textencoding/glyph_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace doriziveze::internal::textencoding {
namespace {

struct NameCase {
  const char* name;
  Rune want;
  // Kept apart from the rune because U+0000 is a valid answer, as for controlNULL.
  bool found;
};

TEST(GlyphToRune, NamesAndRules) {
  // The table has gimel at 0x2137, but the alias takes that name to 0x5D2. The alias gimelmath
  // leads to gimel and stops at its table value, 0x2137. Digits after g, c or G are decimal, so
  // g65 is 0x41, while u with four or more digits is hexadecimal.
  const NameCase kCases[] = {
      {"", 0, false},
      {".notdef", 0xFFFD, true},
      {"A", 0x41, true},
      {"a.sc", 0x61, true},
      {"f_f.liga", 0xFB00, true},
      {"uni20AC.sc", 0x20AC, true},
      {"x.y.z", 0, false},
      {"a..b", 0, false},
      {"periodcentered.0", 0xB7, true},
      {"gimel", 0x5D2, true},       // the alias wins over the table name
      {"gimelmath", 0x2137, true},  // aliases are followed one step
      {"f_f", 0xFB00, true},
      {"f_f_i", 0xFB03, true},
      {"f_l", 0xFB02, true},
      {"f_f_j", 0xE007, true},
      {"T_h", 0xE00B, true},
      {"dalethatafpatah", 0x5D3, true},  // first code point of its sequence
      {"Omega", 0x2126, true},
      {"Ohm", 0x2126, true},
      {"Omegagreek", 0x3A9, true},
      {"spacehackarabic", 0x20, true},
      {"nbspace", 0xA0, true},
      {"euro", 0x20AC, true},
      {"hamza", 0x621, true},
      {"controlNULL", 0, true},
      {"controlSTX", 1, true},
      {"controlSOT", 2, true},
      {"c128", 0x80, true},
      {"u2643", 0x2643, true},
      {"250a", 0x250A, true},
      {"a1", 0x2701, true},  // the table before the letter-and-number rule
      {"a89", 0xF8D7, true},
      {"a96", 0xF8E4, true},
      {"a109", 0x2660, true},
      {"uni20AC", 0x20AC, true},
      {"uni20ac", 0, false},
      {"uni1F600", 0, false},
      {"u0041", 0x41, true},  // hexadecimal, as the Adobe Glyph List reads "u" names
      {"u00E9", 0xE9, true},
      {"u1F600", 0x1F600, true},
      {"uD800", 0, false},
      {"u110000", 0, false},
      {"u12", 12, true},  // too short for a hexadecimal name: decimal
      {"g65", 0x41, true},
      {"c65", 0x41, true},
      {"G123", 0x7B, true},
      {"g3", 3, true},
      {"g123456", 0, false},
      {"glyph12", 0, false},
      {"g3x", 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto [r, found] = GlyphToRune(c.name);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(r, c.want);
  }
}

TEST(RuneToGlyph, CanonicalAndGeneratedNames) {
  const struct {
    Rune r;
    const char* want;
    bool found;
  } kCases[] = {
      {0, "controlNULL", true},     {-1, "", false},           {0x1F600, "uni1F600", true},
      {0x97, "periodcentered.0", true}, {0x2137, "gimel", true}, {0x20, "space", true},
      {0xA0, "nonbreakingspace", true}, {0xAD, "softhyphen", true}, {0x410, "afii10017", true},
      {0x5D2, "afii57666", true},   {0x2126, "Omega", true},   {0x3A9, "Omegagreek", true},
      {0x2206, "Delta", true},      {0x394, "Deltagreek", true}, {0xB5, "mu", true},
      {0x3BC, "mugreek", true},     {0xB7, "periodcentered", true}, {0x20AC, "Euro", true},
      {0x25CF, "a71", true},        {0x5D3, "daletqamatshebrew", true},
      {0x621, "hamzadammaarabic", true}, {0xF8FF, "apple", true}, {0xFFFD, ".notdef", true},
      {0x2660, "spade", true},      {0x82, "uni0082", true},   {0x4E00, "uni4E00", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    auto [name, found] = RuneToGlyph(c.r);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(name, c.want);
  }
}

TEST(GlyphTable, Invariants) {
  const auto& names = glyphlistGlyphToRuneMap();
  const auto& runes = glyphlistRuneToGlyphMap();
  // Equal sizes, together with each name leading back to itself below, make the two tables exact
  // inverses.
  ASSERT_EQ(names.size(), runes.size());
  for (const auto& [name, r] : names) {
    auto it = runes.find(r);
    ASSERT_NE(it, runes.end()) << name;
    EXPECT_EQ(it->second, name) << "two names for one code point";
  }
  int both = 0;
  for (const auto& [alias, target] : glyphAliases()) {
    // Since aliases are followed just one step, each target has to be a table name itself.
    EXPECT_TRUE(names.count(target)) << alias << " -> " << target;
    if (names.count(alias)) {
      ++both;
      // Any other name in both tables would have its table entry hidden by the alias without
      // notice.
      EXPECT_EQ(alias, "gimel");
    }
  }
  EXPECT_EQ(both, 1);
  // The TrueType reader names codes through RuneToGlyph and reads the names back.
  for (Rune r = 0; r < 256; ++r) {
    // Its name, periodcentered.0, reads back as 0xB7, so this one code cannot make the round trip.
    if (r == 0x97) continue;
    auto [name, found] = RuneToGlyph(r);
    ASSERT_TRUE(found) << r;
    EXPECT_EQ(GlyphToRune(name), std::make_pair(r, true)) << name;
  }
}

// Every row of a glyph list file: name and first code point.
std::vector<std::pair<std::string, Rune>> readList(const std::string& path) {
  std::vector<std::pair<std::string, Rune>> rows;
  // A file that cannot be opened yields no lines and so an empty list, which the caller takes as a
  // reason to skip.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto semi = line.find(';');
    // Exactly four hexadecimal digits are read after the semicolon, so a row ending in 05D3 05B2
    // gives 0x5D3 and the rest of the sequence is ignored.
    rows.emplace_back(line.substr(0, semi), static_cast<Rune>(std::stoul(line.substr(semi + 1, 4), nullptr, 16)));
  }
  return rows;
}

TEST(GlyphToRune, EveryListedNameResolves) {
  auto agl = readList(VELMORANDI_SHARED_DIR "/data/glyphlist.txt");
  auto zapf = readList(VELMORANDI_SHARED_DIR "/data/zapfdingbats.txt");
  if (agl.empty() || zapf.empty()) GTEST_SKIP() << "shared glyph lists absent";
  // The exact row count catches a cut-off file, which would otherwise pass with fewer names
  // checked.
  EXPECT_EQ(agl.size(), 4281u);
  for (const auto& [name, r] : agl) EXPECT_EQ(GlyphToRune(name), std::make_pair(r, true)) << name;
  // The ornaments of codes 0x80 to 0x8D are private-use values here; the rest as listed.
  EXPECT_EQ(zapf.size(), 201u);
  for (const auto& [name, r] : zapf) {
    auto [got, found] = GlyphToRune(name);
    EXPECT_TRUE(found) << name;
    // Both ranges hold 14 values. The check asks only that the result lies in the private-use
    // block, not which value belongs to which ornament.
    if (r >= 0x2768 && r <= 0x2775) {
      EXPECT_TRUE(got >= 0xF8D7 && got <= 0xF8E4) << name;
    } else {
      EXPECT_EQ(got, r) << name;
    }
  }
}

TEST(ExpandLigatures, SpellsOutLigatures) {
  const struct {
    std::vector<Rune> in;
    const char* want;
  } kCases[] = {
      {{0xFB03, 'x'}, "ffix"},
      {{0xE00B}, "Th"},
      {{0xA734}, "AO"},
      {{'a', 0xFB05, 'b'}, "a\u017Ftb"},
      {{}, ""},
      {{-5, 0xD800, 0x110000}, "\uFFFD\uFFFD\uFFFD"},
      {{0x4E2D, 0x1F600}, "\u4E2D\U0001F600"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ExpandLigatures(c.in), c.want);
  }
}

}  // namespace
}  // namespace doriziveze::internal::textencoding
