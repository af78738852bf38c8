/*
 * Splits a bitmap into connected groups of set pixels and returns their boxes and, on request,
 * their images. GetComponents prepares a search image for the wanted kind, and ConnComponents
 * walks it seed by seed: seedFillStackBB erases one component from a working copy and reports its
 * box, so the next search finds another. For characters and words the search image is thickened,
 * so its components serve as masks and ClipToBitmap takes the actual pixels from the source. The
 * size limits come last.
 */
#include "doriziveze/internal/jbig2/bitmap/components.h"

#include <algorithm>
#include <cmath>

#include "doriziveze/internal/jbig2/bitmap/morphology.h"
#include "doriziveze/internal/jbig2/bitmap/scaling.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::bitmap {

namespace {

// The leftmost pixel of a byte is its highest bit: x = 10 lies in byte 1 of the row and is shifted
// right by 5.
inline bool px(const Bitmap& s, std::int64_t x, std::int64_t y) {
  return ((s.Data[static_cast<std::size_t>(y * s.RowStride + (x >> 3))] >> (7 - (x & 7))) & 1) != 0;
}

inline void clr(Bitmap& s, std::int64_t x, std::int64_t y) {
  s.Data[static_cast<std::size_t>(y * s.RowStride + (x >> 3))] &= static_cast<std::uint8_t>(~(0x80u >> (x & 7)));
}

// Grows the box, whose corners are inclusive during the fill, before the row test, so a run on the
// last row still counts. y is the row of the run just found and y + dy the row to search next;
// dropping rows outside the bitmap here means that popped rows are valid.
void pushFillSegmentBoundingBox(FillStack& st, std::int64_t xLeft, std::int64_t xRight, std::int64_t y,
                                std::int64_t dy, std::int64_t yMax, Box& box) {
  box.MinX = std::min(box.MinX, xLeft);
  box.MaxX = std::max(box.MaxX, xRight);
  box.MinY = std::min(box.MinY, y);
  box.MaxY = std::max(box.MaxY, y);
  if (y + dy < 0 || y + dy > yMax) return;
  st.Data.push_back(fillSegment{xLeft, xRight, y, dy});
}

bool popFillSegment(FillStack& st, fillSegment& out) {
  if (st.Data.empty()) return false;
  const fillSegment s = st.Data.back();
  st.Data.pop_back();
  out = fillSegment{s.xLeft, s.xRight, s.y + s.dy, s.dy};
  return true;
}

}  // namespace

common::Result<std::shared_ptr<Box>> Boxes::Get(std::int64_t i) const {
  if (i < 0 || i >= Size()) return errors::Errorf("Boxes.Get", "index: '{}' out of range", i);
  return Values[static_cast<std::size_t>(i)];
}

common::Result<BoxesPtr> Boxes::SelectBySize(const BoxesPtr& b, std::int64_t width, std::int64_t height, int filter,
                                             int relation) {
  constexpr const char* kProcess = "Boxes.SelectBySize";
  if (!b) return errors::Error(kProcess, "boxes 'b' not defined");
  // An empty list is returned before the codes are checked, so bad ones go unreported for it.
  if (b->Values.empty()) return b;
  if (!ValidLocationFilter(filter)) return errors::Errorf(kProcess, "invalid filter type: {}", filter);
  if (relation < SizeSelectIfLT || relation > SizeSelectIfGTE) {
    return errors::Errorf(kProcess, "invalid relation type: '{}'", relation);
  }
  auto out = std::make_shared<Boxes>();
  for (const auto& box : b->Values) {
    if (SizeSelected(box->Dx(), box->Dy(), width, height, filter, relation)) out->Add(box);
  }
  if (out->Size() == b->Size()) return b;
  return out;
}

// A negative origin is taken off the size: x = -3 with w = 10 becomes x = 0 with w = 7. A negative
// w with x >= 0 is turned round: x = 10 with w = -4 spans 6 to 10.
common::Result<std::shared_ptr<Box>> Rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  if (x < 0) {
    w += x;
    if (w <= 0) return errors::Errorf("bitmap.Rect", "x:'{}' < 0 and w: '{}' <= 0", x, w);
    x = 0;
  }
  if (y < 0) {
    h += y;
    if (h <= 0) return errors::Error("bitmap.Rect", "y < 0 and box off +quad");
    y = 0;
  }
  return std::make_shared<Box>(Box{std::min(x, x + w), std::min(y, y + h), std::max(x, x + w), std::max(y, y + h)});
}

