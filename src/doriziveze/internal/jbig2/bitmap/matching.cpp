/*
 * Scores how alike two bi-level bitmaps are once the second is moved by a rounded displacement.
 * The correlation path finds the overlap of the two frames, then ANDs them a byte at a time,
 * shifting the second bitmap's bytes into the first's columns and counting bits through the
 * caller's table. The thresholded variant runs the same row count but stops early. The Hausdorff
 * path instead draws into a temporary bitmap, subtracts a dilation and looks at what is left, once
 * in each direction. Both paths report null bitmaps as errors and answer for sizes too far apart
 * before reading a pixel.
 */
#include "doriziveze/internal/jbig2/bitmap/matching.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::bitmap {

namespace {

// The limits are inclusive: with maxDiffW 2, widths 10 and 12 go on to be compared, 10 and 13 do
// not.
bool sizesApart(const Bitmap& a, const Bitmap& b, std::int64_t maxDiffW, std::int64_t maxDiffH) {
  return std::llabs(a.Width - b.Width) > maxDiffW || std::llabs(a.Height - b.Height) > maxDiffH;
}

// Byte x of a row of b as seen from the first bitmap's frame when b is moved right by shift
// bits: bits [8x - shift, 8x - shift + 8) of b's row, 0 outside b's width.
inline std::uint8_t alignedByte(const std::uint8_t* row, std::int64_t width, std::int64_t bit) {
  // Past this test bit lies between -7 and width - 1, which keeps the mask shifts below within 1
  // to 7.
  if (bit >= width || bit + 8 <= 0) return 0;
  std::uint32_t w = 0;
  const std::int64_t k = bit >> 3;  // floor for negatives
  // Two neighbouring bytes hold the eight wanted bits. For bit = -3, k is -1 and off is 5, so
  // row[0] lands in the low byte of w and v becomes row[0] >> 3.
  const int off = static_cast<int>(bit - 8 * k);
  const std::int64_t bytes = (width + 7) / 8;
  // Either neighbour may lie outside the row; it then counts as 0 and is not read.
  if (k >= 0 && k < bytes) w |= static_cast<std::uint32_t>(row[k]) << 8;
  if (k + 1 >= 0 && k + 1 < bytes) w |= row[k + 1];
  auto v = static_cast<std::uint8_t>((w << off) >> 8);
  // Clear what lies past the width (pad bits) or before column 0.
  const std::int64_t past = bit + 8 - width;
  // With width 10 and bit 8, past is 6 and the mask 0xC0 keeps columns 8 and 9.
  if (past > 0) v &= static_cast<std::uint8_t>(0xFFu << past);
  if (bit < 0) v &= static_cast<std::uint8_t>(0xFFu >> (-bit));
  return v;
}

// Half-open ranges of rows and columns covered by both bitmaps, in bm1's coordinates; subtracting
// idy and idx gives bm2's.
struct Window {
  std::int64_t loRow, hiRow, loCol, hiCol, idx, idy;
  bool empty() const { return loCol >= hiCol || loRow >= hiRow; }
};

Window window(const Bitmap& bm1, const Bitmap& bm2, float delX, float delY) {
  Window w;
  w.idx = roundDisplacement(delX);
  w.idy = roundDisplacement(delY);
  // Two bitmaps 10 wide overlap in columns 3 to 9 for idx 3, and in columns 0 to 6 for idx -3. A
  // shift past either edge brings a low bound up to or over its high bound, which empty() reports.
  w.loRow = std::max<std::int64_t>(w.idy, 0);
  w.hiRow = std::min(bm1.Height, bm2.Height + w.idy);
  w.loCol = std::max<std::int64_t>(w.idx, 0);
  w.hiCol = std::min(bm1.Width, bm2.Width + w.idx);
  return w;
}

// Shared set pixels of bm1's row y and bm2's row y - idy over the window's columns.
inline std::int64_t rowCount(const Bitmap& bm1, const Bitmap& bm2, const Window& w, std::int64_t y,
                             const std::array<int, 256>& tab) {
  const std::uint8_t* r1 = bm1.Data.data() + y * bm1.RowStride;
  // y must be one of the window's rows, or y - idy would point outside bm2's data.
  const std::uint8_t* r2 = bm2.Data.data() + (y - w.idy) * bm2.RowStride;
  std::int64_t count = 0;
  // Whole bytes are taken even where the window starts or ends inside one: a column outside the
  // window is outside one of the two widths, so alignedByte gives 0 there and the AND drops it.
  for (std::int64_t x = w.loCol >> 3; x < (w.hiCol + 7) >> 3; ++x) {
    const std::uint8_t a = alignedByte(r1, bm1.Width, 8 * x);
    const std::uint8_t b = alignedByte(r2, bm2.Width, 8 * x - w.idx);
    count += tab[static_cast<std::size_t>(a & b)];
  }
  return count;
}

}  // namespace

