/*
 * Keeps a growing list of real-valued points and works on selections of it, in which an index list
 * names the chosen points. NewClassedPoints checks the indexes once, and XAtIndex and YAtIndex
 * then look points up unchecked. Sorting reorders the index list and leaves the shared points
 * alone. GroupByY checks again, sorts by Y, cuts the list where the truncated Y changes and sorts
 * each piece by X.
 */
#include "doriziveze/internal/jbig2/bitmap/points.h"

#include <algorithm>
#include <numeric>

#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::bitmap {

using common::Result;
using common::Status;

Status Points::Add(const Points* pt) {
  if (pt == nullptr) return errors::Error("Points.Add", "argument points not defined");
  const std::vector<Point> added = pt->points_;  // pt may be this list itself
  points_.insert(points_.end(), added.begin(), added.end());
  return {};
}

Result<Point> Points::Get(std::int64_t i) const {
  if (i < 0 || i >= Size()) return errors::Errorf("Points.Get", "index: '{}' out of range", i);
  return points_[static_cast<std::size_t>(i)];
}

Result<std::int64_t> Points::GetIntX(std::int64_t i) const {
  if (i < 0 || i >= Size()) return errors::Errorf("Points.GetIntX", "index: '{}' out of range", i);
  // Widening a float to double is exact, so only the truncation changes the value: 2.7 gives 2 and
  // -2.7 gives -2.
  return basic::TruncToInt(static_cast<double>(points_[static_cast<std::size_t>(i)].X));
}

Result<std::int64_t> Points::GetIntY(std::int64_t i) const {
  if (i < 0 || i >= Size()) return errors::Errorf("Points.GetIntY", "index: '{}' out of range", i);
  return basic::TruncToInt(static_cast<double>(points_[static_cast<std::size_t>(i)].Y));
}

Result<std::pair<float, float>> Points::GetGeometry(std::int64_t i) const {
  if (i < 0 || i >= Size()) return errors::Errorf("Points.Get", "index: '{}' out of range", i);
  const Point& p = points_[static_cast<std::size_t>(i)];
  return std::make_pair(p.X, p.Y);
}

std::function<bool(std::int64_t, std::int64_t)> Points::XSorter() const {
  // The closure holds a pointer to this list, not a copy, so the list must outlive it and stay at
  // the same address.
  return [this](std::int64_t i, std::int64_t j) {
    return points_[static_cast<std::size_t>(i)].X < points_[static_cast<std::size_t>(j)].X;
  };
}

std::function<bool(std::int64_t, std::int64_t)> Points::YSorter() const {
  return [this](std::int64_t i, std::int64_t j) {
    return points_[static_cast<std::size_t>(i)].Y < points_[static_cast<std::size_t>(j)].Y;
  };
}

Status ClassedPoints::validateIntSlice() const {
  const std::int64_t n = Points->Size();
  // With three points the ids 0 to 2 pass; an empty selection passes too, and repeated ids are
  // allowed.
  for (std::int64_t c : IntSlice.Values()) {
    if (c < 0 || c >= n) {
      return errors::Errorf("validateIntSlice", "class id: '{}' is not a valid index in the points of size: {}", c, n);
    }
  }
  return {};
}

Result<ClassedPoints> NewClassedPoints(std::shared_ptr<const Points> points, const basic::IntSlice* classes) {
  if (!points) return errors::Error("NewClassedPoints", "provided nil points");
  if (classes == nullptr) return errors::Error("NewClassedPoints", "provided nil classes");
  // The index list is copied, so later sorting leaves the caller's list as it was, while the
  // points stay shared.
  ClassedPoints c(std::move(points), *classes);
  if (auto s = c.validateIntSlice(); !s) return errors::Wrap(s.error(), "NewClassedPoints", "");
  return c;
}

void ClassedPoints::Swap(std::int64_t i, std::int64_t j) {
  auto& v = IntSlice.Values();
  std::swap(v[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(j)]);
}

