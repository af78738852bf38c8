/*
 * Checks lookup of static files by relative path and the listing of a single folder level. Exact
 * names and two exact sizes are pinned, so changing those files means changing the tables here.
 */
#include "templates/static_files.h"

#include <gtest/gtest.h>

namespace templates {
namespace {

TEST(StaticFilesTest, FilesAreFoundByNameWithTheirBytes) {
  struct Case {
    const char* name;
    bool found;
    size_t size;  // checked when found and not 0
  };
  static const Case kCases[] = {
      {"js/htmx.min.js", true, 47755},
      {"js/d35cf4-tailwind.js", true, 367793},
      {"style.css", true, 0},
      {"favicon.svg", true, 0},
      {"logo/Velmorandilogo.svg", true, 0},
      {"js", false, 0},
      {"../template.cpp", false, 0},
      {"/js/htmx.min.js", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const StaticFile* f = FindStaticFile(c.name);
    ASSERT_EQ(f != nullptr, c.found);
    if (f && c.size) {
      EXPECT_EQ(f->bytes.size(), c.size);
    }
  }
  // Needs no null check: the loop's ASSERT has already ended the test if favicon.svg was not
  // found.
  EXPECT_EQ(FindStaticFile("favicon.svg")->bytes.substr(0, 4), "<svg");
}

TEST(StaticFilesTest, FoldersListTheirEntries) {
  EXPECT_EQ(ListStaticFolder(""),
            (std::vector<std::string>{"css/", "favicon.svg", "js/", "logo/", "spinners/", "style.css"}));
  EXPECT_EQ(ListStaticFolder("js"),
            (std::vector<std::string>{"d35cf4-tailwind.js", "htmx.min.js", "page-key.js", "side-panel.js",
                                      "timestamp-to-local.js"}));
  EXPECT_TRUE(ListStaticFolder("nope").empty());
  // "j" begins "js" but is no folder, so matching on a bare prefix would fail here.
  EXPECT_TRUE(ListStaticFolder("j").empty());
}

}  // namespace
}  // namespace templates