std::int64_t roundDisplacement(float del) {
  const float v = del >= 0 ? del + 0.5f : del - 0.5f;
  // A non-finite or huge value counts as no shift, because converting a float beyond the integer's
  // range is undefined.
  if (!std::isfinite(v) || std::fabs(v) > 1e9f) return 0;
  // The cast cuts towards zero, so 2.5 becomes 3, -2.5 becomes -3 and -0.3 becomes 0.
  return static_cast<std::int64_t>(v);
}

common::Result<double> CorrelationScore(const Bitmap* bm1, const Bitmap* bm2, std::int64_t area1, std::int64_t area2,
                                        float delX, float delY, std::int64_t maxDiffW, std::int64_t maxDiffH,
                                        const std::array<int, 256>* tab) {
  constexpr const char* kProcess = "correlationScore";
  if (bm1 == nullptr || bm2 == nullptr) return errors::Error(kProcess, "provided nil bitmaps");
  if (tab == nullptr) return errors::Error(kProcess, "'tab' not defined");
  // Both areas are divisors below; they are taken from the caller and not compared with the
  // pixels.
  if (area1 <= 0 || area2 <= 0) return errors::Error(kProcess, "areas must be greater than 0");
  if (sizesApart(*bm1, *bm2, maxDiffW, maxDiffH)) return 0.0;
  const Window w = window(*bm1, *bm2, delX, delY);
  if (w.empty()) return 0.0;
  std::int64_t count = 0;
  for (std::int64_t y = w.loRow; y < w.hiRow; ++y) count += rowCount(*bm1, *bm2, w, y, *tab);
  const double c = static_cast<double>(count);
  // With 40 shared pixels and areas 50 and 64 the score is 1600 / 3200 = 0.5.
  return c * c / (static_cast<double>(area1) * static_cast<double>(area2));
}

common::Result<double> CorrelationScoreSimple(const Bitmap* bm1, const Bitmap* bm2, std::int64_t area1,
                                              std::int64_t area2, float delX, float delY, std::int64_t maxDiffW,
                                              std::int64_t maxDiffH, const std::array<int, 256>* tab) {
  constexpr const char* kProcess = "CorrelationScoreSimple";
  if (bm1 == nullptr || bm2 == nullptr) return errors::Error(kProcess, "nil bitmaps provided");
  if (tab == nullptr) return errors::Error(kProcess, "tab undefined");
  if (area1 <= 0 || area2 <= 0) return errors::Error(kProcess, "provided areas must be > 0");
  if (sizesApart(*bm1, *bm2, maxDiffW, maxDiffH)) return 0.0;
  auto t = bm1->CreateTemplate();
  if (!t) return errors::Wrap(t.error(), kProcess, "");
  const std::int64_t idx = roundDisplacement(delX), idy = roundDisplacement(delY);
  // The template has bm1's shape, so bm2 is drawn at its displaced place in bm1's frame; ANDing
  // bm1 over it leaves the shared pixels to count.
  if (auto s = rasterOperation(t->get(), idx, idy, bm2->Width, bm2->Height, PixSrc, bm2, 0, 0); !s) {
    return errors::Wrap(s.error(), kProcess, "bm2 to Template");
  }
  if (auto s = rasterOperation(t->get(), 0, 0, bm1->Width, bm1->Height, PixSrcAndDst, bm1, 0, 0); !s) {
    return errors::Wrap(s.error(), kProcess, "bm1 and bmT");
  }
  const double c = static_cast<double>((*t)->countPixels());
  return c * c / (static_cast<double>(area1) * static_cast<double>(area2));
}

