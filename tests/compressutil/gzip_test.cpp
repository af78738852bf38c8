#include "compressutil/gzip.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string gzipOf(const std::string& in) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, in.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string tarHeader() {
  std::string h(512, '\0');
  h.replace(0, 8, "file.txt");
  h.replace(257, 5, "ustar");
  return h + std::string(512, 'x');
}

class GzipFile : public ::testing::Test {
 protected:
  std::string write(const std::string& bytes) {
    path_ = ::testing::TempDir() + "gz_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".gz";
    std::ofstream(path_, std::ios::binary) << bytes;
    return path_;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(GzipFile, Kinds) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  const Case kCases[] = {
      {"plain", gzipOf("hello world"), "gz"},
      {"tar", gzipOf(tarHeader()), "tar.gz"},
      {"not gzip", "just some text, long enough", "not gzipped"},
      {"short member", gzipOf("a"), "gz"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto kind = compressutil::GzipOrGzipTar(write(c.bytes));
    ASSERT_TRUE(kind) << kind.error().message();
    EXPECT_EQ(*kind, c.want);
  }
  EXPECT_FALSE(compressutil::GzipOrGzipTar("/nonexistent/x.gz"));
  EXPECT_FALSE(compressutil::GzipOrGzipTar(write(gzipOf(""))));  // no data at all
}

TEST(DecompressGzipBytes, StreamsAndErrors) {
  std::string a = gzipOf("first "), b = gzipOf("second");
  struct Case {
    const char* name;
    std::string in;
    std::string want;                            // when ok
    const doriziveze::common::ErrorId* err;      // expected error identity, or null
  };
  const Case kCases[] = {
      {"one member", a, "first ", nullptr},
      {"two members read as one", a + b, "first second", nullptr},
      {"10 bytes of garbage after a member", a + "0123456789", "", &compressutil::kErrInvalidHeader},
      {"a short remainder", a + "01234", "", &compressutil::kErrUnexpectedEOF},
      {"truncated member", a.substr(0, a.size() - 4), "", &compressutil::kErrUnexpectedEOF},
      {"not gzip", "plain text, more than ten bytes", "", &compressutil::kErrInvalidHeader},
      {"empty", "", "", &compressutil::kErrEmpty},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = compressutil::DecompressGzipBytes(c.in, 1 << 20);
    if (c.err == nullptr) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->data, c.want);
      EXPECT_FALSE(got->truncated);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(doriziveze::common::Is(got.error(), *c.err)) << got.error().message();
    }
  }
  std::string corrupt = gzipOf(std::string(1000, 'q'));
  corrupt[corrupt.size() - 6] ^= 0x55;  // damage the trailer's checksum
  auto bad = compressutil::DecompressGzipBytes(corrupt, 1 << 20);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("corrupt data: ", 0), 0u) << bad.error().message();
}

TEST(DecompressGzipBytes, BombStopsAtTheLimit) {
  std::string bomb = gzipOf(std::string(50 << 20, '\0'));
  ASSERT_LT(bomb.size(), 100u * 1024);
  auto got = compressutil::DecompressGzipBytes(bomb, 1 << 20);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data.size(), 1u << 20);
  EXPECT_TRUE(got->truncated);
  // Exactly at the limit is not a cut.
  auto exact = compressutil::DecompressGzipBytes(gzipOf(std::string(4096, 'z')), 4096);
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->truncated);
}

TEST_F(GzipFile, WithLimitFromFile) {
  auto got = compressutil::DecompressGzipWithLimit(write(gzipOf("0123456789abcdef")), 10);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "0123456789");
}

}  // namespace
