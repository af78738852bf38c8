/*
 * Checks that a set of strings keeps one copy of a repeated member however it was added, and that
 * the list helpers work.
 */
#include "strutil/set.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace strutil {
namespace {

TEST(Set, IncludeTwiceKeepsOneMember) {
  Set s;
  s.Include("a");
  s.Include("a");
  s.IncludeList({"b", "a"});
  auto list = s.List();
  // The test promises nothing about List's order, so it sorts before comparing.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(s.Has("b"));
  EXPECT_FALSE(s.Has("c"));
}

TEST(Set, EmptySetListsNothing) { EXPECT_TRUE(Set().List().empty()); }

TEST(Set, ListHelpers) {
  EXPECT_EQ(ListToLower({"ABC", "ÄÖ", "x"}), (std::vector<std::string>{"abc", "äö", "x"}));
  std::vector<std::string> v{"1", "2", "3"};
  ReverseList(v);
  EXPECT_EQ(v, (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_TRUE(SetFromList({"q"}).Has("q"));
}

}  // namespace
}  // namespace strutil
