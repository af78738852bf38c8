#include "doriziveze/common/byte_source.h"

#include <gtest/gtest.h>

namespace doriziveze::common {
namespace {

TEST(MemoryReadSeeker, ReadsSeeksAndEnds) {
  MemoryReadSeeker src(ToBytes("abcdef"));
  std::uint8_t buf[4];
  auto n = src.Read(buf, 4);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(*src.Seek(-1, Whence::End), 5);
  EXPECT_EQ(*src.Read(buf, 4), 1u);
  auto end = src.Read(buf, 4);
  ASSERT_FALSE(end);
  EXPECT_TRUE(Is(end.error(), ErrEOF));
  EXPECT_FALSE(src.Seek(-10, Whence::Current));
  EXPECT_EQ(*src.Seek(0, Whence::Current), 6);  // a failed seek leaves the position
  EXPECT_EQ(*src.Seek(100, Whence::Start), 100);
  EXPECT_FALSE(src.Read(buf, 1));
}

TEST(FileReadSeeker, MissingFileIsAnError) {
  auto f = FileReadSeeker::Open("/nonexistent/file.pdf");
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().message().find("/nonexistent/file.pdf"), std::string::npos);
}

}  // namespace
}  // namespace doriziveze::common
