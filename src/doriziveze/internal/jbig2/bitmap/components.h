// Connected components of a bi-level page and the pieces the symbol classifier cuts a page
// into: connected components, characters (after a vertical closing) or words (after a word
// mask by dilation); box lists with their selection by size, and the seed fill behind them.
// The seed fill works on a stack of line segments, never by recursion.
// Thread safety: plain functions; the caller's bitmap changes only in its pad bits.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/basic/stack.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/bitmap/bitmaps.h"

namespace doriziveze::internal::jbig2::bitmap {

class Boxes;
using BoxesPtr = std::shared_ptr<Boxes>;

class Boxes {
 public:
  std::vector<std::shared_ptr<Box>> Values;

  void Add(std::shared_ptr<Box> b) { Values.push_back(std::move(b)); }
  [[nodiscard]] common::Result<std::shared_ptr<Box>> Get(std::int64_t i) const;
  std::int64_t Size() const { return static_cast<std::int64_t>(Values.size()); }
  // The list itself when empty or when every box passes; relation 5 is refused here.
  [[nodiscard]] static common::Result<BoxesPtr> SelectBySize(const BoxesPtr& b, std::int64_t width, std::int64_t height,
                                                             int filter, int relation);
};

// The box with corners (x, y) and (x + w, y + h), cut at the origin.
[[nodiscard]] common::Result<std::shared_ptr<Box>> Rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);

// What GetComponents cuts a page into.
enum Component : int { ComponentConn = 0, ComponentCharacters = 1, ComponentWords = 2 };

struct fillSegment {
  std::int64_t xLeft = 0;
  std::int64_t xRight = 0;
  std::int64_t y = 0;
  std::int64_t dy = 0;
};
using FillStack = basic::Stack<fillSegment>;

// Clears the component of s holding (x, y) and gives its box; none when the seed is outside
// s or not set.
[[nodiscard]] common::Result<std::shared_ptr<Box>> seedFillStackBB(Bitmap* s, FillStack* stack, std::int64_t x,
                                                                   std::int64_t y, int connectivity);

// The boxes of b's components in raster order of their first pixels; with bms, each
// component's own pixels too (bms must be empty; it ends paired with the boxes). b's pad bits
// are cleared.
[[nodiscard]] common::Result<BoxesPtr> ConnComponents(Bitmap* b, Bitmaps* bms, int connectivity);

// The word mask of s and the width of the brick that closed it.
[[nodiscard]] common::Result<std::pair<BitmapPtr, int>> wordMaskByDilation(const Bitmap* s);

// The pieces of b (each with its box, b's pad bits cleared) at most maxWidth wide and
// maxHeight high, and their boxes.
[[nodiscard]] common::Result<std::pair<BitmapsPtr, BoxesPtr>> GetComponents(Bitmap* b, int kind, std::int64_t maxWidth,
                                                                            std::int64_t maxHeight);

}  // namespace doriziveze::internal::jbig2::bitmap
