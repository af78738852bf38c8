/*
 * Compares the path helpers' results with expected strings, mostly from tables that mix slash and
 * backslash paths; the paths are not created first.
 */
#include "fileutil/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fileutil {
namespace {

TEST(PathTest, ExtensionIsLowerCasedFromLastDotOfLastElement) {
  struct Case {
    const char* path;
    const char* want;
  };
  // A leading dot counts, so .bashrc is all extension, while a dot before the last slash or
  // backslash does not. A lone final dot is kept as the extension.
  static const Case kCases[] = {
      {"b.tar.gz", ".gz"}, {"/x/.bashrc", ".bashrc"}, {"x/B.PDF", ".pdf"}, {"noext", ""},
      {"dir.d/file", ""},  {"dir.d\\file", ""},       {"a.", "."},        {"", ""},
      {"c.ZIP::n.TXT", ".txt"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LowerExt(c.path), c.want);
  }
}

TEST(PathTest, CleanAndAbs) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A .. above the root is dropped, but a relative path keeps it: in a/../.. the first cancels a
  // and the second remains.
  static const Case kCases[] = {
      {"", "."}, {"/", "/"}, {"/a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"}, {"/../x", "/x"},
      {"a/../..", ".."}, {"./a", "a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Clean(c.in), c.want);
  }
  // The expected result depends on where the test runs, so the current folder is asked for.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  auto abs = AbsPath("x/../y.txt");
  ASSERT_TRUE(abs);
  EXPECT_EQ(*abs, std::string(cwd) + "/y.txt");
  EXPECT_EQ(*AbsPath("/tmp//q/"), "/tmp/q");
}

TEST(PathTest, BaseDropsTrailingSeparators) {
  EXPECT_EQ(Base("/a/b.txt"), "b.txt");
  EXPECT_EQ(Base("/a/b/"), "b");
  EXPECT_EQ(Base("/"), "/");
  EXPECT_EQ(Base("x"), "x");
}

std::string Dump(const std::vector<PathPart>& parts) {
  std::string out;
  for (const PathPart& p : parts) out += "[" + p.Name + "|" + p.Path + "]";
  return out;
}

TEST(PathTest, SplitPathGivesPrefixesAsWritten) {
  struct Case {
    const char* path;
    const char* want;
  };
  // Path keeps the separators as written: /a//b/ gives b the prefix /a//b, with the doubled slash
  // kept and the trailing one gone.
  static const Case kCases[] = {
      {"/home/bob/a.txt", "[/|/][home|/home][bob|/home/bob][a.txt|/home/bob/a.txt]"},
      {"/a//b/", "[/|/][a|/a][b|/a//b]"},
      {"C:\\Users\\bob\\a.txt", "[C:|C:][Users|C:\\Users][bob|C:\\Users\\bob][a.txt|C:\\Users\\bob\\a.txt]"},
      {"rel/x", "[rel|rel][x|rel/x]"},
      {"", ""},
      {"/", "[/|/]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Dump(SplitPath(c.path)), c.want);
  }
}

}  // namespace
}  // namespace fileutil
