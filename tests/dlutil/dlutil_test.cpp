/*
 * Loads a shared library by name and looks up one symbol in it, then checks either the resolved
 * function or the failure text. It needs libz.so.1 where the loader can find it.
 */
#include "dlutil/dlutil.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

TEST(Library, ResolvesOrNamesWhatIsMissing) {
  struct Case {
    const char* soname;
    const char* symbol;
    bool found;
    const char* failure;
  };
  const Case kCases[] = {
      {"libz.so.1", "zlibVersion", true, ""},
      {"libz.so.1", "noSuchFunction", false, "libz.so.1 lacks noSuchFunction"},
      {"libnot-there.so.9", "zlibVersion", false, "cannot load libnot-there.so.9: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.soname) + " " + c.symbol);
    dlutil::Library lib(c.soname);
    decltype(&zlibVersion) fn = nullptr;
    lib.Resolve(fn, c.symbol);
    EXPECT_EQ(fn != nullptr, c.found);
    if (c.found) {
      EXPECT_EQ(lib.Failure(), "");
      EXPECT_STREQ(fn(), zlibVersion());
    } else {
      // rfind from position 0 is a prefix test, so whatever follows the colon is not compared.
      EXPECT_EQ(lib.Failure().rfind(c.failure, 0), 0u) << lib.Failure();
    }
  }
}

}  // namespace
