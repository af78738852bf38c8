// The fax codec on hand-made bit strings and on its own output: tables, line ends, K
// schedules, damage and bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "doriziveze/internal/ccittfax/codes.h"
#include "doriziveze/internal/ccittfax/decoding_tree.h"
#include "doriziveze/internal/ccittfax/encoder.h"
#include "../../bit_string.h"

namespace doriziveze::internal::ccittfax {
namespace {

using Rows = std::vector<std::vector<std::uint8_t>>;

// "0111 10" → bytes, first bit most significant, 0 bits to the byte's end.
std::vector<std::uint8_t> bits(const std::string& s) { return doriziveze::codec_testing::BitsFromString(s); }

Rows toRows(const DecodedRows& d) {
  Rows r;
  for (std::size_t i = 0; i < d.size(); ++i) r.emplace_back(d[i].begin(), d[i].end());
  return r;
}

// A row from "wwbbb": w white, b black, in the polarity of e.
std::vector<std::uint8_t> row(const Encoder& e, const std::string& s) {
  std::vector<std::uint8_t> r;
  for (char c : s) r.push_back(c == 'b' ? e.Black() : e.White());
  return r;
}

Encoder enc(int k, int columns) {
  Encoder e;
  e.K = k;
  e.Columns = columns;
  e.EndOfBlock = true;
  return e;
}

TEST(CcittTables, EveryCodeIsFoundInItsTreeAndLookupTable) {
  struct Case {
    const codeMap* map;
    const decodingTreeNode* tree;
    bool white;
  };
  const Case cases[] = {{&wTerms(), &whiteTree(), true},          {&wMakeups(), &whiteTree(), true},
                        {&commonMakeups(), &whiteTree(), true},   {&bTerms(), &blackTree(), false},
                        {&bMakeups(), &blackTree(), false},       {&commonMakeups(), &blackTree(), false}};
  int seen = 0;
  for (const auto& c : cases) {
    for (const auto& [run, cd] : *c.map) {
      SCOPED_TRACE(run);
      auto f = findRunLen(c.tree, cd.Code, 0);
      ASSERT_TRUE(f.RunLen);
      EXPECT_EQ(*f.RunLen, run);
      EXPECT_EQ(f.Code->BitsWritten, cd.BitsWritten);
      // The same code read from a later start bit, as at the end of the data.
      if (cd.BitsWritten <= 12) {
        auto g = findRunLen(c.tree, static_cast<std::uint16_t>(cd.Code >> 3), 3);
        ASSERT_TRUE(g.RunLen);
        EXPECT_EQ(*g.RunLen, run);
      }
      const RunEntry& en = RunTable(c.white)[cd.Code >> (16 - kRunPeekBits)];
      EXPECT_EQ(en.run, run);
      EXPECT_EQ(en.bits, cd.BitsWritten);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 2 * (64 + 27 + 13));
  EXPECT_EQ(masks().at(0), 0xFF);
  EXPECT_EQ(masks().at(3), 0xF8);
  EXPECT_EQ(masks().at(8), 0x00);
}

TEST(CcittTables, TreeEdgeCases) {
  struct Case {
    const decodingTreeNode* tree;
    std::uint16_t value;
    int start;
    std::optional<int> run;
    int length;
  };
  const Case cases[] = {
      {&whiteTree(), 0x3500, 0, 0, 8},      {&blackTree(), 0x0DC0, 0, 0, 10},
      {&whiteTree(), 0x0100, 0, 1792, 11},  {&blackTree(), 0x0100, 0, 1792, 11},
      {&whiteTree(), 0x0010, 0, {}, 0},     {&blackTree(), 0x0010, 0, {}, 0},
      {&twoDimTree(), 0x0010, 0, {}, 0},    {&twoDimTree(), 0x0000, 0, {}, 0},
      {&twoDimTree(), 0x8000, 0, 0, 1},     {&twoDimTree(), 0x0600, 0, 0, 7},
      {&twoDimTree(), 0x0200, 0, {}, 0},    {&whiteTree(), 0x0035, 8, 0, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto f = findRunLen(c.tree, c.value, c.start);
    EXPECT_EQ(f.RunLen, c.run);
    if (c.run) EXPECT_EQ(f.Code->BitsWritten, c.length);
  }
  EXPECT_EQ(ModeTable()[0x0600 >> 9].mode, Mode::VR3);
  EXPECT_EQ(ModeTable()[0x0200 >> 9].mode, Mode::None);
}

TEST(CcittDecode, PixelValuesAndLongRowsFollowBlackIs1) {
  // White 2, black 3, white 3 on an 8-pixel row; then a row whose last run overshoots.
  const std::string r1 = "0111 10 1000";
  const std::string r2 = "0111 10 010011011 1000";  // white 2, black 3, white 1728 + 3
  for (bool blackIs1 : {false, true}) {
    Encoder e = enc(0, 8);
    e.BlackIs1 = blackIs1;
    auto d = e.Decode(bits(r1 + r2));
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_EQ(d->size(), 2u);
    EXPECT_EQ(toRows(*d)[0], row(e, "wwbbbwww"));
    EXPECT_EQ((*d)[1].size(), 1736u);  // not cut: Decode gives the rows as coded
    EXPECT_EQ(e.White(), blackIs1 ? 0 : 1);
  }
}

TEST(CcittDecode, LineEndsAndEndPatterns) {
  const std::string eol = "000000000001 ";
  const std::string eol1 = "0000000000011 ";
  const std::string eol0 = "0000000000010 ";
  const std::string w8 = "10011 ";            // white 8: a whole row of 8
  const std::string v0 = "1 ";                 // a row equal to its reference
  struct Case {
    const char* name;
    int k;
    bool endOfLine;
    std::string data;
    std::size_t rows;  // when no error
    const char* error;
  };
  const Case cases[] = {
      {"K0 rows without line ends", 0, false, w8 + w8 + w8, 3, nullptr},
      {"K0 EndOfLine needs them", 0, true, w8 + w8, 0, "no EOL found while the EndOfLine parameter is true"},
      {"K0 one line end per row", 0, true, eol + w8 + eol + w8, 2, nullptr},
      {"K0 return to control ends", 0, false, w8 + eol + eol + eol + eol + eol + eol + w8, 1, nullptr},
      {"K0 three line ends then data", 0, false, w8 + eol + eol + eol + w8, 0, "invalid EOL"},
      // Fill before a line end (0 bits between a row and its EOL).
      {"K0 fill before line ends", 0, true, eol + w8 + "0000000" + eol + w8 + "000" + eol + w8, 3, nullptr},
      // Pad zeros after the last row end decoding quietly, line ends or not.
      {"K0 trailing zeros under EndOfLine", 0, true, eol + w8 + eol + w8 + "0000000", 2, nullptr},
      {"K2 tag bits choose the coding", 2, true, eol1 + w8 + eol0 + v0 + eol0 + v0 + eol0 + v0, 4, nullptr},
      {"K1 two-dimensional rows by tag", 1, false, eol1 + w8 + eol0 + v0 + eol0 + v0, 3, nullptr},
      {"K2 schedule without line ends", 2, false, w8 + v0 + w8 + v0, 4, nullptr},
      {"K2 RTC ends", 2, false, eol1 + w8 + eol1 + eol1 + eol1 + eol1 + eol1 + eol1 + w8, 1, nullptr},
      {"K2 two eol1 then data", 2, false, eol1 + w8 + eol1 + eol1 + w8, 0, "RTC code is corrupted"},
      {"K2 2D row first codes against white", 2, false, eol0 + v0 + eol1 + w8, 2, nullptr},
      {"K-1 end of block", -1, false, v0 + v0 + eol + eol + v0, 2, nullptr},
      {"K-1 single line ends skipped", -1, false, eol + v0 + eol + v0 + v0, 3, nullptr},
      {"K-1 no end of block, zero fill", -1, false, v0 + v0 + v0 + "00000", 3, nullptr},
      {"K-1 bad code", -1, false, v0 + "0000001111111", 0, "invalid 2D code"},
      {"K-1 horizontal run damaged", -1, false, "001 " + std::string("00000000 11111111"), 0,
       "wrong code in horizontal mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Encoder e = enc(c.k, 8);
    e.EndOfLine = c.endOfLine;
    auto d = e.Decode(bits(c.data));
    if (c.error) {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_EQ(d->size(), c.rows);
    for (std::size_t r = 0; r < d->size(); ++r) EXPECT_EQ(toRows(*d)[r], row(e, "wwwwwwww"));
  }
}

TEST(CcittDecode, EmptyRowsKeptOnlyWithK0) {
  // White 0 and black 0, then the next line end: a row without pixels.
  const std::string empty = "00110101 0000110111 ";
  const std::string w8 = "10011 ";
  auto d0 = enc(0, 8).Decode(bits("000000000001 " + empty + "000000000001 " + w8));
  ASSERT_TRUE(d0) << d0.error().message();
  ASSERT_EQ(d0->size(), 2u);
  EXPECT_TRUE((*d0)[0].empty());
  auto d2 = enc(2, 8).Decode(bits("0000000000011 " + empty + "0000000000011 " + w8));
  ASSERT_TRUE(d2) << d2.error().message();
  EXPECT_EQ(d2->size(), 1u);
}

TEST(CcittDecode, RowsAndByteAlignment) {
  const std::string w8 = "10011 ";
  for (bool endOfBlock : {false, true}) {
    Encoder e = enc(0, 8);
    e.Rows = 3;
    e.EndOfBlock = endOfBlock;
    auto d = e.Decode(bits(w8 + w8 + w8 + w8 + w8));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), endOfBlock ? 5u : 3u);
  }
  // Aligned rows; a row that begins with 0 bits after the padding is no line end: 4 pad
  // bits and the 7 leading 0 bits of white 1792 make 11.
  Encoder e = enc(0, 4);
  e.EncodedByteAlign = true;
  auto d = e.Decode(bits("1011 0000 00000001000 00110101 00000 1011"));
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_EQ(d->size(), 3u);
  EXPECT_EQ((*d)[1].size(), 1792u);
  // With line ends, whether the line end ends on the byte (the row starts there) or starts
  // on it (the padding follows the row).
  e = enc(0, 8);
  e.EncodedByteAlign = true;
  e.EndOfLine = true;
  const std::string eol = "000000000001";
  for (const std::string& data :
       {"0000" + eol + w8 + "0000000" + eol + w8 + "0000000" + eol + w8,
        eol + w8 + "0000000" + eol + w8 + "0000000" + eol + w8 + "0000000"}) {
    auto d2 = e.Decode(bits(data));
    ASSERT_TRUE(d2) << d2.error().message();
    EXPECT_EQ(d2->size(), 3u);
  }
}

TEST(CcittDecode, DamageAndBoundsEndQuickly) {
  // A flood of 2560-pixel make-up codes never ends a row.
  std::string flood;
  for (int i = 0; i < 2000; ++i) flood += "000000011111";
  auto d = enc(0, 1728).Decode(bits(flood));
  ASSERT_FALSE(d);
  // Columns 1 and a flood of V0: one row per bit, stopped by the pixel bound.
  std::vector<std::uint8_t> v0s(1 << 16, 0xFF);
  auto g4 = enc(-1, 1).Decode(v0s, 100000);
  ASSERT_FALSE(g4);
  EXPECT_NE(g4.error().message().find("limit exceeded"), std::string::npos);
  auto fits = enc(-1, 1).Decode(v0s, 1u << 20);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), v0s.size() * 8);
  // Columns 0: every row ends after its first code.
  auto zero = enc(-1, 0).Decode(bits("1 1 1"));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->size(), 3u);
  EXPECT_FALSE(enc(-1, -5).Decode(v0s));
  EXPECT_FALSE(enc(-1, 2000000000).Decode(v0s, 1u << 20));
}

// Pseudo-random images: noise, long runs past 2,560 pixels, empty and full rows.
Rows image(const Encoder& e, int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  Rows rows;
  for (int y = 0; y < height; ++y) {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(width), e.White());
    const int kind = y % 5;
    for (int x = 0; x < width; ++x) {
      bool black = false;
      if (kind == 0) black = rng() % 3 == 0;
      if (kind == 1) black = x > width / 7 && x < width - 5;
      if (kind == 2) black = (x / (1 + y % 13)) % 2 == 1;
      if (kind == 3) black = (rows.empty() ? false : rows.back()[static_cast<std::size_t>(x)] == e.Black()) != (rng() % 40 == 0);
      if (black) r[static_cast<std::size_t>(x)] = e.Black();
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

TEST(CcittDecode, DamageKeepsTheRowsBeforeIt) {
  // 20 rows, damaged or cut at row 12 (60 %): the 12 rows before come back with the error;
  // the strict decoding and damage in the first row still fail.
  const std::vector<std::uint8_t> noMode = {0x03, 0xFF, 0xFF};  // 0000001: no mode code
  const std::vector<std::uint8_t> noEol = {0xFF, 0xFF, 0xFF};   // a row without its line end
  struct Case {
    const char* name;
    int k;
    bool cut;  // cut inside row 12, else damage written where row 12 starts
    const char* error;
  };
  const Case cases[] = {
      {"K-1 damaged", -1, false, "invalid 2D code"},
      {"K-1 cut", -1, true, nullptr},  // the error depends on the code the cut falls in
      {"K0 damaged", 0, false, "no EOL found while the EndOfLine parameter is true"},
      {"K2 damaged", 2, false, "no EOL found while the EndOfLine parameter is true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Encoder e = enc(c.k, 301);
    e.EncodedByteAlign = true;
    e.EndOfLine = c.k >= 0;
    const Rows rows = image(e, 301, 20, 3);
    Encoder head = e;
    head.EndOfBlock = false;
    std::vector<std::uint8_t> data = head.Encode(Rows(rows.begin(), rows.begin() + 12));
    const std::size_t rowStart = data.size();
    if (c.cut) {
      data = e.Encode(rows);
      data.resize(rowStart + 3);
    } else {
      const auto& bad = c.k < 0 ? noMode : noEol;
      data.insert(data.end(), bad.begin(), bad.end());
    }
    auto strict = e.DecodeChanges(data);
    ASSERT_FALSE(strict);
    if (c.error) {
      EXPECT_EQ(strict.error().message(), c.error);
    }
    auto kept = e.DecodeChanges(data, 1u << 20, true);
    ASSERT_TRUE(kept) << kept.error().message();
    ASSERT_TRUE(kept->damage);
    EXPECT_EQ(kept->damage->message(), strict.error().message());
    ASSERT_EQ(kept->rows.size(), 12u);
    auto whole = e.DecodeChanges(e.Encode(rows));
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->damage);
    for (std::size_t r = 0; r < 12; ++r) {
      EXPECT_EQ(kept->rows[r].length, whole->rows[r].length);
      EXPECT_TRUE(std::ranges::equal(kept->Changes(r), whole->Changes(r))) << r;
    }
    EXPECT_EQ(kept->changes.size(), kept->rows.back().first + kept->rows.back().count);
    // Damage in the first row: nothing to keep.
    const auto& bad = c.k < 0 ? noMode : noEol;
    auto first = e.DecodeChanges(bad, 1u << 20, true);
    EXPECT_FALSE(first);
  }
}

TEST(CcittEncode, RoundTripsThroughDecode) {
  for (int k : {0, 1, 2, 4, -1}) {
    for (int flags = 0; flags < 8; ++flags) {
      for (int width : {1, 7, 301, 3001}) {
        Encoder e = enc(k, width);
        e.EncodedByteAlign = flags & 1;
        e.EndOfBlock = flags & 2;
        e.BlackIs1 = flags & 4;
        SCOPED_TRACE(testing::Message() << "K " << k << " flags " << flags << " width " << width);
        const Rows rows = image(e, width, 23, static_cast<unsigned>(width + k));
        auto d = e.Decode(e.Encode(rows));
        ASSERT_TRUE(d) << d.error().message();
        EXPECT_EQ(toRows(*d), rows);
        // EndOfLine on decoding: the Group 3 schemes always write line ends.
        if (k >= 0) {
          Encoder strict = e;
          strict.EndOfLine = true;
          auto s = strict.Decode(e.Encode(rows));
          ASSERT_TRUE(s) << s.error().message();
          EXPECT_EQ(toRows(*s), rows);
        }
      }
    }
  }
}

TEST(CcittEncode, SamplesCodeAsTheirRows) {
  // The filter's samples: 255 is the value 1, any other byte 0; the last row is cut short
  // and padded with white.
  std::mt19937 rng(35);
  for (int k : {0, 2, -1}) {
    for (bool blackIs1 : {false, true}) {
      Encoder e = enc(k, 301);
      e.BlackIs1 = blackIs1;
      const Rows rows = image(e, 301, 9, 7);
      std::vector<std::uint8_t> samples;
      Rows asRows;
      for (const auto& r : rows) {
        for (std::uint8_t px : r) samples.push_back(px == 1 ? 255 : static_cast<std::uint8_t>(rng() % 2 ? 0 : 17));
        asRows.push_back(r);
      }
      samples.resize(samples.size() - 100);
      std::fill(asRows.back().end() - 100, asRows.back().end(), e.White());
      SCOPED_TRACE(testing::Message() << "K " << k << " BlackIs1 " << blackIs1);
      EXPECT_EQ(e.EncodeSamples(samples), e.Encode(asRows));
    }
  }
  EXPECT_TRUE(enc(-1, 0).EncodeSamples(std::vector<std::uint8_t>(8, 255)).empty());
}

TEST(CcittEncode, RowsLongerThanTheirReferenceEnd) {
  // Past the end of the reference no pass code moves a0; the coder must still get on.
  for (int k : {-1, 2}) {
    Encoder e = enc(k, 8);
    SCOPED_TRACE(k);
    const auto out = e.Encode({row(e, "wb"), row(e, "wbbwwwbbbw"), {}, row(e, "bbbbbbbbbbbbbbbbbbbb")});
    EXPECT_FALSE(out.empty());
  }
}

TEST(CcittEncode, CodesAsTheTablesSay) {
  Encoder e = enc(0, 8);
  e.EndOfBlock = false;
  EXPECT_EQ(e.Encode({row(e, "wwbbbwww")}), (std::vector<std::uint8_t>{0x00, 0x17, 0xA0}));
  // A row that starts black begins with white 0.
  EXPECT_EQ(e.Encode({row(e, "bbbbbbbb")}), bits("000000000001 00110101 000101"));
  // 2600 = 2560 + 40; 3000 = 2560 + 384 + 56.
  EXPECT_EQ(e.Encode({std::vector<std::uint8_t>(2600, e.White())}), bits("000000000001 000000011111 00101001"));
  EXPECT_EQ(e.Encode({std::vector<std::uint8_t>(3000, e.White())}),
            bits("000000000001 000000011111 00110111 01011001"));
  // Group 4: a row equal to its reference is V0 codes; all white under white is one V0.
  Encoder g4 = enc(-1, 8);
  g4.EndOfBlock = false;
  EXPECT_EQ(g4.Encode({row(g4, "wwwwwwww")}), bits("1"));
  EXPECT_EQ(g4.Encode({row(g4, "wwbbwwww"), row(g4, "wwbbwwww")}), bits("001 0111 11 1  1 1 1"));
  EXPECT_EQ(g4.Encode({}), std::vector<std::uint8_t>{});
  // Rows bounds the output when EndOfBlock is false.
  Encoder k4 = enc(4, 8);
  k4.Rows = 6;
  k4.EndOfBlock = false;
  Rows ten(10, row(k4, "wbwbwbwb"));
  auto d = k4.Decode(k4.Encode(ten));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size(), 6u);
  // A pixel that is neither value counts as black.
  Encoder b = enc(-1, 3);
  EXPECT_EQ(b.Encode({{1, 7, 1}}), b.Encode({{1, 0, 1}}));
}

}  // namespace
}  // namespace doriziveze::internal::ccittfax