// Clears the component that holds (x, y) from s and returns its box. Each popped segment gives a
// parent run and the neighbouring row to search for set pixels that touch it; runs found there are
// cleared and pushed in turn. A null box in a successful result means that the seed is clear or
// out of bounds.
common::Result<std::shared_ptr<Box>> seedFillStackBB(Bitmap* s, FillStack* stack, std::int64_t x, std::int64_t y,
                                                     int connectivity) {
  constexpr const char* kProcess = "seedFillStackBB";
  if (s == nullptr) return errors::Error(kProcess, "provided nil 's' Bitmap");
  if (stack == nullptr) return errors::Error(kProcess, "provided nil 'stack'");
  if (connectivity != 4 && connectivity != 8) {
    return errors::Errorf(kProcess, "connectivity is not 4 or 8: '{}'", connectivity);
  }
  // px and clr index Data without checks, so this test is what keeps them in bounds.
  if (s->RowStride < (s->Width + 7) / 8 || static_cast<std::int64_t>(s->Data.size()) < s->RowStride * s->Height) {
    return errors::Error(kProcess, "inconsistent bitmap");
  }
  const std::int64_t xMax = s->Width - 1;
  const std::int64_t yMax = s->Height - 1;
  if (x < 0 || x > xMax || y < 0 || y > yMax || !px(*s, x, y)) return std::shared_ptr<Box>();
  Box box{x, y, x, y};
  // The first segment leads to row y + 1, the second to row y. The stack is last in, first out, so
  // the seed row is scanned first.
  pushFillSegmentBoundingBox(*stack, x, x, y, 1, yMax, box);
  pushFillSegmentBoundingBox(*stack, x, x, y + 1, -1, yMax, box);
  // The second push stretched the box to row y + 1, which may hold no pixel of the component, so
  // the box starts again from the seed.
  box = Box{x, y, x, y};
  // The 8-connected scan reaches one column further on each side of the parent run.
  const std::int64_t e = connectivity == 8 ? 1 : 0;
  fillSegment seg;
  while (popFillSegment(*stack, seg)) {
    const std::int64_t x1 = seg.xLeft, x2 = seg.xRight, yy = seg.y, dy = seg.dy;
    std::int64_t xx = x1 - e;
    while (xx >= 0 && px(*s, xx, yy)) {
      clr(*s, xx, yy);
      --xx;
    }
    std::int64_t xstart = 0;
    bool run;
    if (xx >= x1 - e) {
      run = false;  // nothing at the left end: look for the next set pixel
    } else {
      xstart = xx + 1;
      // The run reaches left past its parent, so it may touch unseen pixels in the parent's own
      // row; -dy searches back there. With 4-connectivity one extra pixel needs no search, because
      // the one facing it is already clear.
      if (xstart < x1 - 1 + e) pushFillSegmentBoundingBox(*stack, xstart, x1 - 1, yy, -dy, yMax, box);
      // Resumes right of the pixels cleared by the leftward scan: at x1 + 1 for 4-connectivity, at
      // x1 for 8.
      xx = x1 + 1 - e;
      run = true;
    }
    for (;;) {
      if (run) {
        while (xx <= xMax && px(*s, xx, yy)) {
          clr(*s, xx, yy);
          ++xx;
        }
        pushFillSegmentBoundingBox(*stack, xstart, xx - 1, yy, dy, yMax, box);
        if (xx > x2 + 1 - e) pushFillSegmentBoundingBox(*stack, x2 + 1, xx - 1, yy, -dy, yMax, box);
      }
      // One parent can touch several runs, so step past the clear pixel or edge at xx and look for
      // the next one.
      ++xx;
      while (xx <= x2 + e && xx <= xMax && !px(*s, xx, yy)) ++xx;
      xstart = xx;
      if (!(xx <= x2 + e && xx <= xMax)) break;
      run = true;
    }
  }
  // Corners become exclusive: pixels 3 to 5 give MaxX = 6 and a width of 3.
  box.MaxX += 1;
  box.MaxY += 1;
  return std::make_shared<Box>(box);
}

