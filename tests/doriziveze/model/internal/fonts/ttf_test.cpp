/*
 * Builds small TrueType fonts in memory and checks what ParseTrueType reads from them or which
 * error it gives. The table helpers return the bytes of one table each, font() puts them behind a
 * directory, and the tests start from the tables of basic() and add, replace or drop some. Besides
 * well-formed tables the tests cover counts and lengths larger than the data and the limits on
 * character codes. The last checks read an installed font and are skipped when it is absent.
 */
#include "doriziveze/model/internal/fonts/ttf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "doriziveze/core/errors.h"

namespace doriziveze::model::internal::fonts {
namespace {

// Big-endian byte building.
struct Bytes {
  std::string b;
  // Only the low 8 bits are kept, so u16 drops whatever lies above 16 bits: u16(0x1F020) writes F0
  // 20. Each call returns the object so that fields can be chained in file order.
  Bytes& u8(unsigned v) { b += static_cast<char>(v & 0xFF); return *this; }
  Bytes& u16(unsigned v) { return u8(v >> 8).u8(v); }
  Bytes& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Bytes& zeros(std::size_t n) { b.append(n, '\0'); return *this; }
  Bytes& str(const std::string& s) { b += s; return *this; }
};

// A font of the given tables (tag -> bytes), with directory lengths as the tables are long
// unless `lengths` says otherwise.
std::string font(const std::map<std::string, std::string>& tables, std::map<std::string, std::uint32_t> lengths = {}) {
  Bytes dir;
  // The font version and the table count, then six zero bytes in place of the directory's search
  // fields.
  dir.u32(0x00010000).u16(static_cast<unsigned>(tables.size())).zeros(6);
  // Table data starts after the 12-byte header and one 16-byte record per table, at 76 for the
  // four tables of basic().
  std::uint32_t offset = static_cast<std::uint32_t>(12 + 16 * tables.size());
  std::string body;
  for (auto& [tag, t] : tables) {
    // An override changes only the length in the record. The next offset still follows the real
    // size, so the other tables stay readable.
    auto len = lengths.count(tag) ? lengths[tag] : static_cast<std::uint32_t>(t.size());
    // The tag must have four characters to keep the record at 16 bytes. The checksum is written as
    // zero.
    dir.str(tag).u32(0).u32(offset + static_cast<std::uint32_t>(body.size())).u32(len);
    body += t;
  }
  return dir.b + body;
}

// After the magic number come the flags, 2048 units per em and 16 bytes of dates. The bounding box
// is 1, 2, 3, 4, four different values, so a field read from the wrong place shows.
std::string head() { return Bytes().zeros(12).u32(0x5F0F3CF5).u16(0).u16(2048).zeros(16).u16(1).u16(2).u16(3).u16(4).b; }
// The number of horizontal metrics is the last field, at offset 34.
std::string hhea(unsigned n) { return Bytes().zeros(34).u16(n).b; }
std::string maxp(unsigned n) { return Bytes().u32(0x00005000).u16(n).b; }
// Each width is followed by a left side bearing of zero.
std::string hmtx(std::vector<unsigned> w) {
  Bytes b;
  for (auto x : w) b.u16(x).u16(0);
  return b.b;
}
std::string post(double format, const std::string& rest = "") {
  Bytes b;
  // The version is a 16.16 number: 2.5 becomes 2 and 0x8000. The fixed header is 32 bytes long,
  // and `rest` follows it directly.
  b.u16(static_cast<unsigned>(format)).u16(format == 2.5 ? 0x8000 : 0).zeros(4).zeros(4).u32(0).zeros(16).str(rest);
  return b.b;
}

// Codes start to end, both included, map to the glyph code + delta modulo 65536.
struct Seg {
  unsigned start, end;
  int delta;
};
// A (3,1) format 4 subtable, and optionally a (1,0) format 0 one before it.
std::string cmap4(const std::vector<Seg>& segs, bool withMac = false) {
  Bytes sub;
  sub.u16(4).u16(0).u16(0).u16(static_cast<unsigned>(segs.size() * 2)).zeros(6);
  for (auto& s : segs) sub.u16(s.end);
  // The format has a reserved word between the end codes and the start codes.
  sub.u16(0);
  for (auto& s : segs) sub.u16(s.start);
  // The mask gives the two's complement form of a negative delta: -60 is written as 0xFFC4.
  for (auto& s : segs) sub.u16(static_cast<unsigned>(s.delta) & 0xFFFF);
  // A range offset of zero means that the glyph comes from the delta alone.
  for (std::size_t i = 0; i < segs.size(); ++i) sub.u16(0);
  Bytes mac;
  mac.u16(0).u16(262).u16(0);
  // Only 'z' has a glyph here, which lets a test tell whether this map was used. The subtable
  // length is 6 + 256 = 262.
  for (int i = 0; i < 256; ++i) mac.u8(i == 'z' ? 9 : 0);
  Bytes t;
  unsigned n = withMac ? 2 : 1;
  t.u16(0).u16(n);
  // Offsets count from the start of the cmap table: 12 with one record. With two, the Macintosh
  // subtable is at 20 and the Windows one at 20 + 262 = 282.
  std::uint32_t at = 4 + 8 * n;
  if (withMac) {
    t.u16(1).u16(0).u32(at);
    at += static_cast<std::uint32_t>(mac.b.size());
  }
  t.u16(3).u16(1).u32(at);
  if (withMac) t.str(mac.b);
  return t.str(sub.b).b;
}

std::map<std::string, std::string> basic() {
  return {{"head", head()}, {"hhea", hhea(1)}, {"maxp", maxp(50)}, {"hmtx", hmtx({600})}};
}

TEST(TrueType, TablesAndCharacterMaps) {
  auto t = basic();
  // 0xF041 + 0x1020 is 0x10061, which wraps to 0x61, and 0x41 - 60 is 5. The closing segment takes
  // 0xFFFF to glyph 0, and that code is left out of the map.
  t["cmap"] = cmap4({{0xF020, 0xF041, 0x1020}, {0x41, 0x42, -60}, {0xFFFF, 0xFFFF, 1}}, true);
  auto f = ParseTrueType(common::ToBytes(font(t)));
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->UnitsPerEm, 2048);
  EXPECT_EQ(f->Xmax, 3);
  // There is one metric for 50 glyphs; the last width is repeated for the rest.
  EXPECT_EQ(f->Widths, std::vector<std::uint16_t>(50, 600));
  EXPECT_EQ(f->Chars.at(0xF041), 0x61);
  EXPECT_EQ(f->Chars.at(0x41), 5);
  EXPECT_EQ(f->Chars.count('z'), 0u) << "the Windows map replaces the Macintosh one";
  EXPECT_EQ(f->Chars.count(0xFFFF), 0u);
  // No post names: the encoder names glyphs after the code.
  auto enc = f->MakeEncoder();
  ASSERT_TRUE(enc);
  EXPECT_EQ((*enc)->CharcodeToRune(0x41), std::make_pair(Rune{'A'}, true));

