#include "strutil/quote.h"

#include <gtest/gtest.h>

namespace strutil {
namespace {

TEST(Quote, GoStyle) {
  struct Case {
    const char* in;
    const char* want;
  };
  static const Case kCases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\n", "\"tab\\tnl\\n\""},
      {"\x01", "\"\\x01\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\\xff\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(Runes, InvalidBytesAreOneReplacementEach) {
  auto r = ToRunes("a\xff\xfe" "b\xe2\x82");
  EXPECT_EQ(r, (std::u32string{U'a', 0xFFFD, 0xFFFD, U'b', 0xFFFD, 0xFFFD}));
  EXPECT_EQ(ValidUtf8("x\xc3"), "x\xef\xbf\xbd");
  EXPECT_EQ(FromRunes(U"\u00e9z"), "\xc3\xa9z");
}

TEST(Lower, SimpleMapping) {
  EXPECT_EQ(ToLower("HeLLo ÉCOLE"), "hello école");
  EXPECT_EQ(ToLower("\xff" "A"), "\xef\xbf\xbd" "a");
}

}  // namespace
}  // namespace strutil
