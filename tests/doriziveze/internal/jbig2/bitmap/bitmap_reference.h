// A naive per-pixel model of the bitmap operations, for the property tests and the fuzz
// target: every operation here touches one pixel at a time through the layout's definition,
// so the word-based code can be checked against it byte for byte (pad bits included).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace doriziveze::internal::jbig2::bitmap::reference {

inline bool Get(const Bitmap& b, std::int64_t x, std::int64_t y) {
  return (b.Data[static_cast<std::size_t>(y * b.RowStride + x / 8)] >> (7 - x % 8)) & 1;
}

inline void Put(Bitmap& b, std::int64_t x, std::int64_t y, bool v) {
  auto& byte = b.Data[static_cast<std::size_t>(y * b.RowStride + x / 8)];
  const auto m = static_cast<std::uint8_t>(0x80u >> (x % 8));
  byte = v ? static_cast<std::uint8_t>(byte | m) : static_cast<std::uint8_t>(byte & ~m);
}

inline bool Inside(const Bitmap& b, std::int64_t x, std::int64_t y) {
  return x >= 0 && y >= 0 && x < b.Width && y < b.Height;
}

// Bit (2 * s + d) of the code.
inline bool RasterBit(int op, bool s, bool d) { return (op >> (2 * int(s) + int(d))) & 1; }

inline bool CombineBit(CombinationOperator op, bool o, bool n) {
  switch (op) {
    case CmbOpOr: return o || n;
    case CmbOpAnd: return o && n;
    case CmbOpXor: return o != n;
    case CmbOpXNor: return o == n;
    case CmbOpNot: return !n;
    default: return n;
  }
}

// What a raster operation must leave in dest (op 0 to 15). Rectangles are small in the
// tests, so walking every (i, j) of the unclipped rectangle is fine; only pixels inside both
// bitmaps (or inside dest alone without a source) change.
inline void Raster(Bitmap& dest, std::int64_t dx, std::int64_t dy, std::int64_t dw, std::int64_t dh, int op,
                   const Bitmap* src, std::int64_t sx, std::int64_t sy) {
  if (op == 10) return;
  const bool uni = op == 0 || op == 5 || op == 15;
  const Bitmap before = src == &dest ? dest : Bitmap();
  const Bitmap* s = src == &dest ? &before : src;
  for (std::int64_t j = 0; j < dh; ++j) {
    for (std::int64_t i = 0; i < dw; ++i) {
      const std::int64_t x = dx + i, y = dy + j;
      if (!Inside(dest, x, y)) continue;
      bool sv = false;
      if (!uni) {
        if (!Inside(*s, sx + i, sy + j)) continue;
        sv = Get(*s, sx + i, sy + j);
      }
      Put(dest, x, y, RasterBit(op, sv, Get(dest, x, y)));
    }
  }
}

inline void BlitRef(const Bitmap& src, Bitmap& dst, std::int64_t x, std::int64_t y, CombinationOperator op) {
  const Bitmap before = &src == &dst ? src : Bitmap();
  const Bitmap& s = &src == &dst ? before : src;
  for (std::int64_t j = 0; j < s.Height; ++j) {
    for (std::int64_t i = 0; i < s.Width; ++i) {
      if (!Inside(dst, x + i, y + j)) continue;
      Put(dst, x + i, y + j, CombineBit(op, Get(dst, x + i, y + j), Get(s, i, j)));
    }
  }
}

inline std::int64_t Count(const Bitmap& b) {
  std::int64_t n = 0;
  for (std::int64_t y = 0; y < b.Height; ++y)
    for (std::int64_t x = 0; x < b.Width; ++x) n += Get(b, x, y);
  return n;
}

// A bitmap of random pixels; its pad bits are random too, so that tests see them kept and
// never taken for pixels.
inline BitmapPtr Random(std::mt19937_64& rng, std::int64_t w, std::int64_t h, int density = 50) {
  BitmapPtr b = *New(w, h);
  std::uniform_int_distribution<int> pct(0, 99);
  for (auto& byte : b->Data) {
    std::uint8_t v = 0;
    for (int k = 0; k < 8; ++k) v = static_cast<std::uint8_t>((v << 1) | (pct(rng) < density ? 1 : 0));
    byte = v;
  }
  return b;
}

}  // namespace doriziveze::internal::jbig2::bitmap::reference
