// Points with real coordinates and ClassedPoints, a selection of them by index that can be
// sorted by X or Y and cut into horizontal strips; the text-region encoder orders its symbol
// instances with them.
// Thread safety: plain values; a ClassedPoints and its groups share one Points, which must
// not change while they are in use.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/basic/nums.h"

namespace doriziveze::internal::jbig2::bitmap {

struct Point {
  float X = 0;
  float Y = 0;
};

class Points {
 public:
  // Appends every point of pt; an absent pt fails.
  common::Status Add(const Points* pt);
  void AddPoint(float x, float y) { points_.push_back(Point{x, y}); }
  common::Result<Point> Get(std::int64_t i) const;
  // Truncated toward zero (NaN gives 0, beyond the range saturates).
  common::Result<std::int64_t> GetIntX(std::int64_t i) const;
  common::Result<std::int64_t> GetIntY(std::int64_t i) const;
  common::Result<std::pair<float, float>> GetGeometry(std::int64_t i) const;
  std::int64_t Size() const { return static_cast<std::int64_t>(points_.size()); }
  // Whether point i's X (or Y) is less than point j's. REQUIRES: valid indexes.
  std::function<bool(std::int64_t, std::int64_t)> XSorter() const;
  std::function<bool(std::int64_t, std::int64_t)> YSorter() const;

  const std::vector<Point>& All() const { return points_; }

 private:
  std::vector<Point> points_;
};

class ClassedPoints {
 public:
  ClassedPoints(std::shared_ptr<const bitmap::Points> points, basic::IntSlice classes)
      : Points(std::move(points)), IntSlice(std::move(classes)) {}

  std::int64_t Len() const { return IntSlice.Size(); }
  void Swap(std::int64_t i, std::int64_t j);
  bool Less(std::int64_t i, std::int64_t j) const { return currentSortFunction(*this, i, j); }
  // REQUIRES: 0 <= i < Len().
  float XAtIndex(std::int64_t i) const;
  float YAtIndex(std::int64_t i) const;
  common::Result<std::int64_t> GetIntXByClass(std::int64_t i) const;
  common::Result<std::int64_t> GetIntYByClass(std::int64_t i) const;
  void SortByX();
  void SortByY();
  // Strips of equal truncated Y, each sorted by X, in increasing Y; this list ends sorted by Y.
  common::Result<std::vector<ClassedPoints>> GroupByY();

  std::shared_ptr<const bitmap::Points> Points;
  basic::IntSlice IntSlice;

 private:
  friend common::Result<ClassedPoints> NewClassedPoints(std::shared_ptr<const bitmap::Points>, const basic::IntSlice*);
  common::Status validateIntSlice() const;
  using SortFunction = bool (*)(const ClassedPoints&, std::int64_t, std::int64_t);
  void sortWith(SortFunction less);

  // Takes the object as an argument, so that copies and moves keep a valid comparison.
  SortFunction currentSortFunction = [](const ClassedPoints&, std::int64_t, std::int64_t) { return false; };
};

// Points are held, not copied; both must be present and every class a valid index.
common::Result<ClassedPoints> NewClassedPoints(std::shared_ptr<const Points> points, const basic::IntSlice* classes);

}  // namespace doriziveze::internal::jbig2::bitmap
