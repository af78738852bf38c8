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
// point lie in its cell or in the neighbours it is near (on average 2.25 cells); the caller
// tells which of the items found there are near. Points too far out for a cell index are
// never near anything and are not kept. Twelve bytes an item and four a slot.
class nearGrid {
 public:
  // For up to about n items (more are found too, on longer chains).
  explicit nearGrid(std::size_t n) {
    std::size_t cap = 16;
    while (cap < n) cap *= 2;
    slots_.assign(cap, kNone);
    items_.reserve(n);
  }

  // When copy(id) holds for an item put earlier in class `cls` in a cell within `tol` of
  // (x, y), returns true; otherwise puts `id` at (x, y) and returns false.
  template <class Copy>
  bool findOrPut(std::uint64_t cls, double x, double y, double tol, std::uint32_t id, Copy copy) {
    const double inv = 1 / (4 * tol);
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
        int visits = 0;
        const std::uint64_t key = cellKey(cls, i, j);
        const std::uint32_t t = tag(key);
        for (std::uint32_t k = slots_[slot(key)]; k != kNone && visits < kMaxVisits; k = items_[k].next, ++visits)
          if (items_[k].tag == t && copy(items_[k].id)) return true;
      }
    const std::uint64_t key = cellKey(cls, cx, cy);
    std::uint32_t& head = slots_[slot(key)];
    items_.push_back({id, head, tag(key)});
    head = static_cast<std::uint32_t>(items_.size() - 1);
    return false;
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // Items looked at per cell, newest first: a pile of different items drawn at one point
  // (hostile pages) must not make the search quadratic.
  static constexpr int kMaxVisits = 64;
  // The items of every cell whose slot is the same share one chain; the tag tells most cells
  // of a chain apart without a look at the caller's record.
  struct Item {
    std::uint32_t id, next, tag;
  };

  // Cells next to each other along a row get neighbouring slots, so the marks of a line, put
  // and looked up in drawing order, stay in the cache on large pages. The high half of the
  // same sum tags the cell.
  static std::uint64_t cellKey(std::uint64_t cls, std::int64_t cx, std::int64_t cy) {
    return cls * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(cy) * 0xC2B2AE3D27D4EB4Full +
           static_cast<std::uint64_t>(cx);
  }
  std::size_t slot(std::uint64_t key) const { return static_cast<std::size_t>(key) & (slots_.size() - 1); }
  static std::uint32_t tag(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }

  std::vector<std::uint32_t> slots_;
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
