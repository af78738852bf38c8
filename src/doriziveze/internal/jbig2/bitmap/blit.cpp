/*
 * Draws one bitmap onto another at a position that may lie partly or wholly outside the target.
 * Blit clips the area against both bitmaps, turns the operator into a raster code and hands what
 * remains to applyRect.
 */
#include <vector>

#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/bitmap/raster_internal.h"

namespace doriziveze::internal::jbig2::bitmap {

namespace {

// The combination operator as the raster code of the same per-pixel function.
int rasterCode(CombinationOperator op) {
  switch (op) {
    case CmbOpOr: return PixSrcOrDst;
    case CmbOpAnd: return PixSrcAndDst;
    case CmbOpXor: return PixSrcXorDst;
    case CmbOpXNor: return 9;
    case CmbOpNot: return 3;
    case CmbOpReplace: break;
  }
  return PixSrc;
}

}  // namespace

common::Status Blit(const Bitmap& src, Bitmap& dst, std::int64_t x, std::int64_t y, CombinationOperator op) {
  const internal::Plane dp = internal::planeOf(dst);
  internal::Plane sp = internal::planeOf(src);
  std::int64_t dw = sp.width, dh = sp.height, sx = 0, sy = 0;
  // Nothing left after clipping counts as success.
  if (!internal::clipWithSource(x, y, dw, dh, dp.width, dp.height, sx, sy, sp.width, sp.height)) return {};
  std::vector<std::uint8_t> copy;
  // Source and target are one buffer here; without the copy, pixels already written could be read
  // again as source.
  if (&src == &dst) {
    copy = src.Data;
    sp.data = copy.data();
  }
  internal::applyRect(dp, x, y, dw, dh, rasterCode(op), &sp, sx, sy);
  return {};
}

}  // namespace doriziveze::internal::jbig2::bitmap
