/*
 * Intersects half-open rectangles and clips them to an area that starts at the origin.
 */
#include "doriziveze/internal/jbig2/bitmap/boxes.h"

#include <algorithm>

#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::bitmap {

Box Intersect(const Box& a, const Box& b) {
  Box r{std::max(a.MinX, b.MinX), std::max(a.MinY, b.MinY), std::min(a.MaxX, b.MaxX), std::min(a.MaxY, b.MaxY)};
  // Boxes that lie apart would give a minimum beyond the maximum; the zero box avoids negative
  // extents.
  if (r.Empty()) return Box{};
  return r;
}

bool Overlaps(const Box& a, const Box& b) { return !a.Empty() && !b.Empty() && !Intersect(a, b).Empty(); }

common::Result<std::shared_ptr<Box>> ClipBoxToRectangle(std::shared_ptr<Box> box, std::int64_t wi,
                                                        std::int64_t hi) {
  if (!box) return errors::Error("ClipBoxToRectangle", "'box' not defined");
  // Tested before anything changes, so a refused box keeps its values. MaxX is exclusive: with wi
  // = 100, a box from 100 to 120 is outside.
  if (!(box->MinX < wi && box->MinY < hi && box->MaxX > 0 && box->MaxY > 0)) {
    return errors::Error("ClipBoxToRectangle", "'box' outside rectangle");
  }
  box->MinX = std::max<std::int64_t>(box->MinX, 0);
  box->MinY = std::max<std::int64_t>(box->MinY, 0);
  box->MaxX = std::min(box->MaxX, wi);
  box->MaxY = std::min(box->MaxY, hi);
  return box;
}

}  // namespace doriziveze::internal::jbig2::bitmap
