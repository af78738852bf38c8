// Binary morphology for the symbol classifier: dilation and erosion by a structuring element,
// opening and closing, the same with solid bricks in two one-dimensional passes, a closing
// that pads the image first, and centroids. Pixels outside an image count as clear.
// Thread safety: plain functions; every result is a new bitmap or the destination passed in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/bitmap/bitmaps.h"
#include "doriziveze/internal/jbig2/bitmap/points.h"

namespace doriziveze::internal::jbig2::bitmap {

enum SelectionValue : int { SelDontCare = 0, SelHit = 1, SelMiss = 2 };

// How erosion treats the pixels outside the image: as clear (asymmetric) or as set.
enum BoundaryCondition : int { AsymmetricMorphBC = 0, SymmetricMorphBC = 1 };
// Read by erode and closeSafeBrick; nothing in the engine assigns it.
inline BoundaryCondition MorphBC = AsymmetricMorphBC;

struct Selection {
  std::int64_t Height = 0;
  std::int64_t Width = 0;
  std::int64_t Cx = 0;
  std::int64_t Cy = 0;
  std::string Name;
  std::vector<std::vector<int>> Data;

  // The largest shifts of the hits: right, down, left, up of the origin.
  void findMaxTranslations(std::int64_t& xp, std::int64_t& yp, std::int64_t& xn, std::int64_t& yn) const;
};

Selection SelCreateBrick(std::int64_t h, std::int64_t w, std::int64_t cy, std::int64_t cx, int tp);

// d may be null (a new bitmap) or s itself.
[[nodiscard]] common::Result<BitmapPtr> dilate(BitmapPtr d, const Bitmap* s, const Selection& sel);
[[nodiscard]] common::Result<BitmapPtr> erode(BitmapPtr d, const Bitmap* s, const Selection& sel);
[[nodiscard]] common::Result<BitmapPtr> closeBitmap(BitmapPtr d, const Bitmap* s, const Selection& sel);
[[nodiscard]] common::Result<BitmapPtr> open(BitmapPtr d, const Bitmap* s, const Selection& sel);

// hSize wide, vSize high bricks with their origins at the integer halves.
[[nodiscard]] common::Result<BitmapPtr> dilateBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize);
[[nodiscard]] common::Result<BitmapPtr> erodeBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize);
[[nodiscard]] common::Result<BitmapPtr> openBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize);
[[nodiscard]] common::Result<BitmapPtr> closeBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize);
// The closing of s padded with a clear border, so that nothing is lost at the edges.
[[nodiscard]] common::Result<BitmapPtr> closeSafeBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize,
                                                       std::int64_t vSize);

// One step of a morphological sequence and its arguments: width and height of a brick for
// the first four; 1 to 4 rank levels; an expansion factor of 2, 4 or 8; a border width.
enum MorphOperation : int {
  MopDilation = 0,
  MopErosion = 1,
  MopOpening = 2,
  MopClosing = 3,
  MopRankBinaryReduction = 4,
  MopReplicativeBinaryExpansion = 5,
  MopAddBorder = 6,
};

struct MorphProcess {
  MorphOperation Operation = MopDilation;
  std::vector<std::int64_t> Arguments;

  // Checks the step at position i and keeps the running net reduction (log2) and border.
  [[nodiscard]] common::Status verify(std::int64_t i, std::int64_t& netRed, std::int64_t& border) const;
};

// A border only as the first step, and only when reductions and expansions cancel out.
[[nodiscard]] common::Status verifyMorphProcesses(const std::vector<MorphProcess>& sequence);
// Runs the validated sequence on a copy of s (closings are safe closings); a border added
// first is removed at the end.
[[nodiscard]] common::Result<BitmapPtr> morphSequence(const Bitmap* s, const std::vector<MorphProcess>& sequence);

// Entry b: the sum of the columns (0 leftmost) of b's set bits.
std::array<int, 256> makePixelCentroidTab8();
// The centroid of each bitmap ((0, 0) for an empty one).
[[nodiscard]] common::Result<Points> Centroids(const std::vector<BitmapPtr>& bms);
Point centroid(const Bitmap& b, const std::array<int, 256>& centTab, const std::array<int, 256>& sumTab);

}  // namespace doriziveze::internal::jbig2::bitmap
