/*
 * Codes values into bit text by hand and checks that the Huffman tables read the same values back.
 * For the standard tables the prefix codes are rebuilt here from the rows in kRows, so the
 * expected bits do not come from the code under test. The text passes through bitsToBytes into a
 * reader, and decodeAll takes a run of values from that one reader, so a value that consumes the
 * wrong number of bits also upsets those behind it. Other tests build small tables from single
 * lines, or from a fake segment whose reader supplies the table's own description.
 */
#include "doriziveze/internal/jbig2/decoder/huffman/huffman.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/internal/jbig2/reader/reader.h"

namespace doriziveze::internal::jbig2::decoder::huffman {
namespace {

using Bytes = std::vector<std::uint8_t>;

// "0101 1" style bit text (spaces ignored) to bytes, last byte padded with 0.
Bytes bitsToBytes(const std::string& bits) {
  Bytes out;
  int n = 0;
  for (char ch : bits) {
    if (ch != '0' && ch != '1') continue;
    // n counts bits and not characters, so spaces do not disturb the byte boundaries: "0101 1"
    // becomes the single byte 0x58.
    if (n % 8 == 0) out.push_back(0);
    if (ch == '1') out.back() = static_cast<std::uint8_t>(out.back() | (0x80 >> (n % 8)));
    ++n;
  }
  return out;
}

// Writes the low n bits of v, highest first, with leading zeros kept. For n = 0 the result is
// empty, which is what lines without range bits need.
std::string binary(std::uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) != 0 ? '1' : '0';
  return s;
}

// The count has to come from the caller, because the zero padding of the last byte could decode as
// further values. After a failure the result is shorter than count, so the caller's comparison
// fails as well.
std::vector<std::int64_t> decodeAll(const Tabler& t, const std::string& bits, std::size_t count) {
  Bytes data = bitsToBytes(bits);
  reader::Reader r(data);
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < count; ++i) {
    auto v = t.Decode(r);
    EXPECT_TRUE(v.ok()) << "value " << i;
    if (!v.ok()) break;
    out.push_back(*v);
  }
  return out;
}

// The standard tables as the published rows read, for an independent coding of test values.
const char* const kRows[15] = {
    "{1,4,0} {2,8,16} {3,16,272} {3,32,65808}",
    "{1,0,0} {2,0,1} {3,0,2} {4,3,3} {5,6,11} {6,32,75} {6,-1,0}",
    "{8,8,-256} {1,0,0} {2,0,1} {3,0,2} {4,3,3} {5,6,11} {8,32,-257,999} {7,32,75} {6,-1,0}",
    "{1,0,1} {2,0,2} {3,0,3} {4,3,4} {5,6,12} {5,32,76}",
    "{7,8,-255} {1,0,1} {2,0,2} {3,0,3} {4,3,4} {5,6,12} {7,32,-256,999} {6,32,76}",
    "{5,10,-2048} {4,9,-1024} {4,8,-512} {4,7,-256} {5,6,-128} {5,5,-64} {4,5,-32} {2,7,0} "
    "{3,7,128} {3,8,256} {4,9,512} {4,10,1024} {6,32,-2049,999} {6,32,2048}",
    "{4,9,-1024} {3,8,-512} {4,7,-256} {5,6,-128} {5,5,-64} {4,5,-32} {4,5,0} {5,5,32} "
    "{5,6,64} {4,7,128} {3,8,256} {3,9,512} {3,10,1024} {5,32,-1025,999} {5,32,2048}",
    "{8,3,-15} {9,1,-7} {8,1,-5} {9,0,-3} {7,0,-2} {4,0,-1} {2,1,0} {5,0,2} {6,0,3} {3,4,4} "
    "{6,1,20} {4,4,22} {4,5,38} {5,6,70} {5,7,134} {6,7,262} {7,8,390} {6,10,646} "
    "{9,32,-16,999} {9,32,1670} {2,-1,0}",
    "{8,4,-31} {9,2,-15} {8,2,-11} {9,1,-7} {7,1,-5} {4,1,-3} {3,1,-1} {3,1,1} {5,1,3} {6,1,5} "
    "{3,5,7} {6,2,39} {4,5,43} {4,6,75} {5,7,139} {5,8,267} {6,8,523} {7,9,779} {6,11,1291} "
    "{9,32,-32,999} {9,32,3339} {2,-1,0}",
    "{7,4,-21} {8,0,-5} {7,0,-4} {5,0,-3} {2,2,-2} {5,0,2} {6,0,3} {7,0,4} {8,0,5} {2,6,6} "
    "{5,5,70} {6,5,102} {6,6,134} {6,7,198} {6,8,326} {6,9,582} {6,10,1094} {7,11,2118} "
    "{8,32,-22,999} {8,32,4166} {2,-1,0}",
    "{1,0,1} {2,1,2} {4,0,4} {4,1,5} {5,1,7} {5,2,9} {6,2,13} {7,2,17} {7,3,21} {7,4,29} "
    "{7,5,45} {7,6,77} {7,32,141}",
    "{1,0,1} {2,0,2} {3,1,3} {5,0,5} {5,1,6} {6,1,8} {7,0,10} {7,1,11} {7,2,13} {7,3,17} "
    "{7,4,25} {8,5,41} {8,32,73}",
    "{1,0,1} {3,0,2} {4,0,3} {5,0,4} {4,1,5} {3,3,7} {6,1,15} {6,2,17} {6,3,21} {6,4,29} "
    "{6,5,45} {7,6,77} {7,32,141}",
    "{3,0,-2} {3,0,-1} {1,0,0} {3,0,1} {3,0,2}",
    "{7,4,-24} {6,2,-8} {5,1,-4} {4,0,-2} {3,0,-1} {1,0,0} {3,0,1} {4,0,2} {5,1,3} {6,2,5} "
    "{7,4,9} {7,32,-25,999} {7,32,25}",
};

