#include "ziputil/zip_enumerate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <zip.h>

#include "zip_fixture.h"

namespace ziputil {
namespace {

class ZipEnumerateTest : public ::testing::Test {
 protected:
  std::string path_ = ::testing::TempDir() + "/zipenum_" + std::to_string(::getpid()) + ".zip";
  void TearDown() override { std::remove(path_.c_str()); }
};

// Names whose bytes are not UTF-8 (older Windows tools, no UTF-8 flag) are read as CP437;
// UTF-8 names stay as stored. Every member keeps its index in the directory.
TEST_F(ZipEnumerateTest, ListsNonEmptyMembersWithDecodedNamesAndIndexes) {
  WriteZip(path_, {{"n.txt", "twelve bytes"},
                   {"d/", ""},
                   {"e.txt", ""},
                   {"d/._m.txt", "x"},
                   {"caf\xe9.txt", "abc"},
                   {"r\x82sum\x82.txt", "four"},
                   {"na\xc3\xafve.txt", "utf8"}});
  auto m = FileEnumerate(path_);
  ASSERT_TRUE(m) << m.error().message();
  MemberMap want = {{"n.txt", {12, 0}},
                    {"d/._m.txt", {1, 3}},
                    {"caf\xce\x98.txt", {3, 4}},  // CP437 0xE9 is Greek capital theta
                    {"r\xc3\xa9sum\xc3\xa9.txt", {4, 5}},
                    {"na\xc3\xafve.txt", {4, 6}}};
  EXPECT_EQ(*m, want);
}

TEST_F(ZipEnumerateTest, EncryptedMembersAreListed) {
  int err = 0;
  zip_t* za = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  const std::string data = "secret content";
  zip_int64_t idx = zip_file_add(za, "s.txt", zip_source_buffer(za, data.data(), data.size(), 0), 0);
  ASSERT_GE(idx, 0);
  if (zip_file_set_encryption(za, static_cast<zip_uint64_t>(idx), ZIP_EM_AES_256, "pw") != 0) {
    zip_discard(za);
    GTEST_SKIP() << "libzip built without AES";
  }
  ASSERT_EQ(zip_close(za), 0);
  auto m = FileEnumerate(path_);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->count("s.txt"), 1u);
}

TEST_F(ZipEnumerateTest, BadArchivesFail) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case kCases[] = {
      {"not a zip", "plain text, not an archive"},
      {"empty file", ""},
      {"truncated directory", std::string("PK\x05\x06\0\0\0\0\x05\0\x05\0", 12)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << c.content;
    }
    EXPECT_FALSE(FileEnumerate(path_));
  }
  EXPECT_FALSE(FileEnumerate(path_ + ".missing"));
}

}  // namespace
}  // namespace ziputil
