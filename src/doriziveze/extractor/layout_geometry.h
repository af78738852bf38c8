// Geometry shared by every layout stage of one orientation view: box operations on anything
// with a bbox(), depth bins, and the stable sort the tolerance comparisons need.
// Thread safety: pure functions.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "doriziveze/model/structures.h"

namespace doriziveze::extractor {

using model::PdfRectangle;

inline constexpr double kLayoutTol = 1e-6;

inline bool isZero(double x) { return std::fabs(x) < kLayoutTol; }

template <class A, class B>
double diffReading(const A& a, const B& b) {
  return a.bbox().Llx - b.bbox().Llx;
}
template <class A, class B>
double diffDepth(const A& a, const B& b) {
  return b.bbox().Lly - a.bbox().Lly;
}
template <class A, class B>
double diffReadingDepth(const A& a, const B& b) {
  double d = diffReading(a, b);
  return isZero(d) ? diffDepth(a, b) : d;
}
template <class A, class B>
double diffDepthReading(const A& a, const B& b) {
  double d = diffDepth(a, b);
  return isZero(d) ? diffReading(a, b) : d;
}
template <class A, class B>
double gapReading(const A& a, const B& b) {
  return a.bbox().Llx - b.bbox().Urx;
}
template <class P, class W>
bool readingOverlapLeft(const P& para, const W& word, double delta) {
  return para.bbox().Urx <= word.bbox().Llx && word.bbox().Llx < para.bbox().Urx + delta;
}
template <class P, class W>
bool readingOverlapPlusGap(const P& para, const W& word, double gap) {
  return word.bbox().Llx < para.bbox().Urx + gap && word.bbox().Urx > para.bbox().Llx - gap;
}

inline PdfRectangle rectUnion(const PdfRectangle& b1, const PdfRectangle& b2) {
  return {std::fmin(b1.Llx, b2.Llx), std::fmin(b1.Lly, b2.Lly), std::fmax(b1.Urx, b2.Urx),
          std::fmax(b1.Ury, b2.Ury)};
}

struct RectIntersection {
  PdfRectangle rect;
  bool ok;
};
inline RectIntersection rectIntersection(const PdfRectangle& b1, const PdfRectangle& b2) {
  if (b1.Urx >= b2.Llx && b2.Urx >= b1.Llx && b2.Ury >= b1.Lly && b1.Ury >= b2.Lly) {
    return {{std::fmax(b1.Llx, b2.Llx), std::fmax(b1.Lly, b2.Lly), std::fmin(b1.Urx, b2.Urx),
             std::fmin(b1.Ury, b2.Ury)},
            true};
  }
  return {{}, false};
}

// Bin of a depth, 6 units high; negative depths go one bin lower than truncation gives.
// Depths of an unclamped media box can be huge or NaN, so the quotient is bounded first.
int depthIndex(double depth);

// Items near a point, for finding copies drawn again at almost the same place without
// comparing all pairs. Items of one class (whatever must match exactly, such as font and size)
// are hashed by cells four times the tolerance wide, so the points within the tolerance of a
// point lie in its cell or in the neighbours it is near (on average 2.25 cells). Points too far
// out for a cell index are never near anything and are not kept.
class nearGrid {
 public:
  explicit nearGrid(std::size_t n) {
    std::size_t cap = 16;
    while (cap < n) cap *= 2;
    slots_.assign(cap, {0, kNone});
    items_.reserve(n);
  }

  // When an item put earlier in class `cls` lies within tolX and tolY (tolX <= tolY) of (x, y)
  // and same(its id) holds, returns true; otherwise puts `id` at (x, y) and returns false.
  template <class Same>
  bool findOrPut(std::uint64_t cls, double x, double y, double tolX, double tolY, std::uint32_t id, Same same) {
    const double inv = 1 / (4 * tolY);
    const double px = x * inv, py = y * inv;
    if (!(std::fabs(px) < 4.5e15 && std::fabs(py) < 4.5e15)) return false;
    // Floors by truncation (a library call where the processor has no rounding instruction).
    std::int64_t cx = static_cast<std::int64_t>(px), cy = static_cast<std::int64_t>(py);
    cx -= static_cast<double>(cx) > px;
    cy -= static_cast<double>(cy) > py;
    const double fx = px - static_cast<double>(cx), fy = py - static_cast<double>(cy);
    const std::int64_t x0 = fx < 0.25 ? cx - 1 : cx, x1 = fx >= 0.75 ? cx + 1 : cx;
    const std::int64_t y0 = fy < 0.25 ? cy - 1 : cy, y1 = fy >= 0.75 ? cy + 1 : cy;
    for (std::int64_t i = x0; i <= x1; ++i)
      for (std::int64_t j = y0; j <= y1; ++j) {
        const std::uint32_t kij = key(cls, i, j);
        for (std::uint32_t k = slots_[slot(kij)].head; k != kNone; k = items_[k].next) {
          const Item& it = items_[k];
          if (it.key == kij && std::fabs(it.x - x) < tolX && std::fabs(it.y - y) < tolY && same(it.id)) return true;
        }
      }
    const std::uint32_t k = key(cls, cx, cy);
    Slot& s = slots_[slot(k)];
    items_.push_back({x, y, id, s.head, k});
    s = {k, static_cast<std::uint32_t>(items_.size() - 1)};
    if (items_.size() > slots_.size()) grow();
    return false;
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // The first item of a chain; items of cells whose keys share a slot share its chain, and
  // each item keeps its cell's key to tell them apart.
  struct Slot {
    std::uint32_t key;
    std::uint32_t head;
  };
  struct Item {
    double x, y;
    std::uint32_t id, next, key;
  };

  static std::uint32_t key(std::uint64_t cls, std::int64_t cx, std::int64_t cy) {
    std::uint64_t z = cls ^ (static_cast<std::uint64_t>(cx) * 0x9E3779B97F4A7C15ull) ^
                      (static_cast<std::uint64_t>(cy) * 0xC2B2AE3D27D4EB4Full);
    z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::uint32_t>(z >> 32);
  }
  std::size_t slot(std::uint32_t k) const { return k & (slots_.size() - 1); }
  void grow() {
    slots_.assign(2 * slots_.size(), {0, kNone});
    for (std::uint32_t k = 0; k < items_.size(); ++k) {
      Slot& s = slots_[slot(items_[k].key)];
      items_[k].next = s.head;
      s = {items_[k].key, k};
    }
  }

  std::vector<Slot> slots_;
  std::vector<Item> items_;
};

// Stable merge sort with a "less" predicate that need not be a strict weak order (the layout's
// tolerance comparisons are not); std::sort with such a predicate is undefined behaviour.
// Bottom-up, so no recursion.
template <class T, class Less>
void stableSortBy(std::vector<T>& v, Less less) {
  const std::size_t n = v.size();
  if (n < 2) return;
  std::vector<T> tmp(n);
  std::vector<T>* src = &v;
  std::vector<T>* dst = &tmp;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        if (less((*src)[j], (*src)[i])) (*dst)[k++] = std::move((*src)[j++]);
        else (*dst)[k++] = std::move((*src)[i++]);
      }
      while (i < mid) (*dst)[k++] = std::move((*src)[i++]);
      while (j < hi) (*dst)[k++] = std::move((*src)[j++]);
    }
    std::swap(src, dst);
  }
  if (src != &v) v = std::move(*src);
}

}  // namespace doriziveze::extractor
