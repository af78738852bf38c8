/*
 * Checks the store of CMap programs: its name list against the sorted list in the data directory,
 * look-ups that give a program or an error with the name in it, and the error for bytes that
 * cannot be read.
 */
#include "doriziveze/internal/cmap/bcmaps/bcmaps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace doriziveze::internal::cmap::bcmaps {
namespace {

std::string text(const common::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Store, HoldsExactlyTheListedNames) {
  std::ifstream in(VELMORANDI_SOURCE_DIR "/data/cmaps/names.txt");
  std::vector<std::string> want;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) want.push_back(line);
  }
  ASSERT_EQ(want.size(), 184u);
  // The file need not be in order, but AssetNames must be: the comparison below goes index by
  // index.
  std::sort(want.begin(), want.end());
  auto names = AssetNames();
  ASSERT_EQ(names.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(names[i], want[i]);
}

TEST(Store, AssetGivesTheProgramWithoutComments) {
  auto a = Asset("Adobe-Japan1-UCS2");
  ASSERT_TRUE(a) << a.error().message();
  std::string s = text(*a);
  EXPECT_NE(s.find("/CMapName /Adobe-Japan1-UCS2 def"), std::string::npos);
  EXPECT_NE(s.find("/CMapType 2 def"), std::string::npos);
  // This finds a comment at the start of any line but the first, which has no newline before it;
  // the front byte covers that one.
  EXPECT_EQ(s.find("\n%"), std::string::npos);
  EXPECT_NE(s.front(), '%');
}

TEST(Store, NamesOutsideTheStoreAreNotFound) {
  for (const char* name : {"Identity-H", "Identity-V", "Identity-UTF16-H", "adobe-japan1-ucs2", "Adobe-Japan2-0",
                           "Adobe\\Japan1-UCS2", "../Adobe-Japan1/Adobe-Japan1-UCS2", ""}) {
    EXPECT_FALSE(AssetExists(name)) << name;
    auto a = Asset(name);
    ASSERT_FALSE(a) << name;
    EXPECT_EQ(a.error().message(), std::string("Asset ") + name + " not found");
  }
  EXPECT_TRUE(AssetExists("UniJIS-UTF16-H"));
}

TEST(Store, EveryCallGivesItsOwnEqualBuffer) {
  auto a = Asset("90ms-RKSJ-H");
  auto b = Asset("90ms-RKSJ-H");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(a->data(), b->data());
}

TEST(Store, DamagedBytesFailWithTheName) {
  std::string junk = "\x1f\x8b\x08\x00junk";
  auto r = bindataRead(common::ByteView(junk), "X\"Y", 100);
  ASSERT_FALSE(r);
  // A match at position 0 makes this a prefix test. The quote inside the name must come back
  // escaped, and the cause after the colon is left open.
  EXPECT_EQ(r.error().message().rfind("read \"X\\\"Y\": ", 0), 0u) << r.error().message();
}

}  // namespace
}  // namespace doriziveze::internal::cmap::bcmaps
