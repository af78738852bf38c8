/*
 * Checks the helpers that derive display values from a File and those that filter and count a
 * Matches list, including their results on empty records.
 */
#include "cmd/file.h"

#include <gtest/gtest.h>

namespace cmd {
namespace {

TEST(FileTest, Accessors) {
  File f;
  EXPECT_EQ(f.BaseFileName(), "");
  EXPECT_EQ(f.ShortSHA256(), "");
  EXPECT_EQ(f.ScanDuration().count(), 0);
  EXPECT_TRUE(f.PathParts().empty());

  f.Path = "/home/bob/a.txt";
  f.SHA256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  f.ScanStartedAt = 1000;
  EXPECT_EQ(f.ScanDuration().count(), 0);  // never finished
  f.ScanFinishedAt = 2250;
  EXPECT_EQ(f.BaseFileName(), "a.txt");
  EXPECT_EQ(f.ShortSHA256(), "01234567");
  EXPECT_EQ(f.ScanDuration().count(), 1250);
  // The root is a part of its own, so this path has four.
  ASSERT_EQ(f.PathParts().size(), 4u);
  EXPECT_EQ(f.PathParts()[0].Path, "/");

  f.SHA256 = "abc";
  EXPECT_EQ(f.ShortSHA256(), "abc");
  // The difference here is 2^64 - 2, too large for int64_t, and the duration must come out as zero
  // instead of overflowing.
  f.ScanStartedAt = INT64_MIN + 1;
  f.ScanFinishedAt = INT64_MAX;
  EXPECT_EQ(f.ScanDuration().count(), 0);
}

TEST(MatchesTest, ByTypeAndCounts) {
  Matches empty;
  EXPECT_TRUE(empty.ByType("email").empty());
  EXPECT_TRUE(empty.TypesWithCounts().empty());

  Matches m = {{"/a", "email", "x@y.com"}, {"/a", "ssn", "123-45-6789"}, {"/a", "email", "z@y.com"}};
  Matches e = m.ByType("email");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].Text, "x@y.com");
  EXPECT_EQ(e[1].Text, "z@y.com");
  EXPECT_TRUE(m.ByType("passport").empty());
  auto counts = m.TypesWithCounts();
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts["email"], 2);
  EXPECT_EQ(counts["ssn"], 1);
}

}  // namespace
}  // namespace cmd