  // A negative sum wraps.
  t["cmap"] = cmap4({{0x41, 0x41, -100}});
  // 65 - 100 = -35, and 65536 - 35 = 65501.
  EXPECT_EQ(ParseTrueType(common::ToBytes(font(t)))->Chars.at(0x41), 65501);

  // post format 2: glyph 3 named by a Pascal string, glyph 4 by a high index.
  t["post"] = post(2, Bytes().u16(5).u16(0).u16(0).u16(0).u16(258).u16(40000).u8(4).str("Euro").b);
  f = ParseTrueType(common::ToBytes(font(t)));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->GlyphNames, (std::vector<std::string>{".notdef", ".notdef", ".notdef", "Euro", ".undefined"}));
  t["post"] = post(1);
  EXPECT_EQ(ParseTrueType(common::ToBytes(font(t)))->GlyphNames.size(), 258u);

  // A UTF-16 PostScript name loses its NULs and parentheses.
  std::string nm = std::string("\0(\0A\0r\0i\0a\0l\0-\0B\0o\0l\0d\0)", 24);
  // The strings begin at 18, after the 6-byte header and one 12-byte record. Name ID 6 is the
  // PostScript name.
  t["name"] = Bytes().u16(0).u16(1).u16(18).u16(3).u16(1).u16(0x409).u16(6).u16(24).u16(0).str(nm).b;
  EXPECT_EQ(ParseTrueType(common::ToBytes(font(t)))->PostScriptName, "Arial-Bold");
}