common::Result<bool> CorrelationScoreThresholded(const Bitmap* bm1, const Bitmap* bm2, std::int64_t area1,
                                                 std::int64_t area2, float delX, float delY, std::int64_t maxDiffW,
                                                 std::int64_t maxDiffH, const std::array<int, 256>* tab,
                                                 const std::vector<std::int64_t>* downcount, float scoreThreshold) {
  constexpr const char* kProcess = "CorrelationScoreThresholded";
  if (bm1 == nullptr) return errors::Error(kProcess, "correlationScoreThresholded bm1 is nil");
  if (bm2 == nullptr) return errors::Error(kProcess, "correlationScoreThresholded bm2 is nil");
  if (area1 < 1 || area2 < 1) return errors::Error(kProcess, "correlationScoreThresholded - areas must be > 0");
  if (downcount == nullptr) return errors::Error(kProcess, "provided no 'downcount'");
  if (tab == nullptr) return errors::Error(kProcess, "provided nil 'sumtab'");
  // hiRow is at most bm1's height, so this check covers each downcount lookup below.
  if (static_cast<std::int64_t>(downcount->size()) < bm1->Height) return errors::Error(kProcess, "'downcount' too short");
  if (sizesApart(*bm1, *bm2, maxDiffW, maxDiffH)) return false;
  // The score test is turned into a pixel count, so no row needs a division: scoreThreshold 0.5
  // with areas 50 and 64 gives sqrt(1600) = 40 pixels.
  const auto threshold = static_cast<std::int64_t>(
      std::ceil(std::sqrt(static_cast<double>(scoreThreshold) * static_cast<double>(area1) * static_cast<double>(area2))));
  const Window w = window(*bm1, *bm2, delX, delY);
  if (w.empty()) return false;
  // Pixels of bm1 below the window cannot meet bm2, so they must not count as still to come.
  const std::int64_t untouchable = (*downcount)[static_cast<std::size_t>(w.hiRow - 1)];
  std::int64_t count = 0;
  for (std::int64_t y = w.loRow; y < w.hiRow; ++y) {
    count += rowCount(*bm1, *bm2, w, y, *tab);
    if (count >= threshold) return true;
    // What bm1 still holds inside the window bounds the gain. With threshold 40, count 10,
    // downcount 35 and untouchable 8, at most 37 can be reached, so the answer is no.
    if (count + (*downcount)[static_cast<std::size_t>(y)] - untouchable < threshold) return false;
  }
  // On the window's last row nothing is left to come, so one of the two tests above has answered
  // by then.
  return false;
}