// One row of kRows. A negative range marks the out-of-band line, and lower marks the line whose
// offsets count downwards from low.
struct Line {
  int pref, range, low;
  bool lower;
};

std::vector<Line> parseRows(const char* text) {
  std::vector<Line> lines;
  const char* p = text;
  while ((p = strchr(p, '{')) != nullptr) {
    Line l{};
    int extra = 0;
    // sscanf returns how many numbers it filled in. A row of four numbers is the lower-range line;
    // the fourth value itself is not used, so its presence is the whole mark.
    const int n = std::sscanf(p, "{%d,%d,%d,%d}", &l.pref, &l.range, &l.low, &extra);
    l.lower = n == 4;
    lines.push_back(l);
    // Steps past this brace, or strchr would find the same row again.
    ++p;
  }
  return lines;
}

TEST(StandardTables, EveryLineAtItsBounds) {
  for (int t = 1; t <= 15; ++t) {
    SCOPED_TRACE("table " + std::to_string(t));
    std::vector<Line> lines = parseRows(kRows[t - 1]);
    // Canonical codes: shorter first, then in row order.
    std::map<int, int> count;
    for (auto& l : lines) ++count[l.pref];
    std::map<int, int> next;
    int code = 0, prevLen = 0;
    for (auto& [len, n] : count) {
      // The first code of a length is the code after the last shorter one, extended with zeros.
      // This relies on std::map visiting lengths in ascending order. Table 1 has lengths 1, 2, 3,
      // 3 and gets 0, 10, 110 and 111.
      code <<= (len - prevLen);
      next[len] = code;
      code += n;
      prevLen = len;
    }
    std::string bits;
    std::vector<std::int64_t> want;
    for (auto& l : lines) {
      // The increment hands successive codes to rows of equal length, in row order.
      const std::string prefix = binary(static_cast<std::uint64_t>(next[l.pref]++), l.pref);
      if (l.range < 0) {
        bits += prefix;
        want.push_back(kOOB);
        continue;
      }
      // Offsets 0 and all ones are the two ends of a line. With no range bits both are 0, and the
      // same value is coded twice.
      const std::uint64_t maxOff = l.range == 32 ? 0xFFFFFFFFull : (1ull << l.range) - 1;
      for (std::uint64_t off : {std::uint64_t{0}, maxOff}) {
        bits += prefix + binary(off, l.range);
        const auto o = static_cast<std::int64_t>(off);
        // The lower line of table 3 starts at -257, so its largest offset gives -257 - 4294967295
        // = -4294967552, which needs the 64-bit type.
        want.push_back(l.lower ? l.low - o : l.low + o);
      }
    }
    auto table = GetStandardTable(t);
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(decodeAll(**table, bits, want.size()), want);
  }
}

TEST(StandardTables, PublishedExamplesAndLookup) {
  struct Case {
    int table;
    std::string bits;
    std::int64_t value;
  } cases[] = {
      {1, "0 0101", 5},
      {1, "111" + std::string(32, '0'), 65808},
      {2, "111111", kOOB},
      {2, "111110" + std::string(32, '0'), 75},
      {2, "0", 0},
      {3, "11111111" + binary(3, 32), -260},
      {8, "01", kOOB},
      {8, "111111110" + binary(0, 32), -16},
      {8, "111111111" + binary(1, 32), 1671},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(decodeAll(**GetStandardTable(c.table), c.bits, 1), std::vector<std::int64_t>{c.value});
  }
  // Compares the pointers and not the contents: both lookups must yield the same table object.
  EXPECT_EQ(*GetStandardTable(4), *GetStandardTable(4));
  // 0 and 16 are the nearest indexes outside the valid 1 to 15.
  for (int n : {0, 16}) EXPECT_EQ(GetStandardTable(n).error().message().find("index out of range") != std::string::npos, true);
}

