// AES over OpenSSL 3: the raw block cipher (one 16-byte block at a time, for the ECB mode of
// the security handler) and CBC without padding (the crypt filters and Algorithm 2.B).
// Thread safety: an AesBlock is used by one task at a time; the CBC functions are stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "doriziveze/common/result.h"

namespace doriziveze::core::security::crypt {

inline constexpr std::size_t kAesBlockSize = 16;

class AesBlock final {
 public:
  // A key of 16, 24 or 32 bytes; anything else is refused.
  [[nodiscard]] static common::Result<AesBlock> New(std::string_view key);

  std::size_t BlockSize() const { return kAesBlockSize; }
  // REQUIRES: dst and src hold kAesBlockSize bytes each.
  [[nodiscard]] common::Status Encrypt(std::uint8_t* dst, const std::uint8_t* src) const;
  [[nodiscard]] common::Status Decrypt(std::uint8_t* dst, const std::uint8_t* src) const;

 private:
  struct Contexts;
  explicit AesBlock(std::shared_ptr<Contexts> c) : ctx_(std::move(c)) {}
  std::shared_ptr<Contexts> ctx_;
};

// CBC without padding. REQUIRES nothing of the sizes: a key of a wrong size, an IV that is not
// 16 bytes, or data that is not whole blocks gives an error. Works in place on n bytes at data.
[[nodiscard]] common::Status AesCbcDecrypt(std::string_view key, std::string_view iv,
                                           std::uint8_t* data, std::size_t n);
[[nodiscard]] common::Status AesCbcEncrypt(std::string_view key, std::string_view iv,
                                           std::uint8_t* data, std::size_t n);

// The cryptographic random source.
[[nodiscard]] common::Status RandomBytes(std::uint8_t* dst, std::size_t n);

}  // namespace doriziveze::core::security::crypt
