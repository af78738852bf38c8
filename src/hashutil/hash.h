// SHA-256 (whole buffers and streamed input) and CRC-32 with the IEEE polynomial.
// Thread safety: free functions are reentrant; a SHA256Stream belongs to one caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "doriziveze/common/result.h"

namespace hashutil {

// The SHA-256 of `b` as 64 lower-case hexadecimal digits.
std::string SHAContents(std::string_view b);

// Incremental SHA-256 for input that arrives in pieces, so a large file is hashed with
// bounded memory.
class SHA256Stream {
 public:
  SHA256Stream();
  ~SHA256Stream();
  SHA256Stream(const SHA256Stream&) = delete;
  SHA256Stream& operator=(const SHA256Stream&) = delete;

  void Update(std::string_view piece);
  // The digest of everything given so far, as lower-case hexadecimal; ends the stream.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// CRC-32 (IEEE 802.3 polynomial, as zip and gzip use it), continuing from `crc`.
uint32_t CRC32(std::string_view b, uint32_t crc = 0);

}  // namespace hashutil