TEST(HuffmanTree, BadTablesAndData) {
  // A branch that no line reaches fails instead of decoding something.
  auto partial = NewFixedSizeTable({NewCode(1, 0, 7, false)});
  ASSERT_TRUE(partial.ok());
  // The table's single line has code 0, so a first bit of 1 leads to the empty branch.
  Bytes one = {0x80};
  reader::Reader r1(one);
  EXPECT_FALSE((*partial)->Decode(r1).ok());
  Bytes zero = {0x00};
  reader::Reader r0(zero);
  EXPECT_EQ(*(*partial)->Decode(r0), 7);
  // Range bits past the end fail with the reader's error.
  reader::Reader r2(one);
  // 0x80 starts with prefix 10 of table 1, whose line wants 8 range bits while 6 are left.
  EXPECT_FALSE((**GetStandardTable(1)).Decode(r2).ok());

  // Three lines of prefix length 1 do not fit; nor do lengths past 32.
  EXPECT_FALSE(NewFixedSizeTable({NewCode(1, 0, 0, false), NewCode(1, 0, 1, false), NewCode(1, 0, 2, false)}).ok());
  auto tooLong = NewFixedSizeTable({NewCode(33, 0, 0, false)});
  ASSERT_FALSE(tooLong.ok());
  EXPECT_TRUE(common::Is(tooLong.error(), common::ErrLimitExceeded));
  EXPECT_FALSE(NewFixedSizeTable({NewCode(1, 33, 0, false)}).ok());
  // Prefix lengths 0 give no code and no line.
  auto withZero = NewFixedSizeTable({NewCode(0, 0, 9, false), NewCode(1, 0, 1, false), NewCode(1, 0, 2, false)});
  ASSERT_TRUE(withZero.ok());
  reader::Reader r3(one);
  // The zero-length line takes no part in numbering: the other two get codes 0 and 1, and the
  // first bit of 0x80 selects the second.
  EXPECT_EQ(*(*withZero)->Decode(r3), 2);
}

TEST(HuffmanTree, CodeText) {
  Code c = NewCode(3, 2, -4, false);
  // A code without an assigned value prints as a question mark; once set, it prints in as many
  // binary digits as the prefix length, here 5 as 101.
  EXPECT_EQ(c.String(), "?/3/2/-4");
  c.code = 5;
  EXPECT_EQ(c.String(), "101/3/2/-4");
}

// Supplies the table parameters directly, without a segment header. data_ must stay declared
// before r_, since members are initialised in declaration order and r_ is built from data_. r_ is
// mutable because the const accessor hands out a reader that moves as it is read.
class FakeSegment final : public BasicTabler {
 public:
  FakeSegment(std::int32_t low, std::int32_t high, std::int32_t oob, std::int32_t ps, std::int32_t rs, Bytes lines)
      : low_(low), high_(high), oob_(oob), ps_(ps), rs_(rs), data_(std::move(lines)), r_(data_) {}
  std::int32_t HtHigh() const override { return high_; }
  std::int32_t HtLow() const override { return low_; }
  std::int32_t HtOOB() const override { return oob_; }
  std::int32_t HtPS() const override { return ps_; }
  std::int32_t HtRS() const override { return rs_; }
  reader::StreamReader& StreamReader() const override { return r_; }

 private:
  std::int32_t low_, high_, oob_, ps_, rs_;
  Bytes data_;
  mutable reader::Reader r_;
};

TEST(EncodedTables, LinesFromSegmentData) {
  // HTLOW -10, HTHIGH 10, three lines of prefix length 2 and range 3 (at -10, -2, 6), then
  // the lower, upper and out-of-band lines with prefix lengths 3, 4 and 4 (prefix and range
  // sizes 3 bits). Codes: 00, 01, 10; lower 110, upper 1110, out-of-band 1111.
  const std::string lines = "010 011  010 011  010 011  011 100 100";
  for (int oob : {1, 0}) {
    SCOPED_TRACE(oob);
    // Drops the last four characters, " 100", which hold the out-of-band prefix length. The other
    // codes stay the same, because that line came last among those of length 4.
    std::string text = oob == 1 ? lines : lines.substr(0, lines.size() - 4);
    FakeSegment seg(-10, 10, oob, 3, 3, bitsToBytes(text));
    auto t = NewEncodedTable(seg);
    ASSERT_TRUE(t.ok());
    std::string bits = "00 000  01 111  10 111  110" + binary(0, 32) + " 110" + binary(5, 32) + " 1110" + binary(7, 32);
    // The lower line starts at HTLOW - 1 and counts down, so offsets 0 and 5 give -11 and -16. The
    // upper line starts at HTHIGH, so offset 7 gives 17, while the third ordinary line still
    // reaches 6 + 7 = 13.
    std::vector<std::int64_t> want = {-10, 5, 13, -11, -16, 17};
    if (oob == 1) {
      bits += "1111";
      want.push_back(kOOB);
    }
    EXPECT_EQ(decodeAll(**t, bits, want.size()), want);
  }
  // Lines that run past the data fail.
  FakeSegment cut(-10, 10, 1, 3, 3, bitsToBytes("010 011"));
  // One line fits in these bits; the two padding bits behind it cannot fill the next 3-bit prefix
  // length.
  EXPECT_FALSE(NewEncodedTable(cut).ok());
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::decoder::huffman
