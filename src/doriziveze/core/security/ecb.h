// The ECB mode over the AES block cipher, used only for the revision 6 /Perms value
// (one 16-byte block). A refused call changes nothing and reports nothing to its caller.
// Thread safety: one task at a time per instance.
#pragma once

#include <cstddef>
#include <cstdint>

#include "doriziveze/core/security/crypt/aes.h"

namespace doriziveze::core::security {

class ecbMode {
 public:
  std::size_t BlockSize() const { return blockSize_; }

 protected:
  explicit ecbMode(crypt::AesBlock b) : b_(std::move(b)), blockSize_(b_.BlockSize()) {}
  crypt::AesBlock b_;
  std::size_t blockSize_;
};

class ecbEncrypter final : public ecbMode {
 public:
  explicit ecbEncrypter(crypt::AesBlock b) : ecbMode(std::move(b)) {}
  void CryptBlocks(std::uint8_t* dst, std::size_t dstLen, const std::uint8_t* src,
                   std::size_t srcLen) const;
};

class ecbDecrypter final : public ecbMode {
 public:
  explicit ecbDecrypter(crypt::AesBlock b) : ecbMode(std::move(b)) {}
  void CryptBlocks(std::uint8_t* dst, std::size_t dstLen, const std::uint8_t* src,
                   std::size_t srcLen) const;
};

inline ecbEncrypter newECBEncrypter(crypt::AesBlock b) { return ecbEncrypter(std::move(b)); }
inline ecbDecrypter newECBDecrypter(crypt::AesBlock b) { return ecbDecrypter(std::move(b)); }

}  // namespace doriziveze::core::security
