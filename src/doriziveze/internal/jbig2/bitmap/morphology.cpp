#include "doriziveze/internal/jbig2/bitmap/morphology.h"

#include <algorithm>

#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::bitmap {

namespace {

// A clear destination of s's shape, and the operand to read: s, or a copy when d is s.
struct Prepared {
  BitmapPtr p;
  BitmapPtr copy;
  const Bitmap* t;
};

common::Result<Prepared> prepare(BitmapPtr d, const Bitmap* s, const Selection& sel, const char* process) {
  if (s == nullptr) return errors::Error(process, "MorphArgs1 's' not defined");
  if (sel.Height == 0 || sel.Width == 0) return errors::Error(process, "selection of size 0");
  Prepared out;
  out.t = s;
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
  if (auto st = p->setAll(); !st) return errors::Wrap(st.error(), kProcess, "");
  for (std::int64_t i = 0; i < sel.Height; ++i) {
    for (std::int64_t j = 0; j < sel.Width; ++j) {
      if (sel.Data[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] != SelHit) continue;
      if (auto st = rasterOperation(p.get(), sel.Cx - j, sel.Cy - i, s->Width, s->Height, PixSrcAndDst, t, 0, 0);
          !st) {
        return errors::Wrap(st.error(), kProcess, "");
      }
    }
  }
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

common::Result<BitmapPtr> brick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize, BrickOp op,
                                const char* process) {
  if (s == nullptr) return errors::Error(process, "source bitmap not defined");
  if (hSize < 1 || vSize < 1) return errors::Error(process, "hSize and vSize not >= 1");
  if (hSize == 1 && vSize == 1) {
    auto c = copyBitmap(op == BrickOp::Dilate || op == BrickOp::Erode ? d : nullptr, s);
    if (!c) return errors::Wrap(c.error(), process, "hSize == 1 && vSize == 1");
    return c;
  }
  const Selection full = SelCreateBrick(vSize, hSize, vSize / 2, hSize / 2, SelHit);
  if (hSize == 1 || vSize == 1) {
    common::Result<BitmapPtr> r = op == BrickOp::Dilate  ? dilate(d, s, full)
                                  : op == BrickOp::Erode ? erode(d, s, full)
                                  : op == BrickOp::Open  ? open(d, s, full)
                                                         : closeBitmap(d, s, full);
    if (!r) return errors::Wrap(r.error(), process, "hSize == 1 || vSize == 1");
    return r;
  }
  const Selection horiz = SelCreateBrick(1, hSize, 0, hSize / 2, SelHit);
  const Selection vert = SelCreateBrick(vSize, 1, vSize / 2, 0, SelHit);
  auto first = [&](BitmapPtr dst, const Bitmap* src, const Selection& sel, bool dil) {
    return dil ? dilate(std::move(dst), src, sel) : erode(std::move(dst), src, sel);
  };
  const bool dil1 = op == BrickOp::Dilate || op == BrickOp::Close;
  auto t = first(nullptr, s, horiz, dil1);
  if (!t) return errors::Wrap(t.error(), process, "1st pass");
  auto r = first(op == BrickOp::Dilate || op == BrickOp::Erode ? d : d, t->get(), vert, dil1);
  if (!r) return errors::Wrap(r.error(), process, "2nd pass");
  if (op == BrickOp::Dilate || op == BrickOp::Erode) return r;
  auto t2 = first(*t, r->get(), horiz, !dil1);
  if (!t2) return errors::Wrap(t2.error(), process, "3rd pass");
  auto r2 = first(*r, t2->get(), vert, !dil1);
  if (!r2) return errors::Wrap(r2.error(), process, "4th pass");
  return r2;
}

}  // namespace

common::Result<BitmapPtr> dilateBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize) {
  return brick(std::move(d), s, hSize, vSize, BrickOp::Dilate, "dilateBrick");
}
common::Result<BitmapPtr> erodeBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize) {
  return brick(std::move(d), s, hSize, vSize, BrickOp::Erode, "erodeBrick");
}
common::Result<BitmapPtr> openBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize) {
  return brick(std::move(d), s, hSize, vSize, BrickOp::Open, "openBrick");
}
common::Result<BitmapPtr> closeBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize) {
  return brick(std::move(d), s, hSize, vSize, BrickOp::Close, "closeBrick");
}

common::Result<BitmapPtr> closeSafeBrick(BitmapPtr d, const Bitmap* s, std::int64_t hSize, std::int64_t vSize) {
  constexpr const char* kProcess = "closeSafeBrick";
  if (s == nullptr) return errors::Error(kProcess, "source is nil");
  if (hSize < 1 || vSize < 1) return errors::Error(kProcess, "hsize and vsize not >= 1");
  if (hSize == 1 && vSize == 1) return copyBitmap(std::move(d), s);
  const std::int64_t b = (std::max(vSize / 2, hSize / 2) + 7) / 8 * 8;
  auto padded = s->AddBorder(b, 0);
  if (!padded) return errors::Wrapf(padded.error(), kProcess, "BorderSize: {}", b);
  auto closed = closeBrick(nullptr, padded->get(), hSize, vSize);
  if (!closed) return errors::Wrap(closed.error(), kProcess, "regular");
  auto r = (*closed)->RemoveBorder(b);
  if (!r) return errors::Wrap(r.error(), kProcess, "regular");
  if (!d) return r;
  return copyBitmap(std::move(d), r->get());
}

std::array<int, 256> makePixelCentroidTab8() {
  std::array<int, 256> t{};
  for (int b = 0; b < 256; ++b) {
    for (int k = 0; k < 8; ++k) {
      if ((b >> k) & 1) t[static_cast<std::size_t>(b)] += 7 - k;
    }
  }
  return t;
}

Point centroid(const Bitmap& b, const std::array<int, 256>& centTab, const std::array<int, 256>& sumTab) {
  double xs = 0, ys = 0, area = 0;
  const std::int64_t full = b.Width / 8;
  const int rem = static_cast<int>(b.Width & 7);
  for (std::int64_t y = 0; y < b.Height; ++y) {
    const std::uint8_t* row = b.Data.data() + y * b.RowStride;
    std::int64_t rowSum = 0;
    for (std::int64_t k = 0; k < full + (rem ? 1 : 0); ++k) {
      std::uint8_t v = row[k];
      if (k == full) v &= lmaskByte[static_cast<std::size_t>(rem)];
      const int c = sumTab[v];
      rowSum += c;
      xs += 8.0 * static_cast<double>(k) * c + centTab[v];
    }
    area += static_cast<double>(rowSum);
    ys += static_cast<double>(y) * static_cast<double>(rowSum);
  }
  if (area == 0) return Point{static_cast<float>(b.Width) * 0.5f, static_cast<float>(b.Height) * 0.5f};
  return Point{static_cast<float>(xs / area), static_cast<float>(ys / area)};
}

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