namespace {

// t = a's pixels not covered by b moved by (dx, dy) over a's extent.
common::Result<BitmapPtr> uncovered(const Bitmap& a, const Bitmap& b, std::int64_t dx, std::int64_t dy, const char* what) {
  auto t = a.CreateTemplate();
  if (!t) return t.error();
  if (auto s = rasterOperation(t->get(), 0, 0, a.Width, a.Height, PixSrc, &a, 0, 0); !s) {
    return errors::Wrap(s.error(), what, "p1 -SRC-> t");
  }
  // The subtraction starts at (dx, dy): for a positive shift, a's pixels left of or above that
  // corner are not touched and stay as uncovered.
  if (auto s = rasterOperation(t->get(), dx, dy, a.Width, a.Height, PixNotSrcAndDst, &b, 0, 0); !s) {
    return errors::Wrap(s.error(), what, "!p4 & t");
  }
  return t;
}

// Adds p3 moved by (dx, dy) to t and removes what p2 covers over p3's extent at (0, 0).
common::Status secondHalf(Bitmap& t, const Bitmap& p2, const Bitmap& p3, std::int64_t dx, std::int64_t dy,
                          const char* what) {
  if (auto s = rasterOperation(&t, dx, dy, p3.Width, p3.Height, PixSrc, &p3, 0, 0); !s) {
    return errors::Wrap(s.error(), what, "p3 -SRC-> t");
  }
  if (auto s = rasterOperation(&t, 0, 0, p3.Width, p3.Height, PixNotSrcAndDst, &p2, 0, 0); !s) {
    return errors::Wrap(s.error(), what, "!p2 & t");
  }
  return {};
}

}  // namespace

common::Result<bool> HausTest(const Bitmap* p1, const Bitmap* p2, const Bitmap* p3, const Bitmap* p4, float delX,
                              float delY, std::int64_t maxDiffW, std::int64_t maxDiffH) {
  constexpr const char* kProcess = "HausTest";
  if (!p1 || !p2 || !p3 || !p4) return errors::Error(kProcess, "bitmaps not defined");
  if (sizesApart(*p1, *p3, maxDiffW, maxDiffH)) return false;
  const std::int64_t dx = roundDisplacement(delX), dy = roundDisplacement(delY);
  // p4 takes the same displacement as p3, whose dilation it is, while p1 and p2 stay in place.
  auto t = uncovered(*p1, *p4, dx, dy, kProcess);
  if (!t) return t.error();
  // One uncovered pixel settles the answer; getting past this line also means t is clear when
  // secondHalf draws into it.
  if (!(*t)->Zero()) return false;
  if (auto s = secondHalf(**t, *p2, *p3, dx, dy, kProcess); !s) return s.error();
  return (*t)->Zero();
}

common::Result<bool> RankHausTest(const Bitmap* p1, const Bitmap* p2, const Bitmap* p3, const Bitmap* p4, float delX,
                                  float delY, std::int64_t maxDiffW, std::int64_t maxDiffH, std::int64_t area1,
                                  std::int64_t area3, float rank, const std::array<int, 256>* tab8) {
  constexpr const char* kProcess = "RankHausTest";
  if (!p1 || !p2 || !p3 || !p4) return errors::Error(kProcess, "bitmaps not defined");
  if (sizesApart(*p1, *p3, maxDiffW, maxDiffH)) return false;
  // The share of pixels that may stay uncovered, rounded to a whole count: area1 200 with rank
  // 0.97 gives 6, and rank 1 gives 0.
  const auto thresh1 = static_cast<std::int64_t>(static_cast<float>(area1) * (1.0f - rank) + 0.5f);
  const auto thresh3 = static_cast<std::int64_t>(static_cast<float>(area3) * (1.0f - rank) + 0.5f);
  const std::int64_t dx = roundDisplacement(delX), dy = roundDisplacement(delY);
  auto t = uncovered(*p1, *p4, dx, dy, kProcess);
  if (!t) return t.error();
  auto over1 = (*t)->ThresholdPixelSum(thresh1, tab8);
  if (!over1) return errors::Wrap(over1.error(), kProcess, "t->thresh1");
  if (*over1) return false;
  if (auto s = secondHalf(**t, *p2, *p3, dx, dy, kProcess); !s) return s.error();
  auto over3 = (*t)->ThresholdPixelSum(thresh3, tab8);
  if (!over3) return errors::Wrap(over3.error(), kProcess, "t->thresh3");
  // A match needs both halves to pass, each against the threshold drawn from the area of the
  // bitmap being covered.
  return !*over3;
}

}  // namespace doriziveze::internal::jbig2::bitmap
