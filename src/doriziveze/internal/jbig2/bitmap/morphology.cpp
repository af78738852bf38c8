/*
 * Grows and shrinks the set pixels of bi-level bitmaps by combining shifted copies of the whole
 * bitmap, one copy for each hit of a structuring element. Dilation ORs the copies and erosion ANDs
 * them; closing and opening chain the two through a temporary. Solid rectangles are split into a
 * horizontal and a vertical line, which needs far fewer copies. A sequence of such steps is
 * checked in full before the first one runs, and each step then feeds its result to the next. The
 * centroid code at the end is separate and works from byte tables.
 */
#include "doriziveze/internal/jbig2/bitmap/morphology.h"

#include <algorithm>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/jbig2/bitmap/scaling.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::bitmap {

namespace {

// A clear destination of s's shape, and the operand to read: s, or a copy when d is s.
struct Prepared {
  // The destination, either the caller's own object reshaped or a new bitmap.
  BitmapPtr p;
  BitmapPtr copy;
  // Not owned: it points at the caller's s or into copy, so the Prepared must live as long as t is
  // read.
  const Bitmap* t;
};

common::Result<Prepared> prepare(BitmapPtr d, const Bitmap* s, const Selection& sel, const char* process) {
  if (s == nullptr) return errors::Error(process, "MorphArgs1 's' not defined");
  if (sel.Height <= 0 || sel.Width <= 0) return errors::Error(process, "selection of size 0");
  // Each row is checked as well as the row count, because the loops over hits index Data without
  // bounds checks.
  if (sel.Data.size() != static_cast<std::size_t>(sel.Height) ||
      std::any_of(sel.Data.begin(), sel.Data.end(),
                  [&](const std::vector<int>& row) { return row.size() != static_cast<std::size_t>(sel.Width); })) {
    return errors::Error(process, "selection data does not match its size");
  }
  Prepared out;
  out.t = s;
  // The destination is cleared below, which would wipe the source if both are one object, so the
  // pixels are copied first.
  if (d && d.get() == s) {
    auto c = s->Copy();
    if (!c) return c.error();
    out.copy = *c;
    out.t = out.copy.get();
  }
  if (!d) {
    auto t = s->CreateTemplate();
    if (!t) return t.error();
    d = *t;
  } else {
    // The caller's bitmap is reshaped in place, so everyone holding this pointer sees the new size
    // and loses the old pixels.
    d->Width = s->Width;
    d->Height = s->Height;
    d->RowStride = s->RowStride;
    d->Color = s->Color;
    d->Data.assign(static_cast<std::size_t>(s->RowStride * s->Height), 0);
  }
  out.p = std::move(d);
  return out;
}

}  // namespace

void Selection::findMaxTranslations(std::int64_t& xp, std::int64_t& yp, std::int64_t& xn, std::int64_t& yn) const {
  xp = yp = xn = yn = 0;
  for (std::int64_t i = 0; i < Height; ++i) {
    for (std::int64_t j = 0; j < Width; ++j) {
      if (Data[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] != SelHit) continue;
      xp = std::max(xp, Cx - j);
      yp = std::max(yp, Cy - i);
      xn = std::max(xn, j - Cx);
      yn = std::max(yn, i - Cy);
    }
  }
}

Selection SelCreateBrick(std::int64_t h, std::int64_t w, std::int64_t cy, std::int64_t cx, int tp) {
  Selection s;
  s.Height = h;
  s.Width = w;
  s.Cy = cy;
  s.Cx = cx;
  // A negative size makes an empty table here, while Height and Width keep the value given;
  // prepare refuses such an element later.
  s.Data.assign(static_cast<std::size_t>(std::max<std::int64_t>(h, 0)),
                std::vector<int>(static_cast<std::size_t>(std::max<std::int64_t>(w, 0)), tp));
  return s;
}

