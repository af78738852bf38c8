/*
 * Checks the generic region decoder against a slow reference that rebuilds each context pixel by
 * pixel. Both read the same random bytes from equal starting states, so no encoded picture is
 * needed, and any difference in a context soon shows up as a wrong pixel. The comparison runs over
 * templates, adaptive pixel positions, row prediction and many widths. A second test feeds in
 * parameters that must be refused.
 */
#include "doriziveze/internal/jbig2/document/segments/generic_decoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace doriziveze::internal::jbig2::segments {
namespace {

using decoder::arithmetic::Decoder;
using decoder::arithmetic::DecoderStats;
using decoder::arithmetic::NewStats;
using ByteVector = std::vector<std::uint8_t>;

// An offset from the pixel being decoded; a negative dy points to a row above.
struct Pos {
  int dx, dy;
};

// Context pixels of each template from the most significant bit down; AT pixels are marked
// by their index (A1 = 0, ...), others by -1.
struct Tap {
  int dx, dy, at;
};
// The order matters, as slowDecode shifts the taps in one after another and the first ends up as
// the top bit. Templates 0 to 3 have 16, 13, 10 and 10 taps. Where at is not -1, the dx and dy
// given here are replaced by the position from the parameters.
const std::vector<Tap> kTaps[4] = {
    {{-2, -2, 3}, {-1, -2, -1}, {0, -2, -1}, {1, -2, -1}, {2, -2, 2}, {-3, -1, 1}, {-2, -1, -1}, {-1, -1, -1},
     {0, -1, -1}, {1, -1, -1}, {2, -1, -1}, {3, -1, 0}, {-4, 0, -1}, {-3, 0, -1}, {-2, 0, -1}, {-1, 0, -1}},
    {{-1, -2, -1}, {0, -2, -1}, {1, -2, -1}, {2, -2, -1}, {-2, -1, -1}, {-1, -1, -1}, {0, -1, -1}, {1, -1, -1},
     {2, -1, -1}, {3, -1, 0}, {-3, 0, -1}, {-2, 0, -1}, {-1, 0, -1}},
    {{-1, -2, -1}, {0, -2, -1}, {1, -2, -1}, {-2, -1, -1}, {-1, -1, -1}, {0, -1, -1}, {1, -1, -1}, {2, -1, 0},
     {-2, 0, -1}, {-1, 0, -1}},
    {{-3, -1, -1}, {-2, -1, -1}, {-1, -1, -1}, {0, -1, -1}, {1, -1, -1}, {2, -1, 0}, {-4, 0, -1}, {-3, 0, -1},
     {-2, 0, -1}, {-1, 0, -1}},
};
// The extended template: bit number of each of the twelve AT pixels; bits 0, 6, 7, 8 fixed.
const int kExtBits[12] = {1, 13, 9, 14, 12, 5, 2, 3, 11, 4, 15, 10};

// Decodes pixel by pixel, the context built afresh from the pixels at their offsets.
std::vector<std::vector<int>> slowDecode(const GenericDecodingParameters& p, const ByteVector& data) {
  // The decoder and statistics start exactly as in the test below; any other start would make the
  // two results drift apart. The 65536 entries cover the 16 context bits of template 0.
  Decoder d(data);
  DecoderStats cx = NewStats(65536, 0);
  std::vector<std::vector<int>> px(static_cast<std::size_t>(p.Height), std::vector<int>(static_cast<std::size_t>(p.Width)));
  auto at = [&](std::int64_t x, std::int64_t y) -> int {
    // Pixels beyond any edge read as 0, so no caller has to check bounds.
    if (x < 0 || y < 0 || x >= p.Width || y >= p.Height) return 0;
    return px[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
  };
  // The fixed context for the prediction bit that precedes each row, indexed by template.
  const std::uint32_t sltp[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
  int ltp = 0;
  for (std::int64_t y = 0; y < p.Height; ++y) {
    if (p.IsTPGDon) {
      cx.SetIndex(static_cast<std::int32_t>(sltp[p.GBTemplate]));
      // The bit toggles the state rather than setting it. Bits 1, 0, 1 give ltp 1, 1, 0: rows 0
      // and 1 are copied and row 2 is decoded.
      ltp ^= *d.DecodeBit(cx);
    }
    for (std::int64_t x = 0; x < p.Width; ++x) {
      if (ltp == 1) {
        // A predicted row consumes no pixel bits. For row 0 the row above lies outside the
        // picture, so it becomes white.
        px[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = at(x, y - 1);
        continue;
      }
      std::uint32_t ctx = 0;
      if (p.GBTemplate == 0 && p.UseExtTemplates) {
        // The four fixed pixels of the extended template; the other twelve context bits come from
        // the adaptive positions.
        const Pos fixed[4] = {{-1, 0}, {1, -1}, {0, -1}, {-1, -1}};
        const int fixedBits[4] = {0, 6, 7, 8};
        for (int i = 0; i < 4; ++i) ctx |= static_cast<std::uint32_t>(at(x + fixed[i].dx, y + fixed[i].dy)) << fixedBits[i];
        for (int i = 0; i < 12; ++i) ctx |= static_cast<std::uint32_t>(at(x + p.GBAtX[static_cast<std::size_t>(i)], y + p.GBAtY[static_cast<std::size_t>(i)])) << kExtBits[i];
      } else {
        for (const Tap& t : kTaps[p.GBTemplate]) {
          int dx = t.dx, dy = t.dy;
          if (t.at >= 0) {
            dx = p.GBAtX[static_cast<std::size_t>(t.at)];
            dy = p.GBAtY[static_cast<std::size_t>(t.at)];
          }
          // Pixels of this row at or right of x are not decoded yet.
          const int v = (dy == 0 && dx >= 0) || dy > 0 ? 0 : at(x + dx, y + dy);
          ctx = (ctx << 1) | static_cast<std::uint32_t>(v);
        }
      }
      cx.SetIndex(static_cast<std::int32_t>(ctx));
      // DecodeBit also adapts the statistics of the chosen context, so pixels must be decoded
      // strictly in row order, left to right.
      px[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = *d.DecodeBit(cx);
    }
  }
  return px;
}

// atX and atY pair up by index: four entries for template 0, one for templates 1 to 3, twelve for
// the extended template.
struct Shape {
  std::string name;
  std::uint8_t tpl;
  bool ext;
  std::vector<std::int16_t> atX, atY;
};

TEST(GenericDecoding, MatchesPixelByPixelContexts) {
  // The moved positions include the current row at distances 7, 8 and 9, around a whole byte, and
  // the extremes 127 and -128, which fall outside these small pictures and read as 0.
  const std::vector<Shape> setups = {
      {"t0 nominal", 0, false, {3, -3, 2, -2}, {-1, -1, -2, -2}},
      {"t0 moved", 0, false, {-1, -5, 4, -128}, {0, -1, -3, -1}},
      {"t0 moved in byte", 0, false, {-7, -8, -9, 127}, {0, 0, 0, -128}},
      {"t1 nominal", 1, false, {3}, {-1}},
      {"t1 moved", 1, false, {-2}, {0}},
      {"t2 nominal", 2, false, {2}, {-1}},
      {"t2 moved", 2, false, {5}, {-4}},
      {"t3 nominal", 3, false, {2}, {-1}},
      {"t3 moved", 3, false, {-6}, {0}},
      {"ext reference", 0, true, {-2, 0, -2, -1, 1, 2, -3, -4, 2, 3, -2, -3}, {0, -2, -1, -2, -2, -1, 0, 0, -2, -1, -2, -1}},
      {"ext moved", 0, true, {-5, 1, -7, 4, -1, 6, -10, -4, 3, 8, -12, -3}, {0, -3, 0, -4, -1, -2, 0, -5, -2, -1, 0, -8}},
  };
  std::mt19937 rng(2024);
  for (const Shape& s : setups) {
    for (bool tpgd : {false, true}) {
      // Takes every width from 1 to 17, then steps of 7 up to 66, so both whole-byte widths and
      // partly filled last bytes occur.
      for (int width = 1; width <= 70; width += (width < 17 ? 1 : 7)) {
        SCOPED_TRACE(s.name + (tpgd ? " tpgdon" : "") + " width " + std::to_string(width));
        ByteVector data(200);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        GenericDecodingParameters p;
        p.Width = width;
        // With nine rows, the dy of -8 in the last setup still reaches a real row, from row 8.
        p.Height = 9;
        p.GBTemplate = s.tpl;
        p.UseExtTemplates = s.ext;
        p.IsTPGDon = tpgd;
        p.GBAtX = s.atX;
        p.GBAtY = s.atY;
        Decoder d(data);
        DecoderStats cx = NewStats(65536, 0);
        auto bm = DecodeGenericBitmap(p, d, cx, common::Limits::Default());
        ASSERT_TRUE(bm.ok());
        auto want = slowDecode(p, data);
        for (std::int64_t y = 0; y < p.Height; ++y) {
          for (std::int64_t x = 0; x < width; ++x) {
            // Stops at the first difference: later contexts build on this pixel, so further
            // mismatches would say nothing new.
            ASSERT_EQ((*bm)->GetPixel(x, y) ? 1 : 0, want[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
                << x << "," << y;
          }
          // Pad bits stay clear.
          const std::uint8_t last = (*bm)->Data[static_cast<std::size_t>(y * (*bm)->RowStride + (*bm)->RowStride - 1)];
          if (width % 8 != 0) {
            // At width 13 the mask is 0xFF >> 5 = 0x07, the three unused low bits.
            EXPECT_EQ(last & (0xFF >> (width % 8)), 0);
          }
        }
      }
    }
  }
}

TEST(GenericDecoding, BadParametersFail) {
  ByteVector data(16, 0x55);
  struct Case {
    std::string name;
    GenericDecodingParameters p;
    std::int32_t stats;
  };
  // The small statistics case is refused although 1024 entries would cover the ten context bits of
  // template 3. The last case asks for 2^60 pixels, which must fail on the limits.
  std::vector<Case> cases = {
      {"template 4", {8, 8, 4, false, false, {2}, {-1}}, 65536},
      {"AT lists differ", {8, 8, 1, false, false, {2, 1}, {-1}}, 65536},
      {"too few AT pixels", {8, 8, 0, false, false, {3}, {-1}}, 65536},
      {"extended needs twelve", {8, 8, 0, true, false, {3, -3, 2, -2}, {-1, -1, -2, -2}}, 65536},
      {"small statistics", {8, 8, 3, false, false, {2}, {-1}}, 1024},
      {"over the pixel cap", {1 << 30, 1 << 30, 3, false, false, {2}, {-1}}, 65536},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d(data);
    DecoderStats cx = NewStats(c.stats, 0);
    // Only the failure is checked, not its message.
    EXPECT_FALSE(DecodeGenericBitmap(c.p, d, cx, common::Limits::Default()).ok());
  }
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::segments
