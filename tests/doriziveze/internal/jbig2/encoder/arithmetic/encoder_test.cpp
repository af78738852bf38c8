/*
 * Checks the arithmetic coder in three ways: against a fixed byte sequence, against a second
 * encoder fed the same decisions one by one, and by decoding its output. Round trips work only
 * while both sides keep identical context states, so the decoder repeats the calls in the
 * encoder's order with statistics of matching size. Each stream is ended by finish before its
 * bytes are used.
 */
#include "doriziveze/internal/jbig2/encoder/arithmetic/encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "doriziveze/internal/jbig2/decoder/arithmetic/decoder.h"
#include "doriziveze/internal/jbig2/document/segments/generic_decoding.h"
#include "doriziveze/internal/jbig2/writer/buffer.h"

namespace doriziveze::internal::jbig2::encoder::arithmetic {
namespace {

using Bytes = std::vector<std::uint8_t>;
using decoder::arithmetic::Decoder;
using decoder::arithmetic::DecoderStats;
using decoder::arithmetic::NewStats;

// Reads the output through WriteTo, so its byte count is checked as well.
// LongOutputCrossesTheChunkSeam compares the result with Bytes, the other way out.
Bytes finish(Encoder& e) {
  e.Final();
  auto buf = writer::BufferedMSB();
  auto n = e.WriteTo(buf);
  EXPECT_TRUE(n);
  auto d = buf.Data();
  EXPECT_EQ(static_cast<std::size_t>(*n), d.size());
  return Bytes(d.begin(), d.end());
}

TEST(MQEncoder, CodesTheReferenceSequenceExactly) {
  const Bytes plain = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA,
                       0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7, 0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
  const Bytes coded = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20, 0x00, 0x00, 0x41, 0x0D, 0xBB,
                       0x86, 0xF4, 0x31, 0x7F, 0xFF, 0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};
  Encoder e;
  codingContext cx = newContext(1);
  for (std::uint8_t byte : plain) {
    // The 32 bytes are fed as 256 decisions, highest bit first, all in context 0. Another bit
    // order would give a different code.
    for (int i = 7; i >= 0; --i) ASSERT_TRUE(e.encodeBit(cx, 0, (byte >> i) & 1));
  }
  EXPECT_EQ(finish(e), coded);