common::Result<BitmapPtr> dilate(BitmapPtr d, const Bitmap* s, const Selection& sel) {
  auto pt = prepare(std::move(d), s, sel, "processMorphArgs1");
  if (!pt) return pt.error();
  BitmapPtr p = pt->p;
  const Bitmap* t = pt->t;
  for (std::int64_t i = 0; i < sel.Height; ++i) {
    for (std::int64_t j = 0; j < sel.Width; ++j) {
      if (sel.Data[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] != SelHit) continue;
      if (auto st = rasterOperation(p.get(), j - sel.Cx, i - sel.Cy, s->Width, s->Height, PixSrcOrDst, t, 0, 0);
          !st) {
        return st.error();
      }
    }
  }
  return p;
}

common::Result<BitmapPtr> erode(BitmapPtr d, const Bitmap* s, const Selection& sel) {
  constexpr const char* kProcess = "erode";
  auto pt = prepare(std::move(d), s, sel, "processMorphArgs1");
  if (!pt) return errors::Wrap(pt.error(), kProcess, "");
  BitmapPtr p = pt->p;
  const Bitmap* t = pt->t;
  // The copies are ANDed in, so the destination has to start fully set; prepare leaves it clear.
  if (auto st = p->setAll(); !st) return errors::Wrap(st.error(), kProcess, "");
  for (std::int64_t i = 0; i < sel.Height; ++i) {
    for (std::int64_t j = 0; j < sel.Width; ++j) {
      if (sel.Data[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] != SelHit) continue;
      // The shift is the reverse of the one in dilate, which lets an erosion undo a dilation by
      // the same element, also when its centre is off the middle.
      if (auto st = rasterOperation(p.get(), sel.Cx - j, sel.Cy - i, s->Width, s->Height, PixSrcAndDst, t, 0, 0);
          !st) {
        return errors::Wrap(st.error(), kProcess, "");
      }
    }
  }
  if (MorphBC == SymmetricMorphBC) return p;
  // Outside pixels count as clear: the strips a shifted copy never covered are cleared.
  std::int64_t xp, yp, xn, yn;
  sel.findMaxTranslations(xp, yp, xn, yn);
  const std::pair<std::array<std::int64_t, 4>, const char*> strips[] = {
      {{0, 0, xp, s->Height}, "xp > 0"},
      {{s->Width - xn, 0, xn, s->Height}, "xn > 0"},
      {{0, 0, s->Width, yp}, "yp > 0"},
      {{0, s->Height - yn, s->Width, yn}, "yn > 0"},
  };
  for (const auto& [r, what] : strips) {
    if (r[2] <= 0 || r[3] <= 0) continue;
    if (auto st = rasterOperation(p.get(), r[0], r[1], r[2], r[3], PixClr, nullptr, 0, 0); !st) {
      return errors::Wrap(st.error(), kProcess, what);
    }
  }
  p->SetPadBits(0);
  return p;
}

common::Result<BitmapPtr> closeBitmap(BitmapPtr d, const Bitmap* s, const Selection& sel) {
  auto t = dilate(nullptr, s, sel);
  if (!t) return errors::Wrap(t.error(), "closeBitmap", "");
  auto r = erode(std::move(d), t->get(), sel);
  if (!r) return errors::Wrap(r.error(), "closeBitmap", "");
  return r;
}

common::Result<BitmapPtr> open(BitmapPtr d, const Bitmap* s, const Selection& sel) {
  auto t = erode(nullptr, s, sel);
  if (!t) return errors::Wrap(t.error(), "open", "");
  auto r = dilate(std::move(d), t->get(), sel);
  if (!r) return errors::Wrap(r.error(), "open", "");
  return r;
}