TEST(TrueType, Errors) {
  auto t = basic();
  struct Case {
    std::string data;
    std::string text;
    bool notSupported;
  };
  auto noHmtx = t;
  noHmtx.erase("hmtx");
  auto cff = font(t);
  cff.replace(0, 4, "OTTO");
  auto fmt6 = t;
  fmt6["cmap"] = Bytes().u16(0).u16(1).u16(3).u16(1).u32(12).u16(6).zeros(8).b;
  auto f12 = t;
  // The group covers 0xD800 and 0xD801, which are surrogates and not characters.
  f12["cmap"] = Bytes().u16(0).u16(1).u16(1).u16(0).u32(12).u16(12).u16(0).u32(0).u32(0).u32(1).u32(0xD800).u32(0xD801).u32(1).b;
  std::vector<Case> cases = {
      {"tru", "unable to read 4 bytes", false},
      {font(noHmtx), "table not found: hmtx", false},
      {cff, "fonts based on PostScript outlines are not supported (feature not currently supported)", true},
      {font(fmt6), "unexpected subtable format: 6 (feature not currently supported)", true},
      {font(f12), "invalid characters codes", false},
  };
  for (const auto& c : cases) {
    auto f = ParseTrueType(common::ToBytes(c.data));
    ASSERT_FALSE(f) << c.text;
    EXPECT_EQ(f.error().message(), c.text);
    // Callers can tell an unsupported font from a damaged one by the error's identity, so the
    // other cases must not carry it.
    EXPECT_EQ(common::Is(f.error(), core::ErrNotSupported), c.notSupported) << c.text;
  }
}

// Counts beyond their table cost nothing; overlapping segments stop at the budget.
TEST(TrueType, HostileCountsAreBounded) {
  auto t = basic();
  t["hhea"] = hhea(65535);
  // Read in full, these would be 2000 times 65535 codes, about 131 million. The segments repeat
  // the same codes, so the map ends with 0xFFFF entries.
  std::vector<Seg> overlap(2000, Seg{0, 0xFFFE, 1});
  t["cmap"] = cmap4(overlap);
  auto f = ParseTrueType(common::ToBytes(font(t)));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Widths.size(), 1u);  // only the one metric the table holds
  EXPECT_EQ(f->Chars.size(), 0xFFFFu);
  common::Limits small;
  small.maxTrueTypeFormat4Codes = 100;
  small.maxTrueTypeFormat12Codes = 2;
  EXPECT_EQ(ParseTrueType(common::ToBytes(font(t)), small)->Chars.size(), 100u);
  auto f12 = basic();
  // The header claims 0xFFFFFFFF groups, but one is present: 0x41 to 0x43 become glyphs 500 to
  // 502. With the small limit only two codes are kept.
  f12["cmap"] = Bytes().u16(0).u16(1).u16(1).u16(0).u32(12).u16(12).u16(0).u32(0).u32(0).u32(0xFFFFFFFF)
                    .u32(0x41).u32(0x43).u32(500).b;
  f = ParseTrueType(common::ToBytes(font(f12)));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Chars.size(), 3u);
  EXPECT_EQ(f->Chars.at(0x43), 502);
  EXPECT_EQ(ParseTrueType(common::ToBytes(font(f12)), small)->Chars.size(), 2u);
  // A table whose directory length runs past the data is cut to the data.
  auto cut = font(basic(), {{"hmtx", 0x7FFFFFFF}});
  EXPECT_TRUE(ParseTrueType(common::ToBytes(cut)));
  // Every prefix of a real font loads or fails with an error.
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  if (!in) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  std::string dv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto full = ParseTrueType(common::ToBytes(dv));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->PostScriptName, "DejaVuSans");
  EXPECT_GT(full->GlyphNames.size(), 1000u);
  auto enc = full->MakeEncoder();
  ASSERT_TRUE(enc);
  EXPECT_EQ((*enc)->CharcodeToRune('A'), std::make_pair(Rune{'A'}, true));
  // The results are dropped, since a cut font may load or fail; the call only has to return.
  // Lengths 0 and 11 end before the 12-byte header is complete.
  for (std::size_t n : {0ul, 11ul, 200ul, 5000ul, dv.size() / 2}) (void)ParseTrueType(common::ToBytes(dv.substr(0, n)));
}

}  // namespace
}  // namespace doriziveze::model::internal::fonts
