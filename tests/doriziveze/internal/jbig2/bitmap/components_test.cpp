/*
 * Compares connected-component extraction with a plain breadth-first search that is slow but easy
 * to follow. Random bitmaps run through both, with 4- and 8-connectivity, and must give the same
 * boxes in the same order and pieces with the same pixels. Hand-drawn shapes then cover diagonal
 * contact, pad bits, bad connectivity, rectangle clipping, selection of boxes by size and the
 * grouping of pixels into characters and words.
 */
#include "doriziveze/internal/jbig2/bitmap/components.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "random_bitmap.h"

namespace doriziveze::internal::jbig2::bitmap {
namespace {

using testing::RandomBitmap;

// Pixels are held in page coordinates, and the box is half-open: a single pixel at (x, y) has the
// box x, y, x + 1, y + 1.
struct RefComponent {
  Box box;
  std::vector<std::pair<std::int64_t, std::int64_t>> pixels;
};

// Breadth-first labelling, components in raster order of their first pixel.
std::vector<RefComponent> bfs(const Bitmap& b, int connectivity) {
  // A pixel is marked when it is queued, not when it is taken out; otherwise several neighbours
  // could queue it and it would be counted more than once.
  std::vector<std::vector<int>> seen(static_cast<std::size_t>(b.Height), std::vector<int>(static_cast<std::size_t>(b.Width)));
  std::vector<RefComponent> out;
  for (std::int64_t y = 0; y < b.Height; ++y) {
    for (std::int64_t x = 0; x < b.Width; ++x) {
      // Scanning row by row fixes the order of the components, and the test compares them by
      // index, so the tested code has to find them in this order too.
      if (!b.GetPixel(x, y) || seen[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]) continue;
      RefComponent c;
      c.box = Box{x, y, x + 1, y + 1};
      std::deque<std::pair<std::int64_t, std::int64_t>> q{{x, y}};
      seen[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = 1;
      while (!q.empty()) {
        auto [px, py] = q.front();
        q.pop_front();
        c.pixels.push_back({px, py});
        c.box.MinX = std::min(c.box.MinX, px);
        c.box.MinY = std::min(c.box.MinY, py);
        c.box.MaxX = std::max(c.box.MaxX, px + 1);
        c.box.MaxY = std::max(c.box.MaxY, py + 1);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            // Skips the pixel itself and, for 4-connectivity, the diagonal neighbours.
            if ((dx == 0 && dy == 0) || (connectivity == 4 && dx != 0 && dy != 0)) continue;
            const std::int64_t nx = px + dx, ny = py + dy;
            if (nx < 0 || ny < 0 || nx >= b.Width || ny >= b.Height) continue;
            auto& s = seen[static_cast<std::size_t>(ny)][static_cast<std::size_t>(nx)];
            if (s || !b.GetPixel(nx, ny)) continue;
            s = 1;
            q.push_back({nx, ny});
          }
        }
      }
      out.push_back(std::move(c));
    }
  }
  return out;
}

TEST(Components, AgreeWithBreadthFirstLabelling) {
  std::mt19937 rng(5);
  for (auto [w, h, density] : std::vector<std::tuple<std::int64_t, std::int64_t, unsigned>>{
           {1, 1, 100}, {9, 5, 40}, {31, 17, 45}, {64, 40, 55}, {70, 33, 30}}) {
    for (int conn : {4, 8}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " conn " + std::to_string(conn));
      auto b = RandomBitmap(w, h, rng, density);
      const auto want = bfs(*b, conn);
      Bitmaps pieces;
      auto boxes = ConnComponents(b.get(), &pieces, conn);
      ASSERT_TRUE(boxes);
      ASSERT_EQ((*boxes)->Size(), static_cast<std::int64_t>(want.size()));
      ASSERT_EQ(pieces.Size(), static_cast<std::int64_t>(want.size()));
      EXPECT_EQ(pieces.Boxes.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        const Box& got = *(*boxes)->Values[i];
        EXPECT_EQ(got, want[i].box) << "component " << i;
        const Bitmap& piece = *pieces.Values[i];
        // Equal counts together with the presence of each expected pixel prove that the two sets
        // are equal, with nothing extra in the piece.
        EXPECT_EQ(piece.CountPixels(), static_cast<std::int64_t>(want[i].pixels.size()));
        // A piece is cut to its box, so page coordinates are shifted by the box's top left corner.
        for (auto [x, y] : want[i].pixels) EXPECT_TRUE(piece.GetPixel(x - got.MinX, y - got.MinY));
      }
      // Without a list for the pieces the boxes are found all the same. It also shows that the
      // first call left the pixels of b in place.
      auto only = ConnComponents(b.get(), nullptr, conn);
      ASSERT_TRUE(only);
      EXPECT_EQ((*only)->Size(), static_cast<std::int64_t>(want.size()));
    }
  }
}

