/*
 * Checks the point list and the classed view built on it, down to the exact error texts. Points
 * hold floats that are cut to integers on reading, and a ClassedPoints pairs a shared point list
 * with indexes into it. GroupByY sorts those indexes, so the tests also pin down the order it
 * leaves behind.
 */
#include "doriziveze/internal/jbig2/bitmap/points.h"

#include <gtest/gtest.h>

#include <limits>

namespace doriziveze::internal::jbig2::bitmap {
namespace {

TEST(Points, AccessAndAdd) {
  Points p;
  p.AddPoint(-2.9f, 2.9f);
  Points empty;
  ASSERT_TRUE(p.Add(&empty));
  EXPECT_EQ(p.Size(), 1);
  EXPECT_EQ(p.Add(nullptr).error().message(), "[JBIG2]Process: Points.Add Message: argument points not defined");
  // Conversion cuts toward zero, so -2.9 becomes -2, where rounding down would give -3. The stored
  // float keeps its fraction.
  EXPECT_EQ(*p.GetIntX(0), -2);
  EXPECT_EQ(*p.GetIntY(0), 2);
  EXPECT_EQ(p.GetIntX(1).error().message(), "[JBIG2]Process: Points.GetIntX Message: index: '1' out of range");
  EXPECT_EQ(p.GetIntY(-1).error().message(), "[JBIG2]Process: Points.GetIntY Message: index: '-1' out of range");
  EXPECT_EQ(p.GetGeometry(1).error().message(), "[JBIG2]Process: Points.Get Message: index: '1' out of range");
  EXPECT_EQ((*p.GetGeometry(0)).first, -2.9f);
  // Neither value fits an integer, and a plain cast would be undefined: NaN must read as 0 and
  // 1e30 as the largest value.
  p.AddPoint(std::numeric_limits<float>::quiet_NaN(), 1e30f);
  EXPECT_EQ(*p.GetIntX(1), 0);
  EXPECT_EQ(*p.GetIntY(1), std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(p.YSorter()(0, 1));
  // Adding a list to itself must append the original two points once, although the list grows
  // while it is the source. Index 2 is then the copy of point 0.
  ASSERT_TRUE(p.Add(&p));
  EXPECT_EQ(p.Size(), 4);
  EXPECT_EQ(*p.GetIntX(2), -2);
}

TEST(ClassedPoints, ConstructionAndGroups) {
  auto pts = std::make_shared<Points>();
  pts->AddPoint(5, 1.2f);
  pts->AddPoint(1, 1.9f);
  pts->AddPoint(3, 2.0f);
  // Class ids index the points, so with 3 points the valid ones are 0 to 2.
  basic::IntSlice bad(std::vector<std::int64_t>{0, 3});
  EXPECT_EQ(NewClassedPoints(pts, &bad).error().message(),
            "[JBIG2]Process: NewClassedPoints. Process: validateIntSlice Message: class id: '3' is not a valid index "
            "in the points of size: 3");
  EXPECT_EQ(NewClassedPoints(nullptr, &bad).error().message(),
            "[JBIG2]Process: NewClassedPoints Message: provided nil points");
  EXPECT_EQ(NewClassedPoints(pts, nullptr).error().message(),
            "[JBIG2]Process: NewClassedPoints Message: provided nil classes");

  basic::IntSlice all(std::vector<std::int64_t>{2, 0, 1});
  auto cp = *NewClassedPoints(pts, &all);
  // Y values 1.2 and 1.9 both cut to 1 and form the first group, while 2.0 starts the second.
  // Within a group the order is by X, so index 1 with X = 1 precedes index 0 with X = 5.
  auto groups = *cp.GroupByY();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].IntSlice.Values(), (std::vector<std::int64_t>{1, 0}));
  EXPECT_EQ(groups[1].IntSlice.Values(), (std::vector<std::int64_t>{2}));
  // Groups share the original point list and do not copy it.
  EXPECT_EQ(groups[0].Points, pts);
  EXPECT_EQ(cp.IntSlice.Values(), (std::vector<std::int64_t>{0, 1, 2}));  // left sorted by Y
  EXPECT_EQ(*cp.GetIntXByClass(0), 5);
  // A group copied out keeps its order test (it sorted by X last).
  std::vector<ClassedPoints> copies = groups;
  // Destroys the originals, so a comparison still bound to one of them would fail in the copy.
  groups.clear();
  EXPECT_TRUE(copies[0].Less(0, 1));
  EXPECT_EQ(cp.GetIntXByClass(3).error().message(),
            "[JBIG2]Process: ClassedPoints.GetIntYByClass Message: i: '3' is out of the range of the IntSlice");

  basic::IntSlice none;
  // An empty class list is accepted on construction and refused on grouping.
  auto ce = *NewClassedPoints(pts, &none);
  EXPECT_EQ(ce.GroupByY().error().message(), "[JBIG2]Process: ClassedPoints.GroupByY Message: No classes provided");
  // Truncation toward zero puts -0.5 and 0.7 in one strip.
  auto neg = std::make_shared<Points>();
  neg->AddPoint(0, -0.5f);
  neg->AddPoint(1, 0.7f);
  basic::IntSlice two(std::vector<std::int64_t>{0, 1});
  auto cn = *NewClassedPoints(neg, &two);
  EXPECT_EQ((*cn.GroupByY()).size(), 1u);
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::bitmap
