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

TEST(Utf16, BothByteOrdersPairsAndBrokenUnits) {
  const std::string kFffd = "\xef\xbf\xbd";
  struct Case {
    const char* name;
    std::string le;  // little-endian units; the big-endian form is derived by swapping pairs
    std::string want;
  };
  const Case kCases[] = {
      {"ascii", std::string("a\0b\0", 4), "ab"},
      {"two-byte and three-byte runes", std::string("\xe9\0\xac\x20", 4), "\xc3\xa9\xe2\x82\xac"},
      {"surrogate pair", std::string("\x3d\xd8\x00\xde", 4), "\xf0\x9f\x98\x80"},
      {"lone high surrogate then a letter", std::string("\x3d\xd8x\0", 4), kFffd + "x"},
      {"lone low surrogate", std::string("\x00\xdez\0", 4), kFffd + "z"},
      {"high surrogate at the end", std::string("z\0\x3d\xd8", 4), "z" + kFffd},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.le, false), c.want);
    std::string be = c.le;
    for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    EXPECT_EQ(Utf16ToUtf8(be, true), c.want);
  }
  EXPECT_EQ(Utf16ToUtf8(std::string("a\0b", 3), false), "a" + kFffd);  // odd last byte
}

TEST(Lower, SimpleMapping) {
  EXPECT_EQ(ToLower("HeLLo ÉCOLE"), "hello école");
  EXPECT_EQ(ToLower("\xff" "A"), "\xef\xbf\xbd" "a");
}

}  // namespace
}  // namespace strutil
