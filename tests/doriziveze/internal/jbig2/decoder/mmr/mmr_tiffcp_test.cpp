// The MMR decoder on G4 strips that libtiff's tiffcp codes from pictures made here: odd
// widths, runs over 2560 and 13-bit make-up codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "doriziveze/internal/jbig2/decoder/mmr/mmr.h"
#include "../../document/builder.h"

namespace doriziveze::internal::jbig2::decoder::mmr {
namespace {

using testing::RowsOf;

// Writes the low byte first, matching the "II" byte order that tiffOf declares.
void put16(std::vector<std::uint8_t>& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// An uncompressed little-endian bi-level TIFF, 1 = black, one strip.
std::vector<std::uint8_t> tiffOf(const bitmap::Bitmap& bm) {
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0};
  const std::uint32_t dataAt = 8;
  // The pixels follow the 8-byte header directly and the directory comes after them, so its offset
  // is 8 plus the data size.
  put32(b, dataAt + static_cast<std::uint32_t>(bm.Data.size()));
  b.insert(b.end(), bm.Data.begin(), bm.Data.end());
  // Each entry is tag, field type and value, in ascending tag order as TIFF requires. Type 3 is a
  // 16-bit value and type 4 a 32-bit one. The 0 for tag 262 means that 0 bits are white, matching
  // the bitmap.
  const std::uint32_t tags[][3] = {{256, 4, static_cast<std::uint32_t>(bm.Width)},
                                   {257, 4, static_cast<std::uint32_t>(bm.Height)},
                                   {258, 3, 1},
                                   {259, 3, 1},
                                   {262, 3, 0},
                                   {273, 4, dataAt},
                                   {278, 4, static_cast<std::uint32_t>(bm.Height)},
                                   {279, 4, static_cast<std::uint32_t>(bm.Data.size())}};
  put16(b, 8);
  for (const auto& t : tags) {
    put16(b, t[0]);
    put16(b, t[1]);
    put32(b, 1);
    // A 16-bit value occupies the first two bytes of the four-byte value field; the other two are
    // filled so the entry keeps its 12 bytes.
    if (t[1] == 3) {
      put16(b, t[2]);
      put16(b, 0);
    } else {
      put32(b, t[2]);
    }
  }
  // A next-directory offset of 0 ends the list of directories.
  put32(b, 0);
  return b;
}

std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is made unsigned before the shift, since a byte of 0x80 or more shifted by 24
  // would reach the sign bit of int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// The first strip of a little-endian TIFF.
std::vector<std::uint8_t> stripOf(const std::vector<std::uint8_t>& t) {
  std::size_t ifd = get32(t, 4);
  const unsigned n = t[ifd] | (t[ifd + 1] << 8);
  std::uint32_t offset = 0, count = 0;
  for (unsigned i = 0; i < n; ++i) {
    // Entries are 12 bytes long and start behind the two-byte entry count; the value sits at byte
    // 8 of an entry.
    const std::size_t e = ifd + 2 + 12 * i;
    const unsigned tag = t[e] | (t[e + 1] << 8);
    const unsigned type = t[e + 2] | (t[e + 3] << 8);
    // The value is read by its declared type, because a writer may store offsets and counts in
    // either width. This holds for a single strip: with several, the field would hold the position
    // of a list.
    const std::uint32_t v = type == 3 ? (t[e + 8] | (t[e + 9] << 8)) : get32(t, e + 8);
    if (tag == 273) offset = v;
    if (tag == 279) count = v;
  }
  return std::vector<std::uint8_t>(t.begin() + offset, t.begin() + offset + count);
}

TEST(MMR, DecodesG4StripsOfTiffcp) {
  if (!std::filesystem::exists("/usr/bin/tiffcp")) {
    GTEST_SKIP() << "tiffcp not installed";
  }
  // The fixed seed gives the same pictures on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  struct Picture {
    const char* name;
    int width, height;
  };
  // Odd widths, runs over 2560 (make-up codes of both tables), black make-up runs of 13 bits.
  const Picture pictures[] = {{"noise, odd width", 37, 23}, {"blocks", 1001, 40}, {"long runs", 3000, 12}};
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("mmr_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const Picture& pic : pictures) {
    auto made = bitmap::New(pic.width, pic.height);
    ASSERT_TRUE(made.ok());
    bitmap::Bitmap& bm = **made;
    for (int y = 0; y < pic.height; ++y) {
      for (int x = 0; x < pic.width; ++x) {
        bool black;
        if (pic.width == 37) {
          black = (rng() & 3) == 0;
        } else if (pic.width == 1001) {
          black = ((x / 13 + y / 7) & 1) != 0 || (rng() % 50 == 0);
        } else {
          // Three row kinds take turns: 2700 white then 300 black; 100 white, 700 black, 2200
          // white; and lone black pixels at 0, 997, 1994 and 2991. Changes far apart between
          // neighbouring rows call for horizontal coding with long runs.
          black = y % 3 == 0 ? (x >= 2700) : y % 3 == 1 ? (x >= 100 && x < 800) : (x % 997 == 0);
        }
        ASSERT_TRUE(bm.SetPixel(x, y, black ? 1 : 0).ok());
      }
    }
    const auto in = dir / "in.tif";
    const auto out = dir / "out.tif";
    {
      const auto t = tiffOf(bm);
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before tiffcp opens it.
      std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(t.data()), static_cast<std::streamsize>(t.size()));
    }
    // Setting rows per strip to the full height puts the picture into one strip, the one stripOf
    // returns.
    const std::string cmd = "tiffcp -c g4 -r " + std::to_string(pic.height) + " " + in.string() + " " + out.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out, std::ios::binary);
    const std::vector<std::uint8_t> tif((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto strip = stripOf(tif);
    Decoder d(strip, pic.width, pic.height);
    auto got = d.UncompressMMR();
    ASSERT_TRUE(got.ok()) << pic.name << ": " << got.error().message();
    EXPECT_EQ(RowsOf(**got), RowsOf(bm)) << pic.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::decoder::mmr
