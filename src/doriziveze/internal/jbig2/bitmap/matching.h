// The two likeness tests of the symbol classifier. Correlation: the set pixels two bitmaps
// share once the second is moved by (delX, delY), squared, over the product of their areas.
// Hausdorff: each bitmap lies inside the other's dilation (wholly, or but for a share 1 - rank).
// Widths or heights further apart than maxDiffW, maxDiffH answer 0 or no match at once.
// Thread safety: plain functions; the inputs never change.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace doriziveze::internal::jbig2::bitmap {

// A displacement rounded half away from zero, in single precision.
std::int64_t roundDisplacement(float del);

[[nodiscard]] common::Result<double> CorrelationScore(const Bitmap* bm1, const Bitmap* bm2, std::int64_t area1,
                                                      std::int64_t area2, float delX, float delY,
                                                      std::int64_t maxDiffW, std::int64_t maxDiffH,
                                                      const std::array<int, 256>* tab);
// The same through a temporary bitmap, to check the first.
[[nodiscard]] common::Result<double> CorrelationScoreSimple(const Bitmap* bm1, const Bitmap* bm2, std::int64_t area1,
                                                            std::int64_t area2, float delX, float delY,
                                                            std::int64_t maxDiffW, std::int64_t maxDiffH,
                                                            const std::array<int, 256>* tab);
// Whether the score reaches scoreThreshold; downcount[y] is bm1's count below row y. Stops
// as soon as the answer is certain.
[[nodiscard]] common::Result<bool> CorrelationScoreThresholded(const Bitmap* bm1, const Bitmap* bm2, std::int64_t area1,
                                                               std::int64_t area2, float delX, float delY,
                                                               std::int64_t maxDiffW, std::int64_t maxDiffH,
                                                               const std::array<int, 256>* tab,
                                                               const std::vector<std::int64_t>* downcount,
                                                               float scoreThreshold);
// p2 and p4 are the dilations of p1 and p3.
[[nodiscard]] common::Result<bool> HausTest(const Bitmap* p1, const Bitmap* p2, const Bitmap* p3, const Bitmap* p4,
                                            float delX, float delY, std::int64_t maxDiffW, std::int64_t maxDiffH);
[[nodiscard]] common::Result<bool> RankHausTest(const Bitmap* p1, const Bitmap* p2, const Bitmap* p3, const Bitmap* p4,
                                                float delX, float delY, std::int64_t maxDiffW, std::int64_t maxDiffH,
                                                std::int64_t area1, std::int64_t area3, float rank,
                                                const std::array<int, 256>* tab8);

}  // namespace doriziveze::internal::jbig2::bitmap
