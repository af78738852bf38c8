// Box: an integer rectangle, minimum corner inclusive and maximum corner exclusive, the
// position and extent of a bitmap, region or component. Boxes that an operation changes in
// place, or that may be absent, are passed by shared pointer.
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <memory>

#include "doriziveze/common/result.h"

namespace doriziveze::internal::jbig2::bitmap {

struct Box {
  std::int64_t MinX = 0;
  std::int64_t MinY = 0;
  std::int64_t MaxX = 0;
  std::int64_t MaxY = 0;

  std::int64_t Dx() const { return MaxX - MinX; }
  std::int64_t Dy() const { return MaxY - MinY; }
  bool Empty() const { return MinX >= MaxX || MinY >= MaxY; }
  bool operator==(const Box&) const = default;
};

// The pixels two boxes have in common (empty when none).
Box Intersect(const Box& a, const Box& b);
// Neither is empty and they share a pixel.
bool Overlaps(const Box& a, const Box& b);

// Clips box in place to (0, 0)-(wi, hi) and returns it.
common::Result<std::shared_ptr<Box>> ClipBoxToRectangle(std::shared_ptr<Box> box, std::int64_t wi,
                                                        std::int64_t hi);

}  // namespace doriziveze::internal::jbig2::bitmap
