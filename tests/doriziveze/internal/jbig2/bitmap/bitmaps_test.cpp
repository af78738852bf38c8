/*
 * Checks the operations on lists of bitmaps: choosing by size, grouping by height and picking by
 * index. The lists are built from blank bitmaps, since nothing but their sizes and boxes matters
 * here. Distinct widths serve as labels that show which bitmaps came through and in what order.
 */
#include "doriziveze/internal/jbig2/bitmap/bitmaps.h"

#include <gtest/gtest.h>

#include <string>

namespace doriziveze::internal::jbig2::bitmap {
namespace {

// With boxes set, Boxes runs parallel to Values, and box i spans bitmap i.
BitmapsPtr sized(const std::vector<std::pair<std::int64_t, std::int64_t>>& wh, bool boxes) {
  auto b = std::make_shared<Bitmaps>();
  for (auto [w, h] : wh) {
    b->AddBitmap(*New(w, h));
    if (boxes) b->AddBox(std::make_shared<Box>(Box{0, 0, w, h}));
  }
  return b;
}

TEST(BitmapLists, SelectionSortingAndGrouping) {
  auto b = sized({{3, 3}, {5, 1}, {2, 3}, {4, 2}}, true);
  struct Case {
    int filter, relation;
    std::vector<std::int64_t> widths;  // empty: the list itself
  };
  // Sizes are compared with 3 x 3. For example 2 x 3 passes "either equal" by its height but fails
  // "both equal".
  const Case cases[] = {
      {LocSelectIfBoth, SizeSelectIfLTE, {3, 2}},
      {LocSelectIfEither, SizeSelectIfEQ, {3, 2}},
      {LocSelectIfBoth, SizeSelectIfEQ, {3}},
      {LocSelectWidth, SizeSelectIfGT, {5, 4}},
      {LocSelectHeight, SizeSelectIfLTE, {}},
  };
  for (const auto& c : cases) {
    auto r = Bitmaps::SelectBySize(b, 3, c.widths.empty() ? 3 : 3, c.filter, c.relation);
    ASSERT_TRUE(r);
    if (c.widths.empty()) {
      // When all bitmaps qualify, the same list object is returned, not a copy.
      EXPECT_EQ(*r, b);
      continue;
    }
    std::vector<std::int64_t> got;
    for (const auto& m : (*r)->Values) got.push_back(m->Width);
    EXPECT_EQ(got, c.widths);
    EXPECT_EQ((*r)->Boxes.size(), got.size());
  }
  EXPECT_FALSE(Bitmaps::SelectBySize(b, 3, 3, 3, 1));
  EXPECT_FALSE(Bitmaps::SelectBySize(b, 3, 3, LocSelectIfBoth, 6));
  EXPECT_FALSE(b->GetBitmap(-1));
  EXPECT_FALSE(b->GetBitmap(4));

  auto g = sized({{1, 3}, {2, 1}, {3, 3}, {4, 2}}, true);
  auto groups = g->GroupByHeight();
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->Values.size(), 3u);
  EXPECT_EQ(groups->Values[2]->Size(), 2);
  // Stable: equal heights keep their order, and boxes travel with their bitmaps.
  EXPECT_EQ(groups->Values[2]->Values[0]->Width, 1);
  // GroupByHeight reorders g itself, to widths 2, 4, 1, 3.
  EXPECT_EQ(g->Boxes[3]->MaxX, 3);
  EXPECT_FALSE(std::make_shared<Bitmaps>()->GroupByHeight());
  auto picked = g->SelectByIndexes({2, 0, 2});
  ASSERT_TRUE(picked);
  // A repeated index yields the bitmap again.
  EXPECT_EQ((*picked)->Size(), 3);
  EXPECT_TRUE((*picked)->Boxes.empty());
  EXPECT_FALSE(g->SelectByIndexes({7}));
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::bitmap
