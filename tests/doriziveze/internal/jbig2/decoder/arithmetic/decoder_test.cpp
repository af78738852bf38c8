#include "doriziveze/internal/jbig2/decoder/arithmetic/decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "mq_encoder.h"

namespace doriziveze::internal::jbig2::decoder::arithmetic {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::MQEncoder;

const Bytes kPlain = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA,
                      0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7, 0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
const Bytes kCoded = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20, 0x00, 0x00, 0x41, 0x0D, 0xBB,
                      0x86, 0xF4, 0x31, 0x7F, 0xFF, 0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};

Bytes decodeBits(const Bytes& coded, std::size_t n) {
  Decoder d(coded);
  DecoderStats st = NewStats(1, 0);
  Bytes out(n / 8);
  for (std::size_t i = 0; i < n; ++i) {
    auto bit = d.DecodeBit(st);
    EXPECT_TRUE(bit.ok());
    if (*bit) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
  }
  return out;
}

TEST(MQDecoder, StandardTestSequence) {
  EXPECT_EQ(decodeBits(kCoded, 256), kPlain);
  // The test encoder reproduces the sequence too, so the round trips below test the decoder.
  MQEncoder e;
  MQEncoder::Ctx cx(1);
  for (std::size_t i = 0; i < 256; ++i) e.Encode(cx, 0, (kPlain[i / 8] >> (7 - i % 8)) & 1);
  EXPECT_EQ(e.Finish(), kCoded);
}

TEST(MQDecoder, EndOfDataActsAsMarker) {
  // Without the closing marker the end still feeds 1-bits: same decisions, no failure.
  Bytes cut(kCoded.begin(), kCoded.end() - 2);
  EXPECT_EQ(decodeBits(cut, 256), kPlain);
  // Past the marker any number of decisions decode, and the decoder stays on the 0xFF.
  Decoder d(kCoded);
  DecoderStats st = NewStats(1, 0);
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(d.DecodeBit(st).ok());
  EXPECT_EQ(d.Position(), kCoded.size() - 2);
  // Empty and one-byte data decode (as all 1-bits behind them).
  const std::vector<Bytes> shortData = {{}, {0x12}, {0xFF}};
  for (const Bytes& b : shortData) {
    Decoder e(b);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(e.DecodeBit(st).ok());
  }
}

TEST(MQDecoder, StuffedByteAndMarker) {
  // 0xFF 0x8F is data, 0xFF 0x90 a marker the decoder never passes.
  const Bytes stuffedData = {0x00, 0xFF, 0x8F, 0x00, 0x00, 0x00};
  const Bytes markerData = {0x00, 0xFF, 0x90, 0x00, 0x00, 0x00};
  Decoder stuffed(stuffedData);
  Decoder marker(markerData);
  DecoderStats s1 = NewStats(1, 0), s2 = NewStats(1, 0);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(stuffed.DecodeBit(s1).ok());
    ASSERT_TRUE(marker.DecodeBit(s2).ok());
  }
  EXPECT_GT(stuffed.Position(), 2u);
  EXPECT_EQ(marker.Position(), 1u);
}

TEST(MQDecoder, ContextOutsideTableFails) {
  Decoder d(kCoded);
  for (std::int32_t cx : {-1, 4}) {
    DecoderStats st = NewStats(4, cx);
    EXPECT_FALSE(d.DecodeBit(st).ok());
  }
  DecoderStats small = NewStats(8, 0);
  EXPECT_TRUE(d.DecodeIAID(3, small).ok());
  EXPECT_FALSE(d.DecodeIAID(4, small).ok());  // needs 16 contexts
}

TEST(MQDecoder, IntegersAtClassBoundsAndOOB) {
  // Each class's bounds, both signs, OOB, and the 32-bit wrap of the last class.
  const std::vector<std::int64_t> values = {0,    1,    3,    4,    19,    20,    83,        84,
                                            339,  340,  4435, 4436, 70000, -1,   -3,        -4,
                                            -19,  -20,  -83,  -84,  -339,  -340, -4435,     -4436,
                                            -70000, 2147483646, -(2147483647LL)};
  MQEncoder e;
  MQEncoder::Ctx cx(512);
  for (auto v : values) e.EncodeInt(cx, v);
  e.EncodeInt(cx, 0, /*oob=*/true);
  // 32 value bits all set: 4436 + 0xFFFFFFFF wraps to 4435.
  e.EncodeInt(cx, 4436 + 0xFFFFFFFFLL);
  Bytes data = e.Finish();

  Decoder d(data);
  DecoderStats st = NewStats(512, 1);
  for (auto v : values) {
    auto got = d.DecodeInt(&st);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, v);
  }
  EXPECT_EQ(*d.DecodeInt(&st), kOOB);
  EXPECT_EQ(*d.DecodeInt(&st), 4435);
}

TEST(MQDecoder, IntegerWithoutStatsStartsFresh) {
  // Every call codes with fresh contexts: the encoder resets them per value too.
  MQEncoder e;
  for (std::int64_t v : {5, 5, -300, 100000}) {
    MQEncoder::Ctx cx(512);
    e.EncodeInt(cx, v);
  }
  Bytes data = e.Finish();
  Decoder d(data);
  for (std::int64_t v : {5, 5, -300, 100000}) EXPECT_EQ(*d.DecodeInt(nullptr), v);
}

TEST(MQDecoder, SymbolIDs) {
  std::mt19937 rng(7);
  MQEncoder e;
  MQEncoder::Ctx cx(1 << 10);
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 500; ++i) {
    ids.push_back(rng() % 1024);
    e.EncodeIAID(cx, 10, ids.back());
  }
  Bytes data = e.Finish();
  Decoder d(data);
  DecoderStats st = NewStats(1 << 10, 1);
  for (auto id : ids) EXPECT_EQ(*d.DecodeIAID(10, st), static_cast<std::int64_t>(id));
  EXPECT_EQ(*d.DecodeIAID(0, st), 0);
}

TEST(MQDecoderStats, CopyOverwriteAndText) {
  Decoder d(kCoded);
  DecoderStats st = NewStats(4, 2);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(d.DecodeBit(st).ok());
  DecoderStats copy = st.Copy();
  EXPECT_EQ(copy.Index(), 0);
  EXPECT_EQ(copy.String(), st.String());
  EXPECT_NE(st.String(), "Stats:  4\n");
  DecoderStats other = NewStats(4, 0);
  ASSERT_TRUE(other.Overwrite(st).ok());
  EXPECT_EQ(other.String(), st.String());
  EXPECT_FALSE(NewStats(8, 0).Overwrite(st).ok());
  st.Reset();
  EXPECT_EQ(st.String(), "Stats:  4\n");
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::decoder::arithmetic