  // Even with no decisions coded, ending the stream gives four bytes, the last two being the same
  // 0xFF 0xAC that closes the sequence above.
  Encoder empty;
  EXPECT_EQ(finish(empty), (Bytes{0xFF, 0x7F, 0xFF, 0xAC}));
}

// The decisions an integer call makes, against the same decisions coded one by one.
TEST(MQEncoder, IntegerAndOutOfBandDecisions) {
  struct Case {
    std::string name;
    std::int64_t value;  // INT64_MIN: OOB
    // Pairs of context number and bit. The number starts at 1 and takes in each coded bit from the
    // right, so it records the path so far: bits 0, 1, 1 lead from 1 to 2, 5 and 11.
    std::vector<std::pair<std::uint32_t, int>> decisions;
  };
  const std::int64_t kOOBValue = INT64_MIN;
  // Sign 0, then the prefix 1, 1, 1, 1, 0 picks the range 340 to 4435. The offset 4435 - 340 =
  // 4095 is twelve 1 bits, the last value that fits. After the prefix the context number is 47 <<
  // 1 = 94.
  std::vector<std::pair<std::uint32_t, int>> v4435 = {{1, 0}, {2, 1}, {5, 1}, {11, 1}, {23, 1}, {47, 0}};
  std::uint32_t prev = 94;
  for (int i = 0; i < 12; ++i) {
    v4435.push_back({prev, 1});
    // From 256 on, the number keeps its low bits and a fixed top bit, so it stays within 256 to
    // 511: 379 gives 759, 759 & 511 = 247, and 247 | 256 = 503.
    prev = prev < 256 ? (prev << 1) | 1 : ((((prev << 1) | 1) & 511) | 256);
  }
  // One more than the case above: five 1 bits in the prefix select the last range, whose offset
  // 4436 - 4436 = 0 is written in 32 bits.
  std::vector<std::pair<std::uint32_t, int>> v4436 = {{1, 0}, {2, 1}, {5, 1}, {11, 1}, {23, 1}, {47, 1}};
  prev = 95;
  for (int i = 0; i < 32; ++i) {
    v4436.push_back({prev, 0});
    prev = prev < 256 ? prev << 1 : (((prev << 1) & 511) | 256);
  }
  // Out-of-band is coded as a negative zero, sign 1 with magnitude 0, a pattern no integer needs.
  // It differs from minus one only in the last bit.
  const std::vector<Case> cases = {
      {"zero", 0, {{1, 0}, {2, 0}, {4, 0}, {8, 0}}},
      {"minus one", -1, {{1, 1}, {3, 0}, {6, 0}, {12, 1}}},
      {"oob", kOOBValue, {{1, 1}, {3, 0}, {6, 0}, {12, 0}}},
      {"4435 takes 12 bits", 4435, v4435},
      {"4436 takes 32 zero bits", 4436, v4436},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Encoder got;
    if (c.value == kOOBValue) {
      ASSERT_TRUE(got.EncodeOOB(IADS));
    } else {
      ASSERT_TRUE(got.EncodeInteger(IADS, c.value));
    }
    Encoder want;
    codingContext cx = newContext(512);
    for (auto [n, d] : c.decisions) ASSERT_TRUE(want.encodeBit(cx, n, d));
    EXPECT_EQ(finish(got), finish(want));
  }
}

TEST(MQEncoder, IntegersRoundTripThroughTheDecoder) {
  // The small values stand at the ends of the code's ranges: 3 and 4, 19 and 20, 83 and 84, 339
  // and 340, 4435 and 4436, with both signs. The two of 2000000000 are the largest magnitudes
  // accepted.
  const std::vector<std::int64_t> values = {0,    1,     3,     4,      19,     20,         83,        84,
                                            339,  340,   4435,  4436,   -1,     -2,         -3,        -4,
                                            -19,  -20,   -83,   -84,    -339,   -340,       -4435,     -4436,
                                            9999, 65535, -65536, 123456, 2000000000, -2000000000, 1999999999};
  Encoder e;
  for (auto v : values) ASSERT_TRUE(e.EncodeInteger(IAFS, v));
  ASSERT_TRUE(e.EncodeOOB(IAFS));
  ASSERT_TRUE(e.EncodeIAID(5, 17));
  ASSERT_TRUE(e.EncodeIAID(5, 31));
  const Bytes data = finish(e);
  Decoder d(data);
  // One set of statistics serves the whole list, just as one class did when encoding; a fresh set
  // per value would lose the adapted states and decode wrongly.
  DecoderStats st = NewStats(512, 1);
  for (auto v : values) {
    auto got = d.DecodeInt(&st);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, v);
  }
  auto oob = d.DecodeInt(&st);
  ASSERT_TRUE(oob);
  // Out-of-band is a successful read that returns a marker value, not an error.
  EXPECT_EQ(*oob, decoder::arithmetic::kOOB);
  // Identifiers have contexts of their own. A five-bit code needs 2^5 = 32 of them, and both reads
  // must share the set.
  DecoderStats ids = NewStats(32, 1);
  EXPECT_EQ(*d.DecodeIAID(5, ids), 17);
  EXPECT_EQ(*d.DecodeIAID(5, ids), 31);
}

TEST(MQEncoder, RefusesValuesBeyondItsRanges) {
  Encoder e;
  // One past the limit on either side is refused; the limit itself passes in the round trip above.
  auto s = e.EncodeInteger(IADT, 2000000001);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("arithmetic encoder - invalid integer value: '2000000001'"), std::string::npos);
  EXPECT_FALSE(e.EncodeInteger(IADT, -2000000001));
  codingContext cx = newContext(4);
  // Four contexts are numbered 0 to 3, so 4 is the first one refused.
  auto b = e.encodeBit(cx, 4, 1);
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().message().find("invalid ctx number: '4'"), std::string::npos);
  // A longer code length than the first call's runs out of contexts.
  ASSERT_TRUE(e.EncodeIAID(2, 3));
  // The context number grows with each bit: coding 3 in two bits visits 1 and 3, while 15 in four
  // bits would visit 1, 3, 7 and 15.
  EXPECT_FALSE(e.EncodeIAID(4, 15));
  EXPECT_STREQ(String(IARI), "IARI");
  EXPECT_STREQ(String(static_cast<Class>(13)), "UNKNOWN");
}

