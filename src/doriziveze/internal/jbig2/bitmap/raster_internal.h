// The word engine under the raster operations, Blit, Extract and the packed/padded
// conversions: a rectangle of a destination plane combined with a source plane 64 bits at a
// time (big-endian words at any byte address, masks for the partial words at both ends).
// Not part of the package's interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace doriziveze::internal::jbig2::bitmap::internal {

// The rows of a bitmap that really exist: a width and height no larger than its stride and
// data allow, so callers that changed the public fields cannot make the engine leave the data.
struct Plane {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::int64_t stride = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

Plane planeOf(const Bitmap& b);

inline bool needsSource(int op) { return op != PixClr && op != PixNotDst && op != PixDst && op != PixSet; }

// Clips a rectangle with a source (destination start cut moves the source start, and the
// other way round), first horizontally, then vertically. False when nothing is left.
bool clipWithSource(std::int64_t& dx, std::int64_t& dy, std::int64_t& dw, std::int64_t& dh, std::int64_t dwLimit,
                    std::int64_t dhLimit, std::int64_t& sx, std::int64_t& sy, std::int64_t swLimit,
                    std::int64_t shLimit);
// Clips a rectangle to the destination alone.
bool clipAlone(std::int64_t& dx, std::int64_t& dy, std::int64_t& dw, std::int64_t& dh, std::int64_t wLimit,
               std::int64_t hLimit);

// Applies op (0 to 15) to an already clipped rectangle. `s` may be null for ops without a
// source. Rows of d are dstride bytes apart starting at byte 0 of d.data; likewise s. The
// source must not share bytes with the destination.
void applyRect(const Plane& d, std::int64_t dx, std::int64_t dy, std::int64_t dw, std::int64_t dh, int op,
               const Plane* s, std::int64_t sx, std::int64_t sy);

}  // namespace doriziveze::internal::jbig2::bitmap::internal
