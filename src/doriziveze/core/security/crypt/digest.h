// Message digests over OpenSSL 3 (MD5, SHA-256, SHA-384, SHA-512). A Hasher keeps its
// OpenSSL context so that the many rounds of Algorithm 2.B do not allocate one each time.
// Thread safety: a Hasher is used by one task at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "doriziveze/common/result.h"

namespace doriziveze::core::security::crypt {

enum class HashKind { kMd5, kSha256, kSha384, kSha512 };

class Hasher final {
 public:
  explicit Hasher(HashKind kind);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  std::size_t Size() const;
  // Starts a new digest, dropping whatever was written before.
  [[nodiscard]] common::Status Reset();
  [[nodiscard]] common::Status Write(std::string_view data);
  [[nodiscard]] common::Status Write(const std::uint8_t* data, std::size_t n);
  // Writes the digest (Size() bytes) to out and leaves the hasher to be Reset.
  [[nodiscard]] common::Status Finish(std::uint8_t* out);

 private:
  HashKind kind_;
  void* ctx_;  // EVP_MD_CTX
};

// The digest of data in one call.
[[nodiscard]] common::Result<std::string> Digest(HashKind kind, std::string_view data);

}  // namespace doriziveze::core::security::crypt