float ClassedPoints::XAtIndex(std::int64_t i) const {
  // Two lookups: position i gives a point index, and that gives the point. With the list {4, 1},
  // position 0 reads point 4.
  return Points->All()[static_cast<std::size_t>(IntSlice.Values()[static_cast<std::size_t>(i)])].X;
}

float ClassedPoints::YAtIndex(std::int64_t i) const {
  return Points->All()[static_cast<std::size_t>(IntSlice.Values()[static_cast<std::size_t>(i)])].Y;
}

Result<std::int64_t> ClassedPoints::GetIntXByClass(std::int64_t i) const {
  if (i < 0 || i >= Len()) {
    return errors::Errorf("ClassedPoints.GetIntYByClass", "i: '{}' is out of the range of the IntSlice", i);
  }
  return basic::TruncToInt(static_cast<double>(XAtIndex(i)));
}

Result<std::int64_t> ClassedPoints::GetIntYByClass(std::int64_t i) const {
  if (i < 0 || i >= Len()) {
    return errors::Errorf("ClassedPoints.GetIntYByClass", "i: '{}' is out of the range of the IntSlice", i);
  }
  return basic::TruncToInt(static_cast<double>(YAtIndex(i)));
}

void ClassedPoints::sortWith(SortFunction less) {
  // Less reads this field, so it must be set before the sort; it stays set and later calls of Less
  // use the same order.
  currentSortFunction = less;
  // Sort positions, then apply: the comparison speaks of list positions, not of values.
  std::vector<std::int64_t> order(static_cast<std::size_t>(Len()));
  std::iota(order.begin(), order.end(), std::int64_t{0});
  // IntSlice must not change while this runs, because Less looks positions up in it. Entries {7,
  // 3, 5} with X of 9, 1 and 4 give the order {1, 2, 0} and so the list {3, 5, 7}. Entries with
  // equal coordinates end in no particular order.
  std::sort(order.begin(), order.end(), [this](std::int64_t a, std::int64_t b) { return Less(a, b); });
  std::vector<std::int64_t> sorted;
  sorted.reserve(order.size());
  for (std::int64_t k : order) sorted.push_back(IntSlice.Values()[static_cast<std::size_t>(k)]);
  IntSlice.Values() = std::move(sorted);
}

void ClassedPoints::SortByX() {
  sortWith([](const ClassedPoints& c, std::int64_t i, std::int64_t j) { return c.XAtIndex(i) < c.XAtIndex(j); });
}

void ClassedPoints::SortByY() {
  sortWith([](const ClassedPoints& c, std::int64_t i, std::int64_t j) { return c.YAtIndex(i) < c.YAtIndex(j); });
}

Result<std::vector<ClassedPoints>> ClassedPoints::GroupByY() {
  // IntSlice is a public member and may have changed since construction, so it is checked again
  // before the unchecked lookups.
  if (auto s = validateIntSlice(); !s) return errors::Wrap(s.error(), "ClassedPoints.GroupByY", "");
  if (Len() == 0) return errors::Error("ClassedPoints.GroupByY", "No classes provided");
  SortByY();
  std::vector<ClassedPoints> groups;
  std::int64_t lastY = 0;
  for (std::int64_t i = 0; i < Len(); ++i) {
    const std::int64_t y = basic::TruncToInt(static_cast<double>(YAtIndex(i)));
    // Y of 10.2 and 10.9 share a strip and 11.0 opens the next. The sort by Y puts equal truncated
    // values side by side, so comparing with the previous one is enough. The test for i == 0 opens
    // the first strip even when its Y equals the initial lastY of 0.
    if (i == 0 || y != lastY) groups.emplace_back(Points, basic::IntSlice());
    groups.back().IntSlice.Add(IntSlice.Values()[static_cast<std::size_t>(i)]);
    lastY = y;
  }
  for (ClassedPoints& g : groups) g.SortByX();
  return groups;
}

}  // namespace doriziveze::internal::jbig2::bitmap
