// Geometry shared by every layout stage of one orientation view: box operations on anything
// with a bbox(), depth bins, and the stable sort the tolerance comparisons need.
// Thread safety: pure functions.
#pragma once

#include <cmath>
#include <cstddef>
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