namespace {

enum class BrickOp { Dilate, Erode, Open, Close };

// The texts of one brick operation.
struct BrickMember {
  const char* process;
  const char* noSource;
  const char* badSize;
  const char* oneSize;
  // In running order; a plain dilation or erosion uses the first two.
  const char* passes[4];
};

constexpr BrickMember kDilateBrick{"dilateBrick", "source bitmap not defined", "hSzie and vSize are no greater equal to 1",
                                   "hsize == 1 || vSize == 1", {"1st dilate", "2nd dilate", "", ""}};
constexpr BrickMember kErodeBrick{"erodeBrick", "source not defined", "hsize and vsize are not greater than or equal to 1",
                                  "hSize == 1 || vSize == 1", {"1st erode", "2nd erode", "", ""}};
constexpr BrickMember kOpenBrick{"openBrick", "source bitmap not defined", "hSize < 1 && vSize < 1",
                                 "hSize == 1 || vSize == 1", {"1st erode", "2nd erode", "1st dilate", "2nd dilate"}};
constexpr BrickMember kCloseBrick{"closeBrick", "source not defined", "hSize and vSize not >= 1",
                                  "hSize == 1 || vSize == 1", {"1st dilate", "2nd dilate", "1st erode", "2nd erode"}};

common::Result<BitmapPtr> pass(BitmapPtr dst, const Bitmap* src, const Selection& sel, bool dilation) {
  return dilation ? dilate(std::move(dst), src, sel) : erode(std::move(dst), src, sel);
}

// The closing or opening by the two one-dimensional bricks: t = first(s, horizontal),
// r = first(d, t, vertical), then the other operation back through t into r.
common::Result<BitmapPtr> fourPasses(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize,
                                     bool dilateFirst, const char* process, const char* const (&what)[4]) {
  // One line after the other has the effect of the full rectangle at lower cost: a 15 by 10 brick
  // takes 15 + 10 = 25 copies for each operation instead of 150.
  const Selection horiz = SelCreateBrick(1, hSize, 0, hSize / 2, SelHit);
  const Selection vert = SelCreateBrick(vSize, 1, vSize / 2, 0, SelHit);
  auto t = pass(nullptr, s, horiz, dilateFirst);
  if (!t) return errors::Wrap(t.error(), process, what[0]);
  auto r = pass(std::move(d), t->get(), vert, dilateFirst);
  if (!r) return errors::Wrap(r.error(), process, what[1]);
  // The two buffers are used in turn. Once r is made, the pixels in t are no longer needed, so
  // this pass overwrites t while reading r, and the last one overwrites r while reading t. With a
  // given d the result therefore ends in d, and since s is read only in the first pass, d may be
  // s.
  auto t2 = pass(*t, r->get(), horiz, !dilateFirst);
  if (!t2) return errors::Wrap(t2.error(), process, what[2]);
  auto r2 = pass(*r, t2->get(), vert, !dilateFirst);
  if (!r2) return errors::Wrap(r2.error(), process, what[3]);
  return r2;
}

common::Result<BitmapPtr> brick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize, BrickOp op,
                                const BrickMember& m) {
  const bool oneWay = op == BrickOp::Dilate || op == BrickOp::Erode;
  if (s == nullptr) {
    if (op == BrickOp::Dilate) common::Log.Debug("dilateBrick source not defined");
    return errors::Error(m.process, m.noSource);
  }
  // An opening is refused here only when both sizes are below 1. A single size of 0 goes on and
  // fails in prepare, which rejects an element without cells.
  const bool badSize = op == BrickOp::Open ? hSize < 1 && vSize < 1 : hSize < 1 || vSize < 1;
  if (badSize) return errors::Error(m.process, m.badSize);
  // An opening lets one size below 1 through; a negative one has no element to make.
  if (hSize < 0 || vSize < 0) return errors::Error(m.process, "negative brick size");
  // A single cell changes nothing, so the pixels are copied. The two-way operations hand back a
  // new bitmap and leave d as it was, so callers must use the returned pointer and not count on d.
  if (hSize == 1 && vSize == 1) {
    if (!oneWay) return s->Copy();
    auto c = copyBitmap(std::move(d), s);
    if (!c) return errors::Wrap(c.error(), m.process, "hSize == 1 && vSize == 1");
    return c;
  }
  // One of the two lines would be a single cell here, so the element is applied whole and the
  // extra pass is saved.
  if (hSize == 1 || vSize == 1) {
    const Selection full = SelCreateBrick(vSize, hSize, vSize / 2, hSize / 2, SelHit);
    common::Result<BitmapPtr> r = op == BrickOp::Dilate  ? dilate(std::move(d), s, full)
                                  : op == BrickOp::Erode ? erode(std::move(d), s, full)
                                  : op == BrickOp::Open  ? open(std::move(d), s, full)
                                                         : closeBitmap(std::move(d), s, full);
    if (!r) return errors::Wrap(r.error(), m.process, m.oneSize);
    return r;
  }
  if (oneWay) {
    const bool dil = op == BrickOp::Dilate;
    // The intermediate gets its own bitmap, so d is not written until s has been read in full.
    auto t = pass(nullptr, s, SelCreateBrick(1, hSize, 0, hSize / 2, SelHit), dil);
    if (!t) return errors::Wrap(t.error(), m.process, m.passes[0]);
    auto r = pass(std::move(d), t->get(), SelCreateBrick(vSize, 1, vSize / 2, 0, SelHit), dil);
    if (!r) return errors::Wrap(r.error(), m.process, m.passes[1]);
    return r;
  }
  return fourPasses(std::move(d), s, hSize, vSize, op == BrickOp::Close, m.process, m.passes);
}

}  // namespace

