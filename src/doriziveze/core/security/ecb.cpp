/*
 * Applies an AES block cipher to each block of a buffer independently, for encryption or
 * decryption. Both CryptBlocks methods pass their direction to one shared helper, which checks the
 * lengths before it touches the output.
 */
#include "doriziveze/core/security/ecb.h"

#include "doriziveze/common/logger.h"

namespace doriziveze::core::security {
namespace {

enum class Way { kEncrypt, kDecrypt };

// Sources the standard always passes as one block; anything else is refused untouched.
void cryptBlocks(const crypt::AesBlock& b, std::size_t bs, Way way, std::uint8_t* dst,
                 std::size_t dstLen, const std::uint8_t* src, std::size_t srcLen) {
  const char* what = way == Way::kEncrypt ? "encrypt" : "decrypt";
  // With 16-byte blocks, 20 bytes leave a remainder of 4 and are refused; 0 bytes pass and do
  // nothing.
  if (srcLen % bs != 0) {
    common::Log.Error("ERROR: ECB {}: input not full blocks", what);
    return;
  }
  if (dstLen < srcLen) {
    common::Log.Error("ERROR: ECB {}: output smaller than input", what);
    return;
  }
  for (std::size_t off = 0; off < srcLen; off += bs) {
    // Input and output advance together, and no block depends on the one before it.
    auto s = way == Way::kEncrypt ? b.Encrypt(dst + off, src + off) : b.Decrypt(dst + off, src + off);
    if (!s) return;
  }
}

}  // namespace

void ecbEncrypter::CryptBlocks(std::uint8_t* dst, std::size_t dstLen, const std::uint8_t* src,
                               std::size_t srcLen) const {
  cryptBlocks(b_, blockSize_, Way::kEncrypt, dst, dstLen, src, srcLen);
}

void ecbDecrypter::CryptBlocks(std::uint8_t* dst, std::size_t dstLen, const std::uint8_t* src,
                               std::size_t srcLen) const {
  cryptBlocks(b_, blockSize_, Way::kDecrypt, dst, dstLen, src, srcLen);
}

}  // namespace doriziveze::core::security
