/*
 * Enlarges and halves 1-bit bitmaps, working on packed rows whose leftmost pixel is the high bit
 * of a byte. Expansion enters through expandBinaryReplicate, which sends equal factors of 2, 4 and
 * 8 to the byte tables of expandByTable and handles other factors pixel by pixel. Reduction enters
 * through reduceRankBinary2, whose level picks a reduceLevel instance; the cascade feeds each
 * result into the next halving. The routines that fill a caller's bitmap check its rows against
 * its data before writing, and the ones that return a bitmap allocate it first.
 */
#include "doriziveze/internal/jbig2/bitmap/scaling.h"

#include <algorithm>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::bitmap {

namespace {

// A byte of s, 0 past its data (the public fields may disagree with the data).
inline std::uint8_t byteAt(const Bitmap& s, std::int64_t index) {
  return index >= 0 && static_cast<std::uint64_t>(index) < s.Data.size() ? s.Data[static_cast<std::size_t>(index)] : 0;
}

// Whether rows [first, first + n) of d lie inside its data.
inline bool rowsInside(const Bitmap& d, std::int64_t first, std::int64_t n) {
  return d.RowStride >= 0 && first >= 0 && n >= 0 &&
         static_cast<std::uint64_t>(first + n) * static_cast<std::uint64_t>(d.RowStride) <= d.Data.size();
}

// The result of New(factor * W, factor * H), refused before allocating when it overflows.
common::Result<BitmapPtr> newScaled(const Bitmap& s, std::int64_t xFact, std::int64_t yFact) {
  // Dividing the limit by the factor avoids a product that could overflow before it is compared.
  // The factors must already be positive, since both are divisors; the callers check that.
  if (s.Width < 0 || s.Height < 0 || s.Width > (std::int64_t{1} << 31) / xFact ||
      s.Height > (std::int64_t{1} << 31) / yFact) {
    return common::LimitError("expanded bitmap size");
  }
  return New(xFact * s.Width, yFact * s.Height);
}

// Stores the N-byte entry of every source byte, high byte first and cut at the row end, then
// replicates the row N - 1 times.
template <int N, typename Table>
common::Status expandByTable(Bitmap* d, const Bitmap* s, const Table& tab, const char* process) {
  if (d == nullptr || s == nullptr) return errors::Error(process, "bitmap not defined");
  const std::int64_t stride = d->RowStride;
  for (std::int64_t i = 0; i < s->Height; ++i) {
    // Checks the whole group of N destination rows at once, because the replication below also
    // writes rows N * i + 1 to N * i + N - 1.
    if (!rowsInside(*d, N * i, N)) return errors::Errorf(process, "index: {} out of range", N * i * stride);
    std::uint8_t* row = d->Data.data() + N * i * stride;
    for (std::int64_t j = 0; j < s->RowStride; ++j) {
      const std::uint64_t entry = tab[byteAt(*s, i * s->RowStride + j)];
      const std::int64_t at = N * j;
      // The last source byte can expand past the destination row. With N = 2 and a stride of 3,
      // source byte 1 starts at offset 2 and only the first of its two bytes is stored, so the
      // next row is not overwritten.
      if (at >= stride) break;
      const int n = static_cast<int>(std::min<std::int64_t>(N, stride - at));
      // Shifting keeps the byte order independent of the machine's. For N = 2, source byte 0x80
      // has the entry 0xC000, stored as 0xC0 and then 0x00.
      for (int k = 0; k < n; ++k) row[at + k] = static_cast<std::uint8_t>(entry >> (8 * (N - 1 - k)));
    }
    // Runs only after the row is complete, so one horizontal expansion serves all N rows.
    for (int k = 1; k < N; ++k) std::copy_n(row, stride, row + k * stride);
  }
  return {};
}

// The rank step of one level over two 32-column words: bit 31 - 2m holds destination pixel m.
template <int Level>
inline std::uint32_t rankWord(std::uint32_t w1, std::uint32_t w2) {
  // In a, a column is set when both of its rows are; in o, when at least one is. Combining a word
  // with itself shifted left by one then joins the two columns of a pair in the pair's upper bit.
  const std::uint32_t a = w1 & w2, o = w1 | w2;
  std::uint32_t w = 0;
  if constexpr (Level == 1) {
    w = o | (o << 1);
  } else if constexpr (Level == 2) {
    // Two of four pixels are set either when one column is full or when each column has at least
    // one, which also covers the diagonals.
    w = (a | (a << 1)) | (o & (o << 1));
  } else if constexpr (Level == 3) {
    // Three of four means one full column and at least one pixel in the other, so both conditions
    // must hold.
    w = (a | (a << 1)) & (o & (o << 1));
  } else {
    w = a & (a << 1);
  }
  // The lower bit of each pair has mixed columns of two neighbouring pairs and means nothing, so
  // only the odd bits are kept.
  return w & 0xAAAAAAAAu;
}

// Takes source rows in pairs and turns each group of four bytes per row into two destination
// bytes. It assigns those bytes instead of merging into them, so d need not be clear.
template <int Level>
common::Status reduceLevel(const Bitmap* s, Bitmap* d, const SubsampleTab& tab, std::int64_t wpl, const char* process) {
  if (d == nullptr || s == nullptr) return errors::Error(process, "bitmap not defined");
  const auto word = [&](std::int64_t row, std::int64_t j) {
    std::uint32_t w = 0;
    for (std::int64_t k = 0; k < 4; ++k) {
      // Columns past the row read as 0, so a stride that is not a multiple of 4 neither runs into
      // the next row nor adds pixels.
      const std::uint8_t b = j + k < s->RowStride ? byteAt(*s, row * s->RowStride + j + k) : 0;
      w = (w << 8) | b;
    }
    return w;
  };
  // Stopping at Height - 1 guarantees that row i + 1 exists; with a height of 5 the pairs are rows
  // 0-1 and 2-3, and row 4 is left out.
  for (std::int64_t i = 0, y = 0; i < s->Height - 1; i += 2, ++y) {
    if (!rowsInside(*d, y, 1)) return errors::Errorf(process, "index: {}", y * d->RowStride);
    std::uint8_t* out = d->Data.data() + y * d->RowStride;
    for (std::int64_t j = 0; j < wpl; j += 4) {
      std::uint32_t w = rankWord<Level>(word(i, j), word(i + 1, j));
      // Folds eight result pixels into one byte. Pixels 0 to 3 sit at bits 31, 29, 27 and 25, and
      // pixels 4 to 7 move from bits 23, 21, 19 and 17 to the free bits 30, 28, 26 and 24. The
      // same happens in bits 15 to 8 for pixels 8 to 15, and tab then restores left-to-right
      // order.
      w |= w << 7;
      const std::int64_t at = j / 2;
      if (at >= d->RowStride) break;
      out[at] = tab[(w >> 24) & 0xFF];
      if (at + 1 < d->RowStride) out[at + 1] = tab[(w >> 8) & 0xFF];
    }
  }
  return {};
}

}  // namespace