common::Result<BitmapPtr> dilateBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize) {
  return brick(std::move(d), s, hSize, vSize, BrickOp::Dilate, kDilateBrick);
}
common::Result<BitmapPtr> erodeBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize) {
  return brick(std::move(d), s, hSize, vSize, BrickOp::Erode, kErodeBrick);
}
common::Result<BitmapPtr> openBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize) {
  return brick(std::move(d), s, hSize, vSize, BrickOp::Open, kOpenBrick);
}
common::Result<BitmapPtr> closeBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize) {
  return brick(std::move(d), s, hSize, vSize, BrickOp::Close, kCloseBrick);
}

common::Result<BitmapPtr> closeSafeBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize) {
  constexpr const char* kProcess = "closeSafeBrick";
  if (s == nullptr) return errors::Error(kProcess, "source is nil");
  if (hSize < 1 || vSize < 1) return errors::Error(kProcess, "hsize and vsize not >= 1");
  if (hSize == 1 && vSize == 1) return copyBitmap(std::move(d), s);
  if (MorphBC == SymmetricMorphBC) {
    auto r = closeBrick(std::move(d), s, hSize, vSize);
    if (!r) return errors::Wrap(r.error(), kProcess, "SymmetricMorphBC");
    return r;
  }
  const std::int64_t b = (std::max(vSize / 2, hSize / 2) + 7) / 8 * 8;
  auto padded = s->AddBorder(b, 0);
  if (!padded) return errors::Wrapf(padded.error(), kProcess, "BorderSize: {}", b);
  static constexpr const char* kRegular[4] = {"regular - first dilate", "regular - second dilate",
                                              "regular - first erode", "regular - second erode"};
  // Both ways work on the padded bitmap and into new ones, so neither s nor d is touched yet.
  common::Result<BitmapPtr> closed =
      hSize == 1 || vSize == 1 ? closeBitmap(nullptr, padded->get(), SelCreateBrick(vSize, hSize, vSize / 2, hSize / 2, SelHit))
                               : fourPasses(nullptr, padded->get(), hSize, vSize, true, kProcess, kRegular);
  if (!closed) {
    return hSize == 1 || vSize == 1 ? errors::Wrap(closed.error(), kProcess, "hSize == 1 || vSize == 1") : closed.error();
  }
  auto r = (*closed)->RemoveBorder(b);
  if (!r) return errors::Wrap(r.error(), kProcess, "regular");
  // Without a destination the trimmed bitmap itself is returned. Otherwise the result is copied
  // into d only now, after s was last read, so the two may be the same.
  if (!d) return r;
  return copyBitmap(std::move(d), r->get());
}

namespace {

// The base-2 logarithms of the expansion factors 2, 4 and 8, at factor / 4.
constexpr int intlogBase2[5] = {1, 2, 3, 0, 4};

}  // namespace

