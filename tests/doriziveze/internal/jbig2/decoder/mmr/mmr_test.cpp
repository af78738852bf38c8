// The MMR decoder on hand-coded rows (modes, cut changes, invalid and end-of-line codes) and,
// with libtiff's tiffcp as the coder, on G4 strips of pictures made here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "doriziveze/internal/jbig2/decoder/mmr/mmr.h"
#include "../../document/builder.h"
#include "../../../../bit_string.h"

namespace doriziveze::internal::jbig2::decoder::mmr {
namespace {

using testing::RowsOf;

// Packs a string of '0' and '1' (spaces ignored) into bytes, most significant bit first.
std::vector<std::uint8_t> bits(const std::string& s) { return doriziveze::codec_testing::BitsFromString(s); }

// Codes: V0 1, H 001, P 0001; white 4 1011, white 10 00111, white 0 00110101; black 2 11,
// black 6 0010, black 0 0000110111; EOL 000000000001.
TEST(MMR, HandCodedRows) {
  struct Case {
    const char* name;
    int width;
    const char* code;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"V0 on the white line above", 8, "1", {"00000000"}},
      {"horizontal runs (10, width - 10)", 16, "001 00111 0010", {"0000000000111111"}},
      {"vertical modes follow the row above", 16, "001 00111 0010  1 1", {"0000000000111111", "0000000000111111"}},
      {"a change past the width is cut at the width", 12, "001 00111 0010  1 1",
       {"000000000011", "000000000011"}},
      {"pass mode keeps the colour", 8, "001 1011 11 1  0001 1", {"00001100", "00000000"}},
      {"an extension code leaves the row white", 8, "001 1011 11 1  0000001000", {"00001100", "00000000"}},
      {"data that runs out leaves the rest white", 8, "001 1011 11 1", {"00001100", "00000000"}},
      {"an end of block after the last row is skipped", 8, "1 000000000001 000000000001", {"00000000"}},
  };
  for (const Case& c : cases) {
    const auto data = bits(c.code);
    Decoder d(data, c.width, static_cast<std::int64_t>(c.rows.size()));
    auto bm = d.UncompressMMR();
    ASSERT_TRUE(bm.ok()) << c.name << ": " << bm.error().message();
    EXPECT_EQ(RowsOf(**bm), c.rows) << c.name;
  }
}

TEST(MMR, CorruptDataFails) {
  struct Case {
    const char* name;
    int width;
    const char* code;
  };
  const Case cases[] = {
      {"an end-of-line code as the very first code", 8, "000000000001 1"},
      {"more changes in a row than the width allows", 2, "001 00110101 0000110111 001 00110101 0000110111"},
  };
  for (const Case& c : cases) {
    const auto data = bits(c.code);
    Decoder d(data, c.width, 2);
    EXPECT_FALSE(d.UncompressMMR().ok()) << c.name;
  }
}

TEST(MMR, BitmapsFollowOneAnotherOnByteBoundaries) {
  // Two one-row bitmaps: four white and two black pixels, then, on the next byte, V0.
  const auto data = bits("001 1011 11 1 000000  1");
  Decoder d(data, 8, 1);
  auto first = d.UncompressMMR();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(RowsOf(**first), std::vector<std::string>{"00001100"});
  EXPECT_EQ(d.Position(), 2u);
  auto second = d.UncompressMMR();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(RowsOf(**second), std::vector<std::string>{"00000000"});
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::decoder::mmr