common::Result<BoxesPtr> ConnComponents(Bitmap* b, Bitmaps* bms, int connectivity) {
  constexpr const char* kProcess = "Bitmap.ConnComponents";
  if (b == nullptr) return errors::Error(kProcess, "provided empty 'b' bitmap");
  if (connectivity != 4 && connectivity != 8) return errors::Error(kProcess, "connectivity not 4 or 8");
  // The boxes are assigned as a whole at the end, so bitmaps already in the list would lose their
  // pairing.
  if (bms != nullptr && bms->Size() != 0) {
    return errors::Wrap(errors::Error("connComponentsBitmapsBB", "provided non-empty Bitmaps"), kProcess, "");
  }
  auto out = std::make_shared<Boxes>();
  // Changes the caller's bitmap: padding bits are set to 0 before Zero and Copy read the data.
  b->SetPadBits(0);
  if (b->Zero()) return out;
  auto bm1 = b->Copy();
  if (!bm1) return errors::Wrap(bm1.error(), kProcess, "bm1");
  BitmapPtr bm2;
  if (bms != nullptr) {
    auto c = b->Copy();
    if (!c) return errors::Wrap(c.error(), kProcess, "bm2");
    bm2 = *c;
  }
  FillStack stack;
  std::int64_t sx = 0, sy = 0;
  for (;;) {
    auto on = (*bm1)->nextOnPixel(sx, sy);
    if (!on) return errors::Wrap(on.error(), kProcess, "");
    if (!on->Found) break;
    sx = on->Point.X;
    sy = on->Point.Y;
    auto box = seedFillStackBB(bm1->get(), &stack, sx, sy, connectivity);
    if (!box) return errors::Wrap(box.error(), kProcess, "");
    if (!*box) break;
    out->Add(*box);
    if (bms != nullptr) {
      // The fill just cleared exactly this component: the difference of the two copies.
      auto now = Extract(**box, **bm1);
      if (!now) return errors::Wrap(now.error(), kProcess, "bm3");
      auto before = Extract(**box, *bm2);
      if (!before) return errors::Wrap(before.error(), kProcess, "bm4");
      auto piece = xor_(*now, *now, *before);
      if (!piece) return errors::Wrap(piece.error(), kProcess, "bm3 ^ bm4");
      // XOR with its own pixels erases the piece from bm2, so both copies agree again. Without
      // this, a later box that overlaps this one would pick up these pixels too.
      if (auto s = rasterOperation(bm2.get(), (*box)->MinX, (*box)->MinY, (*box)->Dx(), (*box)->Dy(), PixSrcXorDst,
                                   piece->get(), 0, 0);
          !s) {
        return errors::Wrap(s.error(), kProcess, "bm2 -XOR-> bm3");
      }
      bms->AddBitmap(*piece);
    }
  }
  // Both lists share the Box objects, so a box clipped in place through one changes in the other.
  if (bms != nullptr) bms->Boxes = out->Values;
  return out;
}

common::Result<std::pair<BitmapPtr, int>> wordMaskByDilation(const Bitmap* s) {
  constexpr const char* kProcess = "Bitmap.wordMaskByDilation";
  if (s == nullptr) return errors::Error(kProcess, "'s' bitmap not defined");
  auto work = s->Copy();
  if (!work) return errors::Wrap(work.error(), kProcess, "copy 's'");
  std::int64_t count[13] = {};
  for (int k = 0; k <= 12; ++k) {
    if (k > 0) {
      auto d = morphSequence(work->get(), {{MopDilation, {2, 1}}});
      if (!d) return errors::Wrap(d.error(), kProcess, "dilation bm2");
      *work = *d;
    }
    auto scratch = (*work)->Copy();
    if (!scratch) return errors::Wrap(scratch.error(), kProcess, "first bm2");
    auto boxes = ConnComponents(scratch->get(), nullptr, 4);
    if (!boxes) return errors::Wrap(boxes.error(), kProcess, "");
    count[k] = (*boxes)->Size();
  }
  // Looks for the first dilation step that brings the count below 30 percent of the start. With
  // count[0] = 200 the threshold is 60; if count[5] is the first below it, iBest is 6, a
  // resolution above 110 makes it 7, and the closing size is 8. With count[0] = 3 the threshold is
  // cut to 0, no count is lower and iBest stays 2.
  const auto threshold = static_cast<std::int64_t>(static_cast<float>(count[0]) * 0.3f);
  int iBest = 2;
  for (int j = 1; j <= 11; ++j) {
    if (count[j] < threshold) {
      iBest = j + 1;
      break;
    }
  }
  const std::int64_t r = s->XResolution == 0 ? 150 : s->XResolution;
  if (r > 110) ++iBest;
  // The closing works on s itself; the dilated copies served only to choose its size.
  auto mask = closeBrick(nullptr, s, iBest + 1, 1);
  if (!mask) return errors::Wrap(mask.error(), kProcess, "getting mask failed");
  return std::make_pair(*mask, iBest + 1);
}

