// Ordered lists of bitmaps with their boxes (Bitmaps) and lists of such lists (BitmapsArray):
// the currency of the JBIG2 encoder. Lists share their members; only ClipToBitmap makes new
// bitmaps. Sorting and grouping are stable, so the same input always gives the same order.
// Thread safety: plain values, one caller at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/basic/nums.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/bitmap/boxes.h"

namespace doriziveze::internal::jbig2::bitmap {

// Which dimension a size selection tests.
enum LocationFilter : int {
  LocSelectWidth = 1,
  LocSelectHeight = 2,
  LocSelectIfEither = 5,
  LocSelectIfBoth = 6,
};

// The relation between a dimension d and its limit L.
enum SizeComparison : int {
  SizeSelectIfLT = 1,
  SizeSelectIfGT = 2,
  SizeSelectIfLTE = 3,
  SizeSelectIfGTE = 4,
  SizeSelectIfEQ = 5,
};

// Whether a member of size w x h passes the filter and relation against the limits.
// REQUIRES: a valid filter and relation.
bool SizeSelected(std::int64_t w, std::int64_t h, std::int64_t widthLimit, std::int64_t heightLimit, int filter,
                  int relation);
bool ValidLocationFilter(int filter);

class Bitmaps;
using BitmapsPtr = std::shared_ptr<Bitmaps>;
class BitmapsArray;

class Bitmaps {
 public:
  std::vector<BitmapPtr> Values;
  std::vector<std::shared_ptr<Box>> Boxes;

  void AddBitmap(BitmapPtr bm) { Values.push_back(std::move(bm)); }
  void AddBox(std::shared_ptr<Box> box) { Boxes.push_back(std::move(box)); }
  std::int64_t Size() const { return static_cast<std::int64_t>(Values.size()); }
  [[nodiscard]] common::Result<BitmapPtr> GetBitmap(std::int64_t i) const;
  [[nodiscard]] common::Result<std::shared_ptr<Box>> GetBox(std::int64_t i) const;
  basic::NumSlice CountPixels() const;
  std::string String() const;

  // The list itself when every member passes, else a new list (with boxes when paired).
  [[nodiscard]] static common::Result<BitmapsPtr> SelectBySize(const BitmapsPtr& b, std::int64_t width,
                                                               std::int64_t height, int filter, int relation);
  // Members at the indexes, in that order, without boxes.
  [[nodiscard]] common::Result<BitmapsPtr> SelectByIndexes(const std::vector<std::int64_t>& idx) const;
  // Each member becomes the part of s under its box (clipped in place) ANDed with the member.
  [[nodiscard]] common::Result<BitmapsPtr> ClipToBitmap(const Bitmap* s);
  void SortByHeight();
  void SortByWidth();
  // Sorts the list, then one group per distinct height (width), ascending; the list must
  // not be empty.
  [[nodiscard]] common::Result<BitmapsArray> GroupByHeight();
  [[nodiscard]] common::Result<BitmapsArray> GroupByWidth();
  // Less-than of two member indexes. REQUIRES: indexes within the list.
  std::function<bool(std::int64_t, std::int64_t)> HeightSorter() const;
  std::function<bool(std::int64_t, std::int64_t)> WidthSorter() const;

 private:
  void sortBy(bool byHeight);
  common::Result<BitmapsArray> groupBy(bool byHeight, const char* process);
};

class BitmapsArray {
 public:
  std::vector<BitmapsPtr> Values;
  std::vector<std::shared_ptr<Box>> Boxes;

  void AddBitmaps(BitmapsPtr b) { Values.push_back(std::move(b)); }
  void AddBox(std::shared_ptr<Box> box) { Boxes.push_back(std::move(box)); }
  [[nodiscard]] common::Result<BitmapsPtr> GetBitmaps(std::int64_t i) const;
  [[nodiscard]] common::Result<std::shared_ptr<Box>> GetBox(std::int64_t i) const;
};

}  // namespace doriziveze::internal::jbig2::bitmap
