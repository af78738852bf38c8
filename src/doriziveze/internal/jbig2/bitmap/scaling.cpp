#include "doriziveze/internal/jbig2/bitmap/scaling.h"

#include <algorithm>

#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::bitmap {

namespace {

inline int pix(const Bitmap& s, std::int64_t x, std::int64_t y) {
  return (s.Data[static_cast<std::size_t>(y * s.RowStride + (x >> 3))] >> (7 - (x & 7))) & 1;
}

inline void set(Bitmap& d, std::int64_t x, std::int64_t y) {
  d.Data[static_cast<std::size_t>(y * d.RowStride + (x >> 3))] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
}

}  // namespace

common::Result<BitmapPtr> expandBinaryReplicate(const Bitmap* s, std::int64_t xFact, std::int64_t yFact) {
  constexpr const char* kProcess = "expandBinaryReplicate";
  if (s == nullptr) return errors::Error(kProcess, "source not defined");
  if (xFact <= 0 || yFact <= 0) return errors::Error(kProcess, "invalid scale factor: <= 0");
  if (xFact == 1 && yFact == 1) {
    auto c = copyBitmap(nullptr, s);
    if (!c) return errors::Wrap(c.error(), kProcess, "xFact == yFact");
    return c;
  }
  if (s->Width > (std::int64_t{1} << 31) / xFact || s->Height > (std::int64_t{1} << 31) / yFact) {
    return common::LimitError("expanded bitmap size");
  }
  auto d = New(xFact * s->Width, yFact * s->Height);
  if (!d) return errors::Wrap(d.error(), kProcess, "");
  Bitmap& out = **d;
  for (std::int64_t i = 0; i < s->Height; ++i) {
    const std::int64_t row = yFact * i;
    for (std::int64_t j = 0; j < s->Width; ++j) {
      if (!pix(*s, j, i)) continue;
      for (std::int64_t k = 0; k < xFact; ++k) set(out, xFact * j + k, row);
    }
    auto* base = out.Data.data() + row * out.RowStride;
    for (std::int64_t k = 1; k < yFact; ++k) std::copy_n(base, out.RowStride, base + k * out.RowStride);
  }
  return d;
}

common::Result<BitmapPtr> expandReplicate(const Bitmap* s, std::int64_t factor) {
  constexpr const char* kProcess = "expandReplicate";
  if (s == nullptr) return errors::Error(kProcess, "source not defined");
  if (factor <= 0) return errors::Error(kProcess, "invalid factor - <= 0");
  auto r = expandBinaryReplicate(s, factor, factor);
  if (!r) return errors::Wrap(r.error(), kProcess, factor == 1 ? "factor = 1" : "");
  return r;
}

common::Result<BitmapPtr> reduceRankBinary2(const Bitmap* s, int level) {
  constexpr const char* kProcess = "reduceRankBinary2";
  if (s == nullptr) return errors::Error(kProcess, "source bitmap not defined");
  if (level < 1 || level > 4) return errors::Error(kProcess, "level must be in set {1,2,3,4}");
  if (s->Height < 2) return errors::Errorf(kProcess, "source height must be at least '2' - is: '{}'", s->Height);
  auto d = New(s->Width / 2, s->Height / 2);
  if (!d) return errors::Wrap(d.error(), kProcess, "");
  Bitmap& out = **d;
  for (std::int64_t y = 0; y < out.Height; ++y) {
    for (std::int64_t x = 0; x < out.Width; ++x) {
      const int n = pix(*s, 2 * x, 2 * y) + pix(*s, 2 * x + 1, 2 * y) + pix(*s, 2 * x, 2 * y + 1) +
                    pix(*s, 2 * x + 1, 2 * y + 1);
      if (n >= level) set(out, x, y);
    }
  }
  return d;
}

common::Result<BitmapPtr> reduceRankBinaryCascade(const Bitmap* s, const std::vector<int>& levels) {
  constexpr const char* kProcess = "reduceRankBinaryCascade";
  if (s == nullptr) return errors::Error(kProcess, "source bitmap not defined");
  if (levels.empty() || levels.size() > 4) return errors::Error(kProcess, "there must be at least one and at most 4 levels");
  if (levels[0] <= 0) {
    auto c = copyBitmap(nullptr, s);
    if (!c) return errors::Wrap(c.error(), kProcess, "level1 <= 0");
    return c;
  }
  BitmapPtr cur;
  for (std::size_t i = 0; i < levels.size() && levels[i] > 0; ++i) {
    auto r = reduceRankBinary2(cur ? cur.get() : s, levels[i]);
    if (!r) return errors::Wrapf(r.error(), kProcess, "level{} reduction", i);
    cur = *r;
  }
  return cur;
}

}  // namespace doriziveze::internal::jbig2::bitmap
