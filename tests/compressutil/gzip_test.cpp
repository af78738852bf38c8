/*
 * Packs small inputs with zlib in memory and checks how compressutil tells plain gzip from a
 * gzipped tar, unpacks under a size limit and reports broken data. The same kinds of input go in
 * three ways: as bytes, as a path and as an open descriptor that may be partly read. Failures are
 * compared by error identity, apart from the checksum case, which looks at the message. The
 * file-based tests share a fixture that writes one temporary file per test and removes it
 * afterwards.
 */
#include "compressutil/gzip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Returns one complete gzip member. Joining two results gives a valid file of two members, which
// several rows rely on.
std::string gzipOf(const std::string& in) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
  // EXPECT is used because ASSERT needs a function that returns void.
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound is the worst case for this input, so one deflate call with Z_FINISH is enough and
  // must return Z_STREAM_END.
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

// A 512-byte tar header with "ustar" at offset 257, then one block of content. The checksum field
// stays zero, so the tar rows pass only while the kind is told without verifying it.
std::string tarHeader() {
  std::string h(512, '\0');
  h.replace(0, 8, "file.txt");
  h.replace(257, 5, "ustar");
  return h + std::string(512, 'x');
}

class GzipFile : public ::testing::Test {
 protected:
  std::string write(const std::string& bytes) {
    // The process id and test name keep parallel runs apart. A second write in the same test
    // reuses the path and replaces the file.
    path_ = ::testing::TempDir() + "gz_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".gz";
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the path is returned.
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
  // The one-byte content of "short member" ends long before offset 257, where a tar would show its
  // mark, and must still count as plain gzip.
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
  // A gzip header takes 10 bytes, which decides what a remainder is: ten wrong bytes are an
  // invalid header, five are an unexpected end. Cutting 4 bytes off a member removes the length
  // from its 8-byte trailer, which is also an unexpected end.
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
  // The trailer is a 4-byte checksum followed by a 4-byte length, so the sixth byte from the end
  // lies in the checksum.
  corrupt[corrupt.size() - 6] ^= 0x55;  // damage the trailer's checksum
  auto bad = compressutil::DecompressGzipBytes(corrupt, 1 << 20);
  ASSERT_FALSE(bad);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(bad.error().message().rfind("corrupt data: ", 0), 0u) << bad.error().message();
}

TEST(DecompressGzipBytes, BombStopsAtTheLimit) {
  // 50 MiB of zeros pack into less than 100 KiB. With a limit of 1 MiB the call must succeed with
  // exactly 1048576 bytes and the truncated flag.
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

// Bytes that do not compress, so a cut in the compressed file is a cut in the content.
std::string noise(size_t n) {
  // A linear congruential generator with a fixed start, so each run gets the same bytes. The
  // unsigned product wraps by definition, and the top byte is taken because the low bits repeat
  // after short periods.
  std::string out(n, '\0');
  uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// One pass over an open descriptor tells the kind and gives the content, whatever part of the
// file the caller read before, and a file longer than the input bound is a truncated content.
TEST_F(GzipFile, ReadFromADescriptorInOnePass) {
  using doriziveze::common::ErrorId;
  // Larger than any file here; the loop cuts it down to the file's size.
  constexpr size_t kAll = ~size_t{0};
  const std::string a = gzipOf("first "), b = gzipOf("second");
  const std::string raw = noise(200000);
  const std::string packed = gzipOf(raw);
  // Proves that the noise did not shrink; the half-file check at the end depends on that.
  ASSERT_GT(packed.size(), raw.size());
  struct Case {
    const char* name;
    std::string bytes;
    size_t head;      // bytes the caller read before
    size_t maxInput;  // compressed bytes taken at most
    size_t limit;     // content bytes given at most
    std::string kind;
    std::string data;    // kind gz: the content
    bool truncated;
    const ErrorId* status;  // kind gz: the failure that ended the content early
    const ErrorId* fails;   // the kind cannot be told
  };
  // With a limit of 3, "first " comes back as "fir" and the kind is still found. An input bound
  // equal to the file's size is no cut. The tar row expects its kind but no content.
  const Case kCases[] = {
      {"head holds all", a, kAll, 1 << 20, 1 << 20, "gz", "first ", false, nullptr, nullptr},
      {"head holds part of the header", a, 3, 1 << 20, 1 << 20, "gz", "first ", false, nullptr, nullptr},
      {"nothing read before", a, 0, 1 << 20, 1 << 20, "gz", "first ", false, nullptr, nullptr},
      {"two members, head ends in the second", a + b, a.size() + 4, 1 << 20, 1 << 20, "gz", "first second",
       false, nullptr, nullptr},
      {"tar", gzipOf(tarHeader()), 5, 1 << 20, 1 << 20, "tar.gz", "", false, nullptr, nullptr},
      {"not gzip", "just some text, long enough", kAll, 1 << 20, 1 << 20, "not gzipped", "", false, nullptr,
       nullptr},
      {"no data at all", gzipOf(""), kAll, 1 << 20, 1 << 20, "", "", false, nullptr, &compressutil::kErrEmpty},
      {"garbage after a member", a + "0123456789", kAll, 1 << 20, 1 << 20, "gz", "", false,
       &compressutil::kErrInvalidHeader, nullptr},
      {"damaged: the member ends early", a.substr(0, a.size() - 4), 2, 1 << 20, 1 << 20, "gz", "", false,
       &compressutil::kErrUnexpectedEOF, nullptr},
      {"content over the limit", gzipOf(std::string(4096, 'z')), 10, 1 << 20, 100, "gz", std::string(100, 'z'),
       true, nullptr, nullptr},
      {"limit under the tar probe", a, 10, 1 << 20, 3, "gz", "fir", true, nullptr, nullptr},
      {"file exactly at the input bound", packed, 1000, packed.size(), 1 << 20, "gz", raw, false, nullptr,
       nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int fd = ::open(write(c.bytes).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string head(std::min(c.head, c.bytes.size()), '\0');
    // This read moves the descriptor past the head, so ReadGzipDescriptor has to join the head it
    // is given to what follows at the current offset.
    ASSERT_EQ(::read(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    auto got = compressutil::ReadGzipDescriptor(fd, head, c.maxInput, c.limit);
    ::close(fd);
    if (c.fails != nullptr) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(doriziveze::common::Is(got.error(), *c.fails)) << got.error().message();
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->kind, c.kind);
    // Failures come at two levels: above, the whole result fails because the kind is unknown; here
    // the kind is known and only the status carries the error. The content is not checked then.
    if (c.status != nullptr) {
      ASSERT_FALSE(got->status);
      EXPECT_TRUE(doriziveze::common::Is(got->status.error(), *c.status)) << got->status.error().message();
      continue;
    }
    ASSERT_TRUE(got->status) << got->status.error().message();
    EXPECT_EQ(got->content.data, c.data);
    EXPECT_EQ(got->content.truncated, c.truncated);
  }

  // Half the file read: what those bytes hold, called truncated, not an unexpected end.
  const int fd = ::open(write(packed).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto half = compressutil::ReadGzipDescriptor(fd, "", packed.size() / 2, 1 << 20);
  // The offset shows how much was really taken from the file, so reading ahead beyond the bound
  // would fail here.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(packed.size() / 2));  // nothing past the bound
  ::close(fd);
  ASSERT_TRUE(half) << half.error().message();
  ASSERT_TRUE(half->status) << half->status.error().message();
  EXPECT_TRUE(half->content.truncated);
  // Half the packed noise should hold about 100000 of the 200000 bytes. Asking for a third leaves
  // room for data the decoder cannot give out yet.
  EXPECT_GT(half->content.data.size(), raw.size() / 3);
  EXPECT_EQ(raw.compare(0, half->content.data.size(), half->content.data), 0);
}

}  // namespace
