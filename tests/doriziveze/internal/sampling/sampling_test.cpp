/*
 * Checks the regrouping of a bit stream into samples of another width, first from raw bytes and
 * then from samples already unpacked. Both run most significant bit first and return an empty
 * result for an unsupported width. They differ at the tail, where only the second can pad with
 * zeros.
 */
#include "doriziveze/internal/sampling/sampling.h"

#include <gtest/gtest.h>

#include <string>

namespace doriziveze::internal::sampling {
namespace {

using V = std::vector<std::uint32_t>;

TEST(ResampleBytes, CutsTheBitStream) {
  struct Case {
    const char* name;
    std::string data;
    int bits;
    V want;
  };
  // Only whole samples come out: 16 bits cut by 3 give five values and the last bit is lost. Data
  // holding a zero byte needs an explicit length, as a plain literal would end there.
  static const Case kCases[] = {
      {"nibbles", "\xAB", 4, {0xA, 0xB}},
      {"12 bits", std::string("\xFF\x00", 2), 12, {0xFF0}},
      {"16 bits drops the odd byte", "\x12\x34\x56", 16, {0x1234}},
      {"3 bits", "\xFF\xFF", 3, {7, 7, 7, 7, 7}},
      {"1 bit crosses bytes", "\xA0", 1, {1, 0, 1, 0, 0, 0, 0, 0}},
      {"32 bits", "\xDE\xAD\xBE\xEF\x01", 32, {0xDEADBEEF}},
      {"no bytes", "", 8, {}},
      {"zero bits", "\xFF", 0, {}},
      {"33 bits", "\xFF\xFF\xFF\xFF\xFF", 33, {}},
      {"negative bits", "\xFF", -1, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResampleBytes(c.data, c.bits), c.want);
  }
}

TEST(ResampleUint32, RepacksSamples) {
  struct Case {
    const char* name;
    V data;
    int in, out;
    V want;
  };
  // When the output is wider than the inputs, an unfinished last value is padded, so A, B, C
  // become 0xAB, 0xC0. Going from 8 bits to 3, the two bits left over are dropped.
  static const Case kCases[] = {
      {"short last value is zero-filled", {0xA}, 4, 8, {0xA0}},
      {"eight bits to a byte", {1, 0, 1, 1, 0, 0, 0, 1}, 1, 8, {0xB1}},
      {"byte to nibbles", {0xAB}, 8, 4, {0xA, 0xB}},
      {"spare bits after the last value are dropped", {0xFF}, 8, 3, {7, 7}},
      {"started output of the last value is kept", {0xA, 0xB, 0xC}, 4, 8, {0xAB, 0xC0}},
      {"high bits of inputs are ignored", {0x1F}, 4, 4, {0xF}},
      {"32 to 16", {0x12345678}, 32, 16, {0x1234, 0x5678}},
      {"16 to 32", {0x1234, 0x5678, 0x9ABC}, 16, 32, {0x12345678, 0x9ABC0000}},
      {"empty", {}, 8, 4, {}},
      {"zero input bits", {1, 2}, 0, 8, {}},
      {"zero output bits", {1, 2}, 8, 0, {}},
      {"40 output bits", {1}, 8, 40, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResampleUint32(c.data, c.in, c.out), c.want);
  }
}

}  // namespace
}  // namespace doriziveze::internal::sampling