// Checks one step and adds its effect to the running totals that verifyMorphProcesses judges at
// the end. The argument counts and ranges enforced here are what lets morphSequence index
// Arguments directly.
common::Status MorphProcess::verify(std::int64_t i, std::int64_t& netRed, std::int64_t& border) const {
  constexpr const char* kProcess = "MorphProcess.verify";
  switch (Operation) {
    case MopDilation:
    case MopErosion:
    case MopOpening:
    case MopClosing:
      if (Arguments.size() != 2) return errors::Error(kProcess, "Operation: 'd', 'e', 'o', 'c' requires at least 2 arguments");
      if (Arguments[0] < 1 || Arguments[1] < 1) {
        return errors::Error(kProcess, "Operation: 'd', 'e', 'o', 'c'  requires both width and height to be >= 0");
      }
      return {};
    case MopRankBinaryReduction:
      // netRed is a balance of halvings: each reduction level adds one.
      netRed += static_cast<std::int64_t>(Arguments.size());
      if (Arguments.empty() || Arguments.size() > 4) {
        return errors::Error(kProcess, "Operation: 'r' requires at least 1 and at most 4 arguments");
      }
      for (auto level : Arguments) {
        if (level < 1 || level > 4) return errors::Error(kProcess, "RankBinaryReduction level must be in range (0, 4>");
      }
      return {};
    case MopReplicativeBinaryExpansion:
      if (Arguments.empty()) return errors::Error(kProcess, "ReplicativeBinaryExpansion requires one argument");
      if (Arguments[0] != 2 && Arguments[0] != 4 && Arguments[0] != 8) {
        return errors::Error(kProcess, "ReplicativeBinaryExpansion must be of factor in range {2,4,8}");
      }
      // An expansion takes its halvings back. Two reduction levels followed by factor 4 give 2 - 2
      // = 0. The factor test above must come first, as it keeps the index within 0 to 2.
      netRed -= intlogBase2[Arguments[0] / 4];
      return {};
    case MopAddBorder:
      if (Arguments.empty()) return errors::Error(kProcess, "AddBorder requires one argument");
      // Being limited to the first place also means a sequence holds at most one border, so border
      // is not overwritten.
      if (i > 0) return errors::Error(kProcess, "AddBorder must be a first morph process");
      if (Arguments[0] <= 0) return errors::Error(kProcess, "AddBorder value lower than 0");
      border = Arguments[0];
      return {};
  }
  // Unknown operations are refused when the sequence runs.
  return {};
}

common::Status verifyMorphProcesses(const std::vector<MorphProcess>& sequence) {
  constexpr const char* kProcess = "verifyMorphProcesses";
  std::int64_t netRed = 0, border = 0;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    if (auto st = sequence[i].verify(static_cast<std::int64_t>(i), netRed, border); !st) {
      return errors::Wrap(st.error(), kProcess, "");
    }
  }
  // The border is trimmed at the end by the same number of pixels it was added with, which fits
  // only if the scale is back where it began.
  if (border != 0 && netRed != 0) return errors::Error(kProcess, "Morph sequence - border added but net reduction not 0");
  return {};
}