// Noisy decisions over many contexts make output past one chunk and many carries, stuffed
// bytes and 0xFF bytes; every decision must come back.
TEST(MQEncoder, LongOutputCrossesTheChunkSeam) {
  // A fixed seed with plain remainders gives the same sequence on every platform, which the
  // standard distributions do not promise.
  std::mt19937 rng(7);
  std::vector<std::pair<std::uint32_t, int>> seq;
  for (int i = 0; i < 400000; ++i) {
    const auto n = static_cast<std::uint32_t>(rng() % 64);
    // Skewed per context, so states move through the whole table.
    const int d = (rng() % 64) < n ? 1 : 0;
    seq.push_back({n, d});
  }
  Encoder e;
  codingContext cx = newContext(64);
  for (auto [n, d] : seq) ASSERT_TRUE(e.encodeBit(cx, n, d));
  const Bytes data = finish(e);
  // Guards the test itself: shorter output would never reach the seam between chunks.
  ASSERT_GT(data.size(), kChunkSize);
  EXPECT_EQ(e.Bytes(), data);
  Decoder d(data);
  DecoderStats st = NewStats(64, 0);
  for (std::size_t i = 0; i < seq.size(); ++i) {
    st.SetIndex(static_cast<std::int32_t>(seq[i].first));
    auto bit = d.DecodeBit(st);
    ASSERT_TRUE(bit);
    // Stops at the first mismatch, because one wrong decision puts the decoder out of step and the
    // rest would fail as well.
    ASSERT_EQ(*bit, seq[i].second) << "decision " << i;
  }
}

// Density is the percentage of 1 bits. Whole bytes are filled, pad bits included, and the shared
// generator makes successive bitmaps differ.
bitmap::BitmapPtr randomBitmap(std::int64_t w, std::int64_t h, std::mt19937& rng, int density) {
  auto bm = *bitmap::New(w, h);
  for (auto& b : bm->Data) {
    std::uint8_t v = 0;
    for (int i = 0; i < 8; ++i) v = static_cast<std::uint8_t>((v << 1) | ((static_cast<int>(rng() % 100) < density) ? 1 : 0));
    b = v;
  }
  return bm;
}

TEST(MQEncoder, BitmapsRoundTripWithAndWithoutTypicalPrediction) {
  std::mt19937 rng(11);
  for (std::int64_t w : {1, 7, 8, 9, 31, 65}) {
    for (bool tpgdon : {false, true}) {
      SCOPED_TRACE("width " + std::to_string(w) + (tpgdon ? " tpgdon" : ""));
      auto bm = randomBitmap(w, 23, rng, 30);
      // Duplicate rows for the prediction, and set pad bits everywhere (they read as 0).
      for (std::int64_t y = 5; y < 12; ++y) {
        // Rows 5 to 11 become copies of row 4, pad bits included.
        std::copy_n(bm->Data.begin() + 4 * bm->RowStride, bm->RowStride, bm->Data.begin() + y * bm->RowStride);
      }
      auto want = *bm->Copy();
      want->SetPadBits(0);
      bm->SetPadBits(1);
      Encoder e;
      ASSERT_TRUE(e.EncodeBitmap(*bm, tpgdon));
      const Bytes data = finish(e);
      segments::GenericDecodingParameters p;
      p.Width = w;
      p.Height = 23;
      p.IsTPGDon = tpgdon;
      // The encoder takes no offsets from its caller, so the decoder must be given the ones it
      // uses. Other values would form other contexts and lose the stream.
      p.GBAtX = {3, -3, 2, -2};
      p.GBAtY = {-1, -1, -2, -2};
      Decoder d(data);
      // Sixteen neighbouring pixels make up a context, hence 2^16 entries.
      DecoderStats cx = NewStats(65536, 0);
      auto got = segments::DecodeGenericBitmap(p, d, cx, common::Limits::Default());
      ASSERT_TRUE(got);
      EXPECT_EQ((*got)->Data, want->Data);
    }
  }
}

TEST(MQEncoder, EqualRowsCodeOnlyTheirPredictionBit) {
  auto bm = *bitmap::New(40, 50);
  for (std::int64_t y = 0; y < 50; ++y) bm->Data[static_cast<std::size_t>(y * bm->RowStride + 2)] = 0x5A;
  Encoder full, predicted;
  ASSERT_TRUE(full.EncodeBitmap(*bm, false));
  ASSERT_TRUE(predicted.EncodeBitmap(*bm, true));
  // Row 0 in full plus 50 prediction bits (one 1, then 0s) against 2000 pixels.
  Encoder rowZero;
  auto one = *bitmap::New(40, 1);
  one->Data[2] = 0x5A;
  ASSERT_TRUE(rowZero.EncodeBitmap(*one, false));
  const auto sizeFull = finish(full).size();
  const auto sizePredicted = finish(predicted).size();
  const auto sizeRow = finish(rowZero).size();
  EXPECT_LT(sizePredicted, sizeFull);
  // Allows three bytes beyond a single row for all the prediction bits; the later rows must cost
  // almost nothing.
  EXPECT_LE(sizePredicted, sizeRow + 3);
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::encoder::arithmetic