TEST(Components, EdgeShapes) {
  auto diag = *New(2, 2);
  ASSERT_TRUE(diag->SetPixel(0, 0, 1));
  ASSERT_TRUE(diag->SetPixel(1, 1, 1));
  // The two pixels touch at a corner, which joins them under 8-connectivity but not under 4.
  EXPECT_EQ((*ConnComponents(diag.get(), nullptr, 8))->Size(), 1);
  auto four = *ConnComponents(diag.get(), nullptr, 4);
  ASSERT_EQ(four->Size(), 2);
  EXPECT_EQ(*four->Values[1], (Box{1, 1, 2, 2}));

  // Pad bits are cleared and make no component.
  auto padded = *New(10, 2);
  padded->SetPadBits(1);
  ASSERT_TRUE(padded->SetPixel(9, 1, 1));
  auto p = *ConnComponents(padded.get(), nullptr, 8);
  ASSERT_EQ(p->Size(), 1);
  EXPECT_EQ(*p->Values[0], (Box{9, 1, 10, 2}));
  // Ten pixels use the top two bits of byte 1, so 0x3F covers the padding. It is cleared in the
  // caller's own bitmap, not in a copy.
  EXPECT_EQ(padded->Data[1] & 0x3F, 0);

  FillStack st;
  // Pixel (1, 0) is not set: starting there is a success with a null box, not an error.
  auto none = seedFillStackBB(diag.get(), &st, 1, 0, 8);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto bad = seedFillStackBB(diag.get(), &st, 0, 0, 6);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("connectivity is not 4 or 8: '6'"), std::string::npos);
}

TEST(Components, RectsBoxSelectionAndPieceLimits) {
  struct RectCase {
    std::int64_t x, y, w, h;
    Box want;
    std::string err;
  };
  // A negative x is cut off the width: x -3 with width 5 leaves 2 columns from 0, while width 2
  // leaves -1 and fails. A negative width extends to the left, so x 2 with width -1 covers column
  // 1.
  const RectCase rects[] = {
      {-3, 0, 2, 5, {}, "x:'-3' < 0 and w: '-1' <= 0"},
      {-3, 0, 5, 5, {0, 0, 2, 5}, ""},
      {2, 2, -1, 3, {1, 2, 2, 5}, ""},
      {0, -4, 3, 2, {}, "y < 0 and box off +quad"},
  };
  for (const auto& c : rects) {
    auto r = Rect(c.x, c.y, c.w, c.h);
    if (!c.err.empty()) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message().find(c.err), std::string::npos) << r.error().message();
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(**r, c.want);
    }
  }
  auto empty = std::make_shared<Boxes>();
  // An empty list is returned as it is, and the relation 9 raises no error.
  EXPECT_EQ(*Boxes::SelectBySize(empty, 1, 1, 3, 9), empty);
  auto boxes = std::make_shared<Boxes>();
  boxes->Add(std::make_shared<Box>(Box{0, 0, 2, 9}));
  boxes->Add(std::make_shared<Box>(Box{0, 0, 9, 9}));
  // No box is 5 x 5, and a selection without a match is a failed result, not an empty list.
  EXPECT_FALSE(Boxes::SelectBySize(boxes, 5, 5, LocSelectIfBoth, SizeSelectIfEQ));
  auto narrow = Boxes::SelectBySize(boxes, 5, 5, LocSelectIfEither, SizeSelectIfLT);
  ASSERT_TRUE(narrow);
  // The 2 x 9 box passes by its width; 9 x 9 has no side below 5.
  EXPECT_EQ((*narrow)->Size(), 1);

  auto page = *New(20, 10);
  for (std::int64_t x = 0; x < 4; ++x) ASSERT_TRUE(page->SetPixel(x, 0, 1));
  ASSERT_TRUE(page->SetPixel(10, 5, 1));
  auto comps = GetComponents(page.get(), ComponentConn, 3, 3);
  ASSERT_TRUE(comps);
  // The limits are the largest size kept, so the run 4 pixels wide is dropped and the single pixel
  // stays.
  ASSERT_EQ(comps->first->Size(), 1);
  ASSERT_EQ(comps->second->Size(), 1);
  EXPECT_EQ(*comps->second->Values[0], (Box{10, 5, 11, 6}));
  EXPECT_FALSE(GetComponents(page.get(), 3, 3, 3));
  EXPECT_FALSE(GetComponents(page.get(), -1, 3, 3));
  // Characters: a vertical gap of up to 5 pixels closes into one piece of b's own pixels.
  auto stroke = *New(5, 12);
  ASSERT_TRUE(stroke->SetPixel(2, 2, 1));
  // Rows 3 to 7 lie between the two pixels, a gap of exactly 5.
  ASSERT_TRUE(stroke->SetPixel(2, 8, 1));
  auto chars = GetComponents(stroke.get(), ComponentCharacters, 100, 100);
  ASSERT_TRUE(chars);
  ASSERT_EQ(chars->first->Size(), 1);
  // The pixels that bridge the gap serve to find the piece and are not part of it.
  EXPECT_EQ(chars->first->Values[0]->CountPixels(), 2);
  auto words = GetComponents(stroke.get(), ComponentWords, 100, 100);
  ASSERT_TRUE(words);
  EXPECT_GE(words->first->Size(), 1);
  auto white = *New(8, 8);
  auto none = GetComponents(white.get(), ComponentConn, 3, 3);
  ASSERT_TRUE(none);
  // A blank page gives empty lists, not an error.
  EXPECT_EQ(none->first->Size(), 0);
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::bitmap
