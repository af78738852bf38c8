// Binary scaling for the word search: expansion by pixel replication and 2x rank reduction
// (a destination pixel is set when at least `level` of its 2 x 2 source pixels are), alone or
// in cascades of up to four steps. Expansion by 2, 4 and 8 goes a source byte at a time
// through constant tables; reduction takes 32 columns of two rows per step.
// Thread safety: plain functions over constant tables; every result is a new bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace doriziveze::internal::jbig2::bitmap {

// Entry b: every bit of b repeated N times in place, the leftmost pixels in the most
// significant byte.
template <typename T, unsigned N>
constexpr std::array<T, 256> makeExpandTab() {
  std::array<T, 256> t{};
  constexpr T run = static_cast<T>((1u << N) - 1);
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned n = 0; n < 8; ++n) {
      if ((b >> n) & 1u) t[b] = static_cast<T>(t[b] | static_cast<T>(run << (N * n)));
    }
  }
  return t;
}
constexpr std::array<std::uint16_t, 256> makeExpandTab2x() { return makeExpandTab<std::uint16_t, 2>(); }
constexpr std::array<std::uint32_t, 256> makeExpandTab4x() { return makeExpandTab<std::uint32_t, 4>(); }
constexpr std::array<std::uint64_t, 256> makeExpandTab8x() { return makeExpandTab<std::uint64_t, 8>(); }
inline constexpr std::array<std::uint16_t, 256> tabExpand2x = makeExpandTab2x();
inline constexpr std::array<std::uint32_t, 256> tabExpand4x = makeExpandTab4x();
inline constexpr std::array<std::uint64_t, 256> tabExpand8x = makeExpandTab8x();

// Output bits 7..0 = input bits 7, 5, 3, 1, 6, 4, 2, 0: undoes the order in which the rank
// step leaves the pixels of a destination byte.
using SubsampleTab = std::array<std::uint8_t, 256>;
SubsampleTab makeSubsampleTab2x();

// Each pixel becomes an xFact x yFact block.
[[nodiscard]] common::Result<BitmapPtr> expandBinaryReplicate(const Bitmap* s, std::int64_t xFact, std::int64_t yFact);
// factor 1 (a copy), 2, 4 or 8 in both directions.
[[nodiscard]] common::Result<BitmapPtr> expandBinaryPower2(const Bitmap* s, std::int64_t factor);
// d all clear and sized factor * s by the caller. Source pad bits are expanded like pixels,
// so they land in d's pad bits.
[[nodiscard]] common::Status expandBinaryFactor2(Bitmap* d, const Bitmap* s);
[[nodiscard]] common::Status expandBinaryFactor4(Bitmap* d, const Bitmap* s);
[[nodiscard]] common::Status expandBinaryFactor8(Bitmap* d, const Bitmap* s);
[[nodiscard]] common::Result<BitmapPtr> expandReplicate(const Bitmap* s, std::int64_t factor);

// floor(W / 2) x floor(H / 2); a last odd row and column take no part (but the destination's
// pad bits may be set). A height below 2 or a level outside 1..4 fails. tab may be null.
[[nodiscard]] common::Result<BitmapPtr> reduceRankBinary2(const Bitmap* s, int level, const SubsampleTab* tab = nullptr);
// d sized by reduceRankBinary2; wpl source bytes of each row are scanned.
[[nodiscard]] common::Status reduceRankBinary2Level1(const Bitmap* s, Bitmap* d, int level, const SubsampleTab& tab, std::int64_t wpl);
[[nodiscard]] common::Status reduceRankBinary2Level2(const Bitmap* s, Bitmap* d, int level, const SubsampleTab& tab, std::int64_t wpl);
[[nodiscard]] common::Status reduceRankBinary2Level3(const Bitmap* s, Bitmap* d, int level, const SubsampleTab& tab, std::int64_t wpl);
[[nodiscard]] common::Status reduceRankBinary2Level4(const Bitmap* s, Bitmap* d, int level, const SubsampleTab& tab, std::int64_t wpl);
// One halving per level until a level <= 0; a first level <= 0 gives a copy.
[[nodiscard]] common::Result<BitmapPtr> reduceRankBinaryCascade(const Bitmap* s, const std::vector<int>& levels);

}  // namespace doriziveze::internal::jbig2::bitmap
