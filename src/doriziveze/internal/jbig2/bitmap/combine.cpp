/*
 * Builds new bitmaps and leaves the inputs alone: Extract copies a rectangle through the raster
 * code, and combineBitmap merges two bitmaps byte by byte.
 */
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/bitmap/raster_internal.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::bitmap {

common::Result<BitmapPtr> Extract(const Box& roi, const Bitmap& src) {
  const internal::Plane sp = internal::planeOf(src);
  // A region that sticks out is refused, not clipped, so a successful result has the full size of
  // roi.
  if (roi.MinX < 0 || roi.MinY < 0 || roi.MaxX > sp.width || roi.MaxY > sp.height) {
    return errors::Errorf("Extract", "roi ({}, {})-({}, {}) outside the {} x {} bitmap", roi.MinX, roi.MinY,
                          roi.MaxX, roi.MaxY, src.Width, src.Height);
  }
  auto b = New(roi.MaxX - roi.MinX, roi.MaxY - roi.MinY);
  if (!b) return b.error();
  Bitmap& d = **b;
  internal::applyRect(internal::planeOf(d), 0, 0, d.Width, d.Height, PixSrc, &sp, roi.MinX, roi.MinY);
  return b;
}

common::Result<BitmapPtr> combineBitmap(const Bitmap& first, const Bitmap& second, CombinationOperator op) {
  auto b = New(first.Width, first.Height);
  if (!b) return b.error();
  std::vector<std::uint8_t>& out = (*b)->Data;
  // Bytes are paired by index, not by pixel position, so rows line up only when both bitmaps have
  // the same RowStride. Bytes that second lacks count as zero.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t o = i < first.Data.size() ? first.Data[i] : 0;
    const std::uint8_t n = i < second.Data.size() ? second.Data[i] : 0;
    out[i] = combineBytes(o, n, op);
  }
  return b;
}

}  // namespace doriziveze::internal::jbig2::bitmap
