/*
 * Checks SHA-256 and CRC-32 against known values, and that data fed in pieces gives the same
 * result as data fed whole.
 */
#include "hashutil/hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SHAContents, KnownDigests) {
  struct Case {
    std::string in;
    const char* want;
  };
  static const Case kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(hashutil::SHAContents(c.in), c.want);
  }
}

TEST(SHA256Stream, PiecesGiveTheWholeDigest) {
  std::string big(1 << 20, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  hashutil::SHA256Stream s;
  // 4093 is no multiple of SHA-256's 64-byte block, so pieces end at varying places within a
  // block; the last piece is 768 bytes.
  for (size_t off = 0; off < big.size(); off += 4093) s.Update(std::string_view(big).substr(off, 4093));
  EXPECT_EQ(s.HexDigest(), hashutil::SHAContents(big));
}

TEST(CRC32, IEEEPolynomialAndContinuation) {
  EXPECT_EQ(hashutil::CRC32("123456789"), 0xCBF43926u);
  EXPECT_EQ(hashutil::CRC32(""), 0u);
  // The CRC of the first part is passed in as the start for the rest.
  EXPECT_EQ(hashutil::CRC32("56789", hashutil::CRC32("1234")), 0xCBF43926u);
}

}  // namespace