// Input bits 7, 5, 3 and 1 form the high half of an entry and bits 6, 4, 2 and 0 the low half. For
// example 0xC0, with pixels 0 and 4 set, gives 0x88.
SubsampleTab makeSubsampleTab2x() {
  SubsampleTab t{};
  for (unsigned b = 0; b < 256; ++b) {
    t[b] = static_cast<std::uint8_t>((b & 0x80) | ((b & 0x20) << 1) | ((b & 0x08) << 2) | ((b & 0x02) << 3) |
                                     ((b & 0x40) >> 3) | ((b & 0x10) >> 2) | ((b & 0x04) >> 1) | (b & 0x01));
  }
  return t;
}

common::Result<BitmapPtr> expandBinaryReplicate(const Bitmap* s, std::int64_t xFact, std::int64_t yFact) {
  constexpr const char* kProcess = "expandBinaryReplicate";
  if (s == nullptr) return errors::Error(kProcess, "source not defined");
  if (xFact <= 0 || yFact <= 0) return errors::Error(kProcess, "invalid scale factor: <= 0");
  if (xFact == yFact) {
    if (xFact == 1) {
      auto c = copyBitmap(nullptr, s);
      if (!c) return errors::Wrap(c.error(), kProcess, "xFact == yFact");
      return c;
    }
    // Only equal factors can use the tables, which replicate by the same N in both directions; 2
    // by 4, for instance, takes the pixel loop below.
    if (xFact == 2 || xFact == 4 || xFact == 8) {
      auto r = expandBinaryPower2(s, xFact);
      if (!r) return errors::Wrap(r.error(), kProcess, "xFact in {2,4,8}");
      return r;
    }
  }
  auto d = newScaled(*s, xFact, yFact);
  if (!d) return errors::Wrap(d.error(), kProcess, "");
  Bitmap& out = **d;
  // Pixel by pixel, so the source's pad bits are never read.
  for (std::int64_t i = 0; i < s->Height; ++i) {
    const std::int64_t row = yFact * i;
    std::uint8_t* base = out.Data.data() + row * out.RowStride;
    for (std::int64_t j = 0; j < s->Width; ++j) {
      if (!((byteAt(*s, i * s->RowStride + (j >> 3)) >> (7 - (j & 7))) & 1)) continue;
      // Sets the xFact destination bits of one source pixel. With xFact = 3, pixel 1 covers x = 3
      // to 5 and adds 0x1C to byte 0. Clear pixels are skipped, so the new bitmap has to start out
      // clear.
      for (std::int64_t x = xFact * j; x < xFact * j + xFact; ++x) base[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
    }
    for (std::int64_t k = 1; k < yFact; ++k) std::copy_n(base, out.RowStride, base + k * out.RowStride);
  }
  return d;
}

common::Result<BitmapPtr> expandBinaryPower2(const Bitmap* s, std::int64_t factor) {
  constexpr const char* kProcess = "expandBinaryPower2";
  if (s == nullptr) return errors::Error(kProcess, "source not defined");
  if (factor == 1) return copyBitmap(nullptr, s);
  if (factor != 2 && factor != 4 && factor != 8) return errors::Error(kProcess, "factor must be in {2,4,8} range");
  auto d = newScaled(*s, factor, factor);
  if (!d) return errors::Wrap(d.error(), kProcess, "");
  // The test above leaves only 2, 4 and 8, so the last branch can stand for 8.
  const common::Status st = factor == 2   ? expandBinaryFactor2(d->get(), s)
                            : factor == 4 ? expandBinaryFactor4(d->get(), s)
                                          : expandBinaryFactor8(d->get(), s);
  if (!st) return errors::Wrap(st.error(), kProcess, "");
  return d;
}

common::Status expandBinaryFactor2(Bitmap* d, const Bitmap* s) {
  return expandByTable<2>(d, s, tabExpand2x, "expandBinaryFactor2");
}
common::Status expandBinaryFactor4(Bitmap* d, const Bitmap* s) {
  return expandByTable<4>(d, s, tabExpand4x, "expandBinaryFactor4");
}
common::Status expandBinaryFactor8(Bitmap* d, const Bitmap* s) {
  return expandByTable<8>(d, s, tabExpand8x, "expandBinaryFactor8");
}

common::Result<BitmapPtr> expandReplicate(const Bitmap* s, std::int64_t factor) {
  constexpr const char* kProcess = "expandReplicate";
  if (s == nullptr) return errors::Error(kProcess, "source not defined");
  if (factor <= 0) return errors::Error(kProcess, "invalid factor - <= 0");
  if (factor == 1) {
    auto c = copyBitmap(nullptr, s);
    if (!c) return errors::Wrap(c.error(), kProcess, "factor = 1");
    return c;
  }
  auto r = expandBinaryReplicate(s, factor, factor);
  if (!r) return errors::Wrap(r.error(), kProcess, "");
  return r;
}

// The unnamed int is the level, ignored here because the template argument already fixes the rank;
// this holds for the other three as well.
common::Status reduceRankBinary2Level1(const Bitmap* s, Bitmap* d, int, const SubsampleTab& tab, std::int64_t wpl) {
  return reduceLevel<1>(s, d, tab, wpl, "reduceRankBinary2Level1");
}
common::Status reduceRankBinary2Level2(const Bitmap* s, Bitmap* d, int, const SubsampleTab& tab, std::int64_t wpl) {
  return reduceLevel<2>(s, d, tab, wpl, "reduceRankBinary2Level2");
}
common::Status reduceRankBinary2Level3(const Bitmap* s, Bitmap* d, int, const SubsampleTab& tab, std::int64_t wpl) {
  return reduceLevel<3>(s, d, tab, wpl, "reduceRankBinary2Level3");
}
common::Status reduceRankBinary2Level4(const Bitmap* s, Bitmap* d, int, const SubsampleTab& tab, std::int64_t wpl) {
  return reduceLevel<4>(s, d, tab, wpl, "reduceRankBinary2Level4");
}

common::Result<BitmapPtr> reduceRankBinary2(const Bitmap* s, int level, const SubsampleTab* tab) {
  constexpr const char* kProcess = "reduceRankBinary2";
  if (s == nullptr) return errors::Error(kProcess, "source bitmap not defined");
  if (level < 1 || level > 4) return errors::Error(kProcess, "level must be in set {1,2,3,4}");
  if (s->Height < 2) return errors::Errorf(kProcess, "source height must be at least '2' - is: '{}'", s->Height);
  auto d = New(s->Width / 2, s->Height / 2);
  if (!d) return errors::Wrap(d.error(), kProcess, "");
  SubsampleTab own{};
  // The local table lasts for this call only. A caller doing several reductions passes its own to
  // avoid rebuilding it, as the cascade does.
  if (tab == nullptr) {
    own = makeSubsampleTab2x();
    tab = &own;
  }
  // Scans no more source bytes than the destination can take. With strides of 3 and 1 this is 2,
  // so one step runs, and reduceLevel drops its second output byte.
  const std::int64_t wpl = std::min(s->RowStride, 2 * (*d)->RowStride);
  common::Status st;
  switch (level) {
    case 1: st = reduceRankBinary2Level1(s, d->get(), level, *tab, wpl); break;
    case 2: st = reduceRankBinary2Level2(s, d->get(), level, *tab, wpl); break;
    case 3: st = reduceRankBinary2Level3(s, d->get(), level, *tab, wpl); break;
    default: st = reduceRankBinary2Level4(s, d->get(), level, *tab, wpl); break;
  }
  if (!st) return st.error();
  return d;
}

// Each step halves the size again, so the height must still be at least 2 before every one: a
// height of 5 becomes 2, then 1, and a third level fails.
common::Result<BitmapPtr> reduceRankBinaryCascade(const Bitmap* s, const std::vector<int>& levels) {
  constexpr const char* kProcess = "reduceRankBinaryCascade";
  if (s == nullptr) return errors::Error(kProcess, "source bitmap not defined");
  if (levels.empty() || levels.size() > 4) return errors::Error(kProcess, "there must be at least one and at most 4 levels");
  if (levels[0] <= 0) {
    common::Log.Debug("level1 <= 0 - no reduction");
    auto c = copyBitmap(nullptr, s);
    if (!c) return errors::Wrap(c.error(), kProcess, "level1 <= 0");
    return c;
  }
  const SubsampleTab tab = makeSubsampleTab2x();
  BitmapPtr cur;
  // The first level that is not positive ends the chain and later ones are ignored, so {1, 0, 3}
  // halves once. The source s is read only by the first step; after that cur supplies the input.
  for (std::size_t i = 0; i < levels.size() && levels[i] > 0; ++i) {
    auto r = reduceRankBinary2(cur ? cur.get() : s, levels[i], &tab);
    if (!r) return errors::Wrapf(r.error(), kProcess, "level{} reduction", i);
    cur = *r;
  }
  return cur;
}

}  // namespace doriziveze::internal::jbig2::bitmap
