/*
 * Checks two seekable byte sources, one over memory and one over a file. The memory source is
 * pinned with literal values first, then serves as the model that the file source must follow step
 * by step.
 */
#include "doriziveze/common/byte_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace doriziveze::common {
namespace {

TEST(MemoryReadSeeker, ReadsSeeksAndEnds) {
  MemoryReadSeeker src(ToBytes("abcdef"));
  std::uint8_t buf[4];
  auto n = src.Read(buf, 4);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(*src.Seek(-1, Whence::End), 5);
  // One byte is left after position 5, so the read is short but succeeds; only the next one, with
  // nothing left, reports ErrEOF.
  EXPECT_EQ(*src.Read(buf, 4), 1u);
  auto end = src.Read(buf, 4);
  ASSERT_FALSE(end);
  EXPECT_TRUE(Is(end.error(), ErrEOF));
  EXPECT_FALSE(src.Seek(-10, Whence::Current));
  EXPECT_EQ(*src.Seek(0, Whence::Current), 6);  // a failed seek leaves the position
  // Seeking past the end is allowed; it is the read there that fails.
  EXPECT_EQ(*src.Seek(100, Whence::Start), 100);
  EXPECT_FALSE(src.Read(buf, 1));
}

TEST(FileReadSeeker, MissingFileIsAnError) {
  auto f = FileReadSeeker::Open("/nonexistent/file.pdf");
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().message().find("/nonexistent/file.pdf"), std::string::npos);
}

// The file source keeps its own position: every mix of seeks and reads must read what the
// memory source reads.
TEST(FileReadSeeker, AgreesWithMemoryAcrossSeeksAndReads) {
  std::string data;
  for (int i = 0; i < 10000; ++i) data += static_cast<char>('a' + i % 26);
  std::string path = ::testing::TempDir() + "file_read_seeker_test.bin";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    // Closing flushes the buffered bytes, so the source opened below sees the whole file.
    std::fclose(f);
  }
  auto file = FileReadSeeker::Open(path);
  ASSERT_TRUE(file);
  MemoryReadSeeker mem(ToBytes(data));
  struct Step {
    std::int64_t offset;
    Whence whence;
    std::size_t read;
  } steps[] = {{0, Whence::Current, 7},   {5, Whence::Start, 3},      {-2, Whence::Current, 4}, {0, Whence::Current, 4096},
               {-10, Whence::End, 100},   {0, Whence::Current, 1},    {9000, Whence::Start, 0}, {0, Whence::Current, 5000},
               {3, Whence::Start, 2},     {20000, Whence::Start, 1},  {-1, Whence::Start, 1},   {1, Whence::Current, 3}};
  // Each step starts where the last one ended: 7 bytes from 0, then 3 from 5 end at 8, and -2
  // gives 6. Seeking to -1 must fail and leave the position at 20000, so the read after it fails
  // too.
  for (const auto& s : steps) {
    auto a = (*file)->Seek(s.offset, s.whence);
    auto b = mem.Seek(s.offset, s.whence);
    ASSERT_EQ(a.ok(), b.ok()) << s.offset;
    if (a) EXPECT_EQ(*a, *b) << s.offset;
    // The extra byte keeps data() a valid pointer for the step that reads 0 bytes.
    std::vector<std::uint8_t> x(s.read + 1), y(s.read + 1);
    auto ra = (*file)->Read(x.data(), s.read);
    auto rb = mem.Read(y.data(), s.read);
    ASSERT_EQ(ra.ok(), rb.ok()) << s.offset;
    if (ra) {
      ASSERT_EQ(*ra, *rb) << s.offset;
      EXPECT_EQ(0, std::memcmp(x.data(), y.data(), *ra)) << s.offset;
    }
    EXPECT_EQ(*(*file)->Seek(0, Whence::Current), *mem.Seek(0, Whence::Current)) << s.offset;
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace doriziveze::common
