/*
 * Pins the behaviour of the small containers under the JBIG2 code: integer and float lists, a map
 * from a key to several integers, and a stack. An indexed getter returns either a value or an
 * error, and the exact message is compared, so rewording one breaks these tests.
 */
#include "doriziveze/internal/jbig2/basic/nums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "doriziveze/internal/jbig2/basic/hash.h"
#include "doriziveze/internal/jbig2/basic/stack.h"

namespace doriziveze::internal::jbig2::basic {
namespace {

TEST(IntSlice, GetAndCopy) {
  IntSlice s;
  for (int v : {4, 5, 6}) s.Add(v);
  EXPECT_EQ(*s.Get(2), 6);
  EXPECT_EQ(s.Get(3).error().message(), "[JBIG2]Process: IntSlice.Get Message: index: 3 out of range");
  EXPECT_EQ(s.Get(-1).error().message(), "[JBIG2]Process: IntSlice.Get Message: index: -1 out of range");
  IntSlice c = s.Copy();
  // Writing through the copy must leave the source at 4, so the two may not share storage.
  c.Values()[0] = 9;
  EXPECT_EQ(*s.Get(0), 4);
  EXPECT_EQ(c.Size(), 3);
}

TEST(NumSlice, RoundsAndTruncates) {
  NumSlice s = NewNumSlice();
  for (float v : {2.5f, -2.5f, 7.9f, 2.4f, -2.4f}) s.Add(v);
  s.AddInt(-3);
  std::vector<std::int64_t> rounded;
  for (int i = 0; i < s.Size(); ++i) rounded.push_back(*s.GetInt(i));
  // GetInt rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  EXPECT_EQ(rounded, (std::vector<std::int64_t>{3, -3, 8, 2, -2, -3}));
  // GetIntSlice drops the fraction instead, so 7.9 gives 7 here but 8 above.
  EXPECT_EQ(s.GetIntSlice(), (std::vector<std::int64_t>{2, -2, 7, 2, -2, -3}));
  EXPECT_EQ(s.GetInt(6).error().message(), "[JBIG2]Process: GetInt Message: index: '6' out of range");
  EXPECT_EQ(s.Get(-1).error().message(), "[JBIG2]Process: NumSlice.Get Message: index: '-1' out of range");
}

TEST(NumSlice, FloatsOutsideTheIntegerRangeSaturate) {
  NumSlice s;
  s.Add(std::numeric_limits<float>::quiet_NaN());
  s.Add(std::numeric_limits<float>::infinity());
  s.Add(-1e30f);
  EXPECT_EQ(*s.GetInt(0), 0);
  // A plain cast of such a float is undefined behaviour in C++, hence the clamp to the integer
  // limits and 0 for NaN.
  EXPECT_EQ(*s.GetInt(1), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(s.GetIntSlice(), (std::vector<std::int64_t>{0, std::numeric_limits<std::int64_t>::max(),
                                                        std::numeric_limits<std::int64_t>::min()}));
}

TEST(IntsMap, ListsByKey) {
  IntsMap m;
  m.Add(7, 1);
  m.Add(7, 2);
  // Get returns the first value added under the key, not the latest.
  EXPECT_EQ(m.Get(7), (std::pair<std::int64_t, bool>{1, true}));
  m.Delete(7);
  // Deleting a key that was never added does nothing.
  m.Delete(8);
  EXPECT_EQ(m.Get(7), (std::pair<std::int64_t, bool>{0, false}));
  EXPECT_FALSE(m.GetSlice(7).second);
  m.Add(9, 5);
  auto [list, found] = m.GetSlice(9);
  EXPECT_TRUE(found);
  EXPECT_EQ(list, std::vector<std::int64_t>{5});
}

TEST(Stack, TopIsLast) {
  Stack<int> s;
  s.Data.push_back(1);
  s.Data.push_back(2);
  s.Aux = std::make_shared<Stack<int>>();
  EXPECT_EQ(s.Data.back(), 2);
  EXPECT_TRUE(s.Aux->Data.empty());
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::basic
