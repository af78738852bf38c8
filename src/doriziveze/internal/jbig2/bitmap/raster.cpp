/*
 * Combines a rectangle of a bitmap with one of a source bitmap, or changes it alone, by a bitwise
 * operator on up to 64 pixels or more per step. rasterOperation reduces the bitmaps to planes
 * bounded by their real data, clips the rectangle and copies a source that is also the
 * destination. applyRect then picks the instance of applyRectT for the operator, so the choice is
 * made once per call, not per word. Each row is a masked first word, whole middle words and a
 * masked tail. The engine relies on the clipping and does not check the rectangle's position
 * itself.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/bitmap/raster_internal.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"
#include "doriziveze/internal/jbig2/writer/words.h"

namespace doriziveze::internal::jbig2::bitmap {

using common::Log;
using writer::LoadBE64;
using writer::LoadBEPartial;
using writer::StoreBE64;
using writer::StoreBEPartial;

namespace internal {

Plane planeOf(const Bitmap& b) {
  Plane p;
  // One Plane type serves sources and destinations, hence the cast; a plane made from a source
  // must only be read.
  p.data = const_cast<std::uint8_t*>(b.Data.data());
  p.size = b.Data.size();
  p.stride = b.RowStride;
  p.width = std::max<std::int64_t>(b.Width, 0);
  p.height = std::max<std::int64_t>(b.Height, 0);
  // Without one full row of data the width becomes 0, so clipping leaves nothing and no row is
  // touched.
  if (p.stride <= 0 || static_cast<std::uint64_t>(p.stride) > p.size) {
    p.stride = std::max<std::int64_t>(p.stride, 0);
    p.width = 0;
    if (p.stride > 0) p.height = 0;
    return p;
  }
  // With a stride of 4 and 10 bytes of data, a claimed 40 by 5 image becomes 32 by 2: the two
  // bytes of the unfinished third row do not count.
  p.width = std::min(p.width, p.stride * 8);
  p.height = std::min(p.height, static_cast<std::int64_t>(p.size / static_cast<std::uint64_t>(p.stride)));
  return p;
}

namespace {

using i128 = __int128;

// One direction of clipping with a source, in 128 bits so that no sum overflows.
bool clip1(i128& d, i128& w, i128 dLimit, i128& s, i128 sLimit) {
  // Cutting the front of one side moves the other by the same amount, so pixels stay paired: d =
  // -3, w = 10, s = 2 becomes d = 0, w = 7, s = 5. Each step only raises the other start, so the
  // second cannot make d negative again.
  if (d < 0) {
    s -= d;
    w += d;
    d = 0;
  }
  if (s < 0) {
    d -= s;
    w += s;
    s = 0;
  }
  if (d + w > dLimit) w = dLimit - d;
  if (s + w > sLimit) w = sLimit - s;
  return w > 0;
}

}  // namespace

bool clipWithSource(std::int64_t& dx, std::int64_t& dy, std::int64_t& dw, std::int64_t& dh, std::int64_t dwLimit,
                    std::int64_t dhLimit, std::int64_t& sx, std::int64_t& sy, std::int64_t swLimit,
                    std::int64_t shLimit) {
  // The work is done on copies, so the caller's values are unchanged when nothing is left.
  i128 x = dx, y = dy, w = dw, h = dh, u = sx, v = sy;
  bool okX = clip1(x, w, dwLimit, u, swLimit);
  bool okY = clip1(y, h, dhLimit, v, shLimit);
  if (!okX || !okY) return false;
  dx = static_cast<std::int64_t>(x);
  dy = static_cast<std::int64_t>(y);
  dw = static_cast<std::int64_t>(w);
  dh = static_cast<std::int64_t>(h);
  sx = static_cast<std::int64_t>(u);
  sy = static_cast<std::int64_t>(v);
  return true;
}

bool clipAlone(std::int64_t& dx, std::int64_t& dy, std::int64_t& dw, std::int64_t& dh, std::int64_t wLimit,
               std::int64_t hLimit) {
  i128 x = dx, y = dy, w = dw, h = dh;
  // The front is cut before the limit is applied: x = -5 and w = 20 with a limit of 12 gives w =
  // 15, then 12.
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (x + w > wLimit) w = wLimit - x;
  if (y < 0) {
    h += y;
    y = 0;
  }
  if (y + h > hLimit) h = hLimit - y;
  if (w <= 0 || h <= 0) return false;
  dx = static_cast<std::int64_t>(x);
  dy = static_cast<std::int64_t>(y);
  dw = static_cast<std::int64_t>(w);
  dh = static_cast<std::int64_t>(h);
  return true;
}

namespace {

// The operator code is its own truth table: bit 2s + d of OP is the result for source bit s and
// destination bit d. OP 6 is binary 0110, set for (0, 1) and (1, 0), which is exclusive or. T may
// be a word or a byte vector, so constants are formed from s itself.
template <int OP, class T>
inline T apply(T s, T d) {
  if constexpr (OP == 0) return s & ~s;
  if constexpr (OP == 1) return ~(s | d);
  if constexpr (OP == 2) return d & ~s;
  if constexpr (OP == 3) return ~s;
  if constexpr (OP == 4) return s & ~d;
  if constexpr (OP == 5) return ~d;
  if constexpr (OP == 6) return s ^ d;
  if constexpr (OP == 7) return ~(s & d);
  if constexpr (OP == 8) return s & d;
  if constexpr (OP == 9) return ~(s ^ d);
  if constexpr (OP == 10) return d;
  if constexpr (OP == 11) return ~s | d;
  if constexpr (OP == 12) return s;
  if constexpr (OP == 13) return s | ~d;
  if constexpr (OP == 14) return s | d;
  if constexpr (OP == 15) return ~(s & ~s);
}

// 16 bytes at once: the shifted source path works per byte, so vectors of bytes need no
// byte-order fixing.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

inline Bytes16 load16(const std::uint8_t* p) {
  Bytes16 v;
  // memcpy allows any address; a plain vector load would demand 16-byte alignment.
  std::memcpy(&v, p, 16);
  return v;
}

inline void store16(std::uint8_t* p, Bytes16 v) { std::memcpy(p, &v, 16); }

// 64 source bits from absolute bit position a; bytes outside the data read as 0 (they only
// ever fall under a mask).
inline std::uint64_t fetchChecked(const std::uint8_t* s, std::size_t size, std::int64_t a) {
  // The position can be negative when the first word begins before the source data; shift and mask
  // round down together, so -3 is bit 5 of byte -1.
  const std::int64_t byte = a >> 3;
  const unsigned sh = static_cast<unsigned>(a & 7);
  std::uint64_t hi = 0;
  for (int i = 0; i < 8; ++i) {
    const std::int64_t k = byte + i;
    hi = (hi << 8) | ((k >= 0 && static_cast<std::uint64_t>(k) < size) ? s[k] : 0u);
  }
  if (sh == 0) return hi;
  const std::int64_t k = byte + 8;
  const std::uint64_t lo = (k >= 0 && static_cast<std::uint64_t>(k) < size) ? s[k] : 0u;
  return (hi << sh) | (lo >> (8 - sh));
}

// REQUIRES: bytes p[0..8] exist.
inline std::uint64_t fetchFast(const std::uint8_t* p, unsigned sh) {
  std::uint64_t w = LoadBE64(p);
  // The shift empties the low sh bits and the top bits of the ninth byte fill them; for sh = 3
  // these are its upper three bits.
  if (sh != 0) w = (w << sh) | (p[8] >> (8 - sh));
  return w;
}

// The destination word at byte q, of which the run covers `rem` bits: a whole word when 8
// bytes are there (bits outside the mask are written back as they were), else only the
// run's bytes.
struct DestWord {
  std::uint8_t* p;
  std::size_t nb;  // 8, or the run's bytes at the end of the data
  std::uint64_t load() const { return nb == 8 ? LoadBE64(p) : LoadBEPartial(p, nb); }
  void store(std::uint64_t v) const {
    if (nb == 8) {
      StoreBE64(p, v);
    } else {
      StoreBEPartial(p, nb, v);
    }
  }
};

inline DestWord destWord(std::uint8_t* d, std::size_t size, std::int64_t q, std::int64_t rem) {
  const auto uq = static_cast<std::uint64_t>(q);
  // These eight bytes may reach past the run, even into the next row, and are all written back.
  // Nearby rectangles of one bitmap therefore cannot be worked on by two threads at once.
  if (uq + 8 <= size) return DestWord{d + q, 8};
  // At the end of the data only the covering bytes are used: 13 bits take 2 bytes.
  return DestWord{d + q, static_cast<std::size_t>(std::min<std::int64_t>(8, (rem + 7) >> 3))};
}

// Keeps the machine's byte order, which suits only bitwise work where source and destination are
// loaded the same way.
inline std::uint64_t loadNative(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void storeNative(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

template <int OP>
void applyRectT(const Plane& dp, std::int64_t dx, std::int64_t dy, std::int64_t dw, std::int64_t dh, const Plane* sp,
                std::int64_t sx, std::int64_t sy) {
  // The results of these four codes do not depend on the source, so sp may be null and must not be
  // read for them.
  constexpr bool kSrc = OP != 0 && OP != 5 && OP != 10 && OP != 15;
  std::uint8_t* const d = dp.data;
  const std::size_t dsize = dp.size;
  const unsigned head = static_cast<unsigned>(dx & 7);
  const std::int64_t total = head + dw;  // bits from the first touched byte's start
  std::uint64_t firstMask = ~std::uint64_t{0} >> head;
  // For dx = 13 and dw = 6, head is 5 and total is 11, which leaves mask bits 5 to 10 counted from
  // the top. A total of 64 needs no cut, and shifting by 64 would be undefined.
  if (total < 64) firstMask &= ~(~std::uint64_t{0} >> total);
  // Whole words after the first one, and the bits of the last partial word.
  const std::int64_t middle = total > 64 ? (total - 64) / 64 : 0;
  // A total of 200 bits splits into 64 for the first word, two middle words and a tail of 8.
  const std::int64_t tailBits = total > 64 ? (total - 64) % 64 : 0;
  const std::uint64_t tailMask = ~(~std::uint64_t{0} >> tailBits);
  if (kSrc && total <= 64) {
    // One word per row (symbols and other narrow runs): the tightest loop.
    const std::uint8_t* s = sp->data;
    const std::size_t ssize = sp->size;
    const std::int64_t sstep = sp->stride * 8;
    std::int64_t q = dy * dp.stride + (dx >> 3);
    // Starting head bits early lines the source up with the destination word, so one mask fits
    // both; it can be negative in the first row.
    std::int64_t a = sy * sstep + sx - head;
    // Rows are whole bytes apart, so the shift is the same for all of them.
    const unsigned sh = static_cast<unsigned>(a & 7);
    // The rows lie a page width apart: start all their cache misses at once.
    if (dh <= 64) {
      for (std::int64_t i = 0; i < dh; ++i) __builtin_prefetch(d + q + i * dp.stride, 1);
    }
    for (std::int64_t i = 0; i < dh; ++i, q += dp.stride, a += sstep) {
      // fetchFast may read nine bytes, so all nine must exist; otherwise this row takes the
      // checked path.
      const bool sOk = a >= 0 && static_cast<std::uint64_t>((a >> 3) + 9) <= ssize;
      const std::uint64_t sv = sOk ? fetchFast(s + (a >> 3), sh) : fetchChecked(s, ssize, a);
      const DestWord w = destWord(d, dsize, q, total);
      const std::uint64_t old = w.load();
      // Bits outside the mask come from old, so neighbouring pixels survive.
      w.store((old & ~firstMask) | (apply<OP>(sv, old) & firstMask));
    }
    return;
  }
  for (std::int64_t i = 0; i < dh; ++i) {
    std::int64_t q = (dy + i) * dp.stride + (dx >> 3);
    std::int64_t a = 0;
    const std::uint8_t* s = nullptr;
    std::size_t ssize = 0;
    bool fast = false;
    unsigned sh = 0;
    if constexpr (kSrc) {
      s = sp->data;
      ssize = sp->size;
      a = ((sy + i) * sp->stride) * 8 + sx - head;
      // Every fetch of this row, 16 bytes at most from its word's start, lies inside the data.
      fast = a >= 0 && static_cast<std::uint64_t>(((a + total) >> 3) + 16) <= ssize;
      sh = static_cast<unsigned>(a & 7);
    }
    auto fetch = [&](std::int64_t at) -> std::uint64_t {
      if constexpr (kSrc) return fast ? fetchFast(s + (at >> 3), sh) : fetchChecked(s, ssize, at);
      return 0;
    };
    {
      const DestWord w = destWord(d, dsize, q, total);
      const std::uint64_t old = w.load();
      w.store((old & ~firstMask) | (apply<OP>(fetch(a), old) & firstMask));
    }
    // Narrow runs without a source end here, since firstMask already cut both ends.
    if (total <= 64) continue;
    q += 8;
    a += 64;
    std::uint8_t* dq = d + q;
    if (!kSrc || (fast && sh == 0)) {
      // Byte-aligned source (or none): bitwise work needs no byte order.
      const std::uint8_t* sq = kSrc ? s + (a >> 3) : nullptr;
      for (std::int64_t k = 0; k < middle; ++k) {
        const std::uint64_t sv = kSrc ? loadNative(sq + 8 * k) : 0;
        // Middle words lie wholly inside the run, so they need no mask.
        storeNative(dq + 8 * k, apply<OP>(sv, loadNative(dq + 8 * k)));
      }
    } else if (fast) {
      // Shifted source: each word is two neighbouring big-endian words put together.
      const std::uint8_t* sq = s + (a >> 3);
      std::int64_t k = 0;
      const std::int64_t bytes = 8 * middle;
      const int lsh = static_cast<int>(sh), rsh = 8 - lsh;
      for (std::int64_t b = 0; b + 16 <= bytes; b += 16, k += 2) {
        // Each byte joins its own low bits with the top bits of the next byte, hence the second
        // load one byte on. With sh = 3 that is five bits and three. The shift is 1 to 7 here, as
        // 0 took the branch above.
        const Bytes16 sv = (load16(sq + b) << lsh) | (load16(sq + b + 1) >> rsh);
        store16(dq + b, apply<OP>(sv, load16(dq + b)));
      }
      // The vector loop moves k on by two words, so at most one word is left: with middle = 5 it
      // does four and this does the fifth.
      std::uint64_t prev = LoadBE64(sq + 8 * k);
      for (; k < middle; ++k) {
        const std::uint64_t next = LoadBE64(sq + 8 * (k + 1));
        // With sh = 0 this would shift by 64, which is undefined; the aligned branch keeps that
        // case away.
        const std::uint64_t sv = (prev << sh) | (next >> (64 - sh));
        prev = next;
        StoreBE64(dq + 8 * k, apply<OP>(sv, LoadBE64(dq + 8 * k)));
      }
    } else {
      for (std::int64_t k = 0; k < middle; ++k) {
        // Rows too near either end of the source data come here, and each fetched byte is checked
        // against the data size.
        StoreBE64(dq + 8 * k, apply<OP>(fetch(a + 64 * k), LoadBE64(dq + 8 * k)));
      }
    }
    if (tailBits > 0) {
      q += 8 * middle;
      a += 64 * middle;
      // Passing tailBits limits the access to the tail's own bytes when fewer than eight remain in
      // the data.
      const DestWord w = destWord(d, dsize, q, tailBits);
      const std::uint64_t old = w.load();
      w.store((old & ~tailMask) | (apply<OP>(fetch(a), old) & tailMask));
    }
  }
}

using RectFn = void (*)(const Plane&, std::int64_t, std::int64_t, std::int64_t, std::int64_t, const Plane*,
                        std::int64_t, std::int64_t);

template <std::size_t... I>
constexpr std::array<RectFn, 16> makeTable(std::index_sequence<I...>) {
  // Entry i is the instance for operator i, so the code serves directly as the index.
  return {&applyRectT<static_cast<int>(I)>...};
}

constexpr std::array<RectFn, 16> kRect = makeTable(std::make_index_sequence<16>{});

}  // namespace

void applyRect(const Plane& d, std::int64_t dx, std::int64_t dy, std::int64_t dw, std::int64_t dh, int op,
               const Plane* s, std::int64_t sx, std::int64_t sy) {
  // The range test must come before the table lookup; an empty rectangle is silently ignored.
  if (op < 0 || op > 15 || dw <= 0 || dh <= 0) return;
  kRect[static_cast<std::size_t>(op)](d, dx, dy, dw, dh, s, sx, sy);
}

}  // namespace internal

using internal::Plane;

namespace {

common::Error invalidOperator(std::int64_t dx, std::int64_t sx, int op) {
  // The bit offsets within a byte choose the error: dx = 8 with sx = 0 is byte aligned, 11 with 3
  // shares an offset, and 8 with 3 is the general case.
  if ((dx & 7) == 0 && (sx & 7) == 0) {
    Log.Debug("Provided invalid raster operator: {}", op);
    return errors::Error("rasterOpByteAlignedLow", "invalid raster operator");
  }
  if ((dx & 7) == (sx & 7)) {
    Log.Debug("Invalid raster operator: {}", op);
    return errors::Error("rasterOpVAlignedLow", "invalid raster operator");
  }
  Log.Debug("Operation: '{}' not permitted", op);
  return errors::Error("rasterOpGeneralLow", "raster operation not permitted");
}

}  // namespace

common::Status rasterOperation(Bitmap* dest, std::int64_t dx, std::int64_t dy, std::int64_t dw, std::int64_t dh,
                               RasterOperator op, const Bitmap* src, std::int64_t sx, std::int64_t sy) {
  if (dest == nullptr) return errors::Error("rasterOperation", "nil 'dest' Bitmap");
  const int code = static_cast<int>(op);
  // Keeping the destination is a no-op and succeeds before the source is looked at, so src may be
  // null.
  if (code == PixDst) return {};
  const Plane dp = internal::planeOf(*dest);
  if (code == PixClr || code == PixNotDst || code == PixSet) {
    // These operators ignore src, sx and sy; a rectangle clipped away entirely still counts as
    // success.
    if (internal::clipAlone(dx, dy, dw, dh, dp.width, dp.height)) internal::applyRect(dp, dx, dy, dw, dh, code, nullptr, 0, 0);
    return {};
  }
  if (src == nullptr) {
    Log.Debug("RasterOperation source bitmap is not defined");
    return errors::Error("rasterOperation", "nil 'src' bitmap");
  }
  Plane sp = internal::planeOf(*src);
  if (!internal::clipWithSource(dx, dy, dw, dh, dp.width, dp.height, sx, sy, sp.width, sp.height)) return {};
  // The code is checked after clipping, so the error is chosen from the clipped dx and sx, and a
  // rectangle with nothing left has already returned.
  if (code < 0 || code > 15) {
    return errors::Wrap(errors::Wrap(invalidOperator(dx, sx, code), "rasterOpLow", ""), "rasterOperation", "");
  }
  // Reading the source while writing the same bytes would see half-done rows.
  std::vector<std::uint8_t> copy;
  if (src == dest) {
    copy = src->Data;
    // The copy has the same length, so the plane's size and stride still hold; it is declared
    // outside the block to live until applyRect is done.
    sp.data = copy.data();
  }
  internal::applyRect(dp, dx, dy, dw, dh, code, &sp, sx, sy);
  return {};
}

common::Status Bitmap::RasterOperation(std::int64_t dx, std::int64_t dy, std::int64_t dw, std::int64_t dh,
                                       RasterOperator op, const Bitmap* src, std::int64_t sx, std::int64_t sy) {
  return rasterOperation(this, dx, dy, dw, dh, op, src, sx, sy);
}

}  // namespace doriziveze::internal::jbig2::bitmap
