#include "fileutil/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fileutil {
namespace {

namespace fs = std::filesystem;

// Links are followed to what they name; everything that is no regular file is refused by name.
TEST(RegularFileTest, OnlyRegularFilesPassWithTheirSize) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("regular_file_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "five.txt") << "12345";
  fs::create_symlink(dir / "five.txt", dir / "link");
  fs::create_symlink(dir / "folder", dir / "folder-link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string wantError;  // empty: passes with size 5
  };
  const Case kCases[] = {
      {(dir / "five.txt").string(), ""},
      {(dir / "link").string(), ""},
      {(dir / "pipe").string(), "not a regular file: " + (dir / "pipe").string()},
      {"/dev/zero", "not a regular file: /dev/zero"},
      {(dir / "folder").string(), "not a regular file: " + (dir / "folder").string()},
      {(dir / "folder-link").string(), "not a regular file: " + (dir / "folder-link").string()},
      {(dir / "gone").string(), "stat " + (dir / "gone").string() + ": No such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    auto r = CheckRegularFile(c.path);
    if (c.wantError.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, 5u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.wantError);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fileutil