common::Result<BitmapPtr> morphSequence(const Bitmap* s, const std::vector<MorphProcess>& sequence) {
  constexpr const char* kProcess = "morphSequence";
  if (s == nullptr) return errors::Error(kProcess, "morphSequence source bitmap not defined");
  if (sequence.empty()) return errors::Error(kProcess, "morphSequence, sequence not defined");
  if (auto st = verifyMorphProcesses(sequence); !st) return errors::Wrap(st.error(), kProcess, "");
  // Working from a copy keeps the result separate from s.
  auto first = s->Copy();
  if (!first) return errors::Wrap(first.error(), kProcess, "");
  BitmapPtr current = *first;
  std::int64_t border = 0;
  for (const auto& p : sequence) {
    const auto& a = p.Arguments;
    // A starting value only; each case below replaces it or leaves the function.
    common::Result<BitmapPtr> next = current;
    switch (p.Operation) {
      case MopDilation: next = dilateBrick(nullptr, current.get(), a[0], a[1]); break;
      case MopErosion: next = erodeBrick(nullptr, current.get(), a[0], a[1]); break;
      case MopOpening: next = openBrick(nullptr, current.get(), a[0], a[1]); break;
      // Closing takes the padded variant, so pixels near the edge survive, while the other bricks
      // run without a margin.
      case MopClosing: next = closeSafeBrick(nullptr, current.get(), a[0], a[1]); break;
      case MopRankBinaryReduction:
        next = reduceRankBinaryCascade(current.get(), std::vector<int>(a.begin(), a.end()));
        break;
      case MopReplicativeBinaryExpansion: next = expandReplicate(current.get(), a[0]); break;
      case MopAddBorder:
        border = a[0];
        next = current->AddBorder(border, 0);
        break;
      default: return errors::Error(kProcess, "invalid morphOperation provided to the sequence");
    }
    if (!next) return errors::Wrap(next.error(), kProcess, "");
    // The previous bitmap is let go only now, after the step that read it has finished.
    current = *next;
  }
  if (border > 0) {
    auto r = current->RemoveBorder(border);
    if (!r) return errors::Wrap(r.error(), kProcess, "border > 0");
    current = *r;
  }
  return current;
}

// Each entry is the sum of the column numbers of a byte's set bits, the highest bit being column
// 0. 0xA0 has columns 0 and 2 set, so its entry is 2.
std::array<int, 256> makePixelCentroidTab8() {
  std::array<int, 256> t{};
  for (int b = 0; b < 256; ++b) {
    for (int k = 0; k < 8; ++k) {
      if ((b >> k) & 1) t[static_cast<std::size_t>(b)] += 7 - k;
    }
  }
  return t;
}

// Averages the column and row numbers of the set pixels, so a filled 3 by 3 square gives (1, 1).
// The tables must be those of makePixelCentroidTab8 and makePixelSumTab8.
Point centroid(const Bitmap& b, const std::array<int, 256>& centTab, const std::array<int, 256>& sumTab) {
  double xs = 0, ys = 0, area = 0;
  const std::int64_t full = b.Width / 8;
  const int rem = static_cast<int>(b.Width & 7);
  for (std::int64_t y = 0; y < b.Height; ++y) {
    const std::uint8_t* row = b.Data.data() + y * b.RowStride;
    std::int64_t rowSum = 0;
    for (std::int64_t k = 0; k < full + (rem ? 1 : 0); ++k) {
      std::uint8_t v = row[k];
      // The last, partly used byte is masked so that pad bits do not pull the centroid to the
      // right.
      if (k == full) v &= lmaskByte[static_cast<std::size_t>(rem)];
      const int c = sumTab[v];
      rowSum += c;
      // The table counts columns from the byte's own start, so 8k is added for each set bit: 0xA0
      // at k = 2 adds 16 * 2 + 2 = 34, which is columns 16 and 18.
      xs += 8.0 * static_cast<double>(k) * c + centTab[v];
    }
    area += static_cast<double>(rowSum);
    // All pixels of a row share its y, so the row's count serves as the weight.
    ys += static_cast<double>(y) * static_cast<double>(rowSum);
  }
  // A bitmap without set pixels would divide by zero; it reports the origin, which a lone pixel at
  // (0, 0) does too.
  if (area == 0) return Point{0, 0};
  return Point{static_cast<float>(xs / area), static_cast<float>(ys / area)};
}

// Points come out in the order of bms, so indexes match. The tables are built once for the whole
// list, and one null entry fails the call without a partial result.
common::Result<Points> Centroids(const std::vector<BitmapPtr>& bms) {
  Points out;
  const auto cent = makePixelCentroidTab8();
  const auto sum = makePixelSumTab8();
  for (const auto& b : bms) {
    if (!b) return errors::Error("Centroids", "bitmap not defined");
    const Point p = centroid(*b, cent, sum);
    out.AddPoint(p.X, p.Y);
  }
  return out;
}

}  // namespace doriziveze::internal::jbig2::bitmap