common::Result<std::pair<BitmapsPtr, BoxesPtr>> GetComponents(Bitmap* b, int kind, std::int64_t maxWidth,
                                                              std::int64_t maxHeight) {
  constexpr const char* kProcess = "Bitmap.GetComponents";
  if (b == nullptr) return errors::Error(kProcess, "source Bitmap not defined.");
  if (kind < ComponentConn || kind > ComponentWords) return errors::Error(kProcess, "invalid components parameter");
  auto pieces = std::make_shared<Bitmaps>();
  BoxesPtr boxes = std::make_shared<Boxes>();
  b->SetPadBits(0);
  if (b->Zero()) return std::make_pair(pieces, boxes);
  if (kind == ComponentConn) {
    auto r = ConnComponents(b, pieces.get(), 8);
    if (!r) return errors::Wrap(r.error(), kProcess, "no preprocessing");
    boxes = *r;
  } else {
    BitmapPtr searched;
    int connectivity = 8;
    const char* what = "characters preprocessing";
    if (kind == ComponentCharacters) {
      // Closing bridges small gaps, so a character made of separate marks can come out as one
      // component.
      auto closed = morphSequence(b, {{MopClosing, {1, 6}}});
      if (!closed) return errors::Wrap(closed.error(), kProcess, what);
      searched = *closed;
    } else {
      what = "word preprocess";
      connectivity = 4;
      BitmapPtr src;
      int factor = 1;
      // Words are searched at reduced size on fine scans: a resolution of 600 gives factor 4, 300
      // gives 2, and 200 or less stays at 1. The mask is later expanded by the same factor, or its
      // boxes would not match positions in b.
      if (b->XResolution > 400) {
        auto red = reduceRankBinaryCascade(b, {1, 1, 0, 0});
        if (!red) return errors::Wrap(red.error(), kProcess, "word preprocess - xres > 400");
        src = *red;
        factor = 4;
      } else if (b->XResolution > 200) {
        auto red = reduceRankBinaryCascade(b, {1, 0, 0, 0});
        if (!red) return errors::Wrap(red.error(), kProcess, "word preprocess - xres<=400");
        src = *red;
        factor = 2;
      }
      auto mask = wordMaskByDilation(src ? src.get() : b);
      if (!mask) return errors::Wrap(mask.error(), kProcess, what);
      auto big = expandReplicate(mask->first.get(), factor);
      if (!big) return errors::Wrap(big.error(), kProcess, what);
      searched = *big;
    }
    auto comps = std::make_shared<Bitmaps>();
    auto r = ConnComponents(searched.get(), comps.get(), connectivity);
    if (!r) return errors::Wrap(r.error(), kProcess, kind == ComponentWords ? "word preprocess, connect expanded" : what);
    boxes = *r;
    auto clipped = comps->ClipToBitmap(b);
    if (!clipped) return errors::Wrap(clipped.error(), kProcess, what);
    pieces = *clipped;
  }
  // Both lists are filtered with the same limits and stay parallel because each piece has the size
  // of its box. Different settings in one call would make an index name different components.
  auto keptPieces = Bitmaps::SelectBySize(pieces, maxWidth, maxHeight, LocSelectIfBoth, SizeSelectIfLTE);
  if (!keptPieces) return errors::Wrap(keptPieces.error(), kProcess, "");
  auto keptBoxes = Boxes::SelectBySize(boxes, maxWidth, maxHeight, LocSelectIfBoth, SizeSelectIfLTE);
  if (!keptBoxes) return errors::Wrap(keptBoxes.error(), kProcess, "");
  return std::make_pair(*keptPieces, *keptBoxes);
}

}  // namespace doriziveze::internal::jbig2::bitmap
