// Binary scaling for the word search: expansion by pixel replication and 2x rank reduction
// (a destination pixel is set when at least `level` of its 2 x 2 source pixels are), alone or
// in cascades of up to four steps.
// Thread safety: plain functions; every result is a new bitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace doriziveze::internal::jbig2::bitmap {

// Each pixel becomes an xFact x yFact block.
[[nodiscard]] common::Result<BitmapPtr> expandBinaryReplicate(const Bitmap* s, std::int64_t xFact, std::int64_t yFact);
[[nodiscard]] common::Result<BitmapPtr> expandReplicate(const Bitmap* s, std::int64_t factor);
// floor(W / 2) x floor(H / 2); a last odd row and column take no part. REQUIRES nothing: a
// height below 2 or a level outside 1..4 fails.
[[nodiscard]] common::Result<BitmapPtr> reduceRankBinary2(const Bitmap* s, int level);
// One halving per level until a level <= 0; a first level <= 0 gives a copy.
[[nodiscard]] common::Result<BitmapPtr> reduceRankBinaryCascade(const Bitmap* s, const std::vector<int>& levels);

}  // namespace doriziveze::internal::jbig2::bitmap
