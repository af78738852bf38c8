// Every call into OpenSSL of the crypt package; errors become engine errors with the text of
// OpenSSL's first queued error, and the queue is cleared so no stale entry leaks to another call.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>
#include <string>

#include "doriziveze/core/security/crypt/aes.h"
#include "doriziveze/core/security/crypt/digest.h"

namespace doriziveze::core::security::crypt {
namespace {

common::Error SslError(const char* what) {
  // ERR_get_error takes the oldest queued entry and returns 0 for an empty queue, in which case
  // the message is just what.
  unsigned long code = ERR_get_error();
  std::string text(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return common::Error(text);
}

// A null result stands for an unsupported key length; callers must test for it and answer with
// KeySizeError.
const EVP_CIPHER* EcbCipher(std::size_t keyLen) {
  switch (keyLen) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    case 32: return EVP_aes_256_ecb();
    default: return nullptr;
  }
}

const EVP_CIPHER* CbcCipher(std::size_t keyLen) {
  switch (keyLen) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
  }
}

common::Error KeySizeError(std::size_t n) {
  return common::Error("aes: invalid key size " + std::to_string(n));
}

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// One unpadded pass of a cipher over n bytes, in place.
common::Status RunCipher(EVP_CIPHER_CTX* ctx, std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  // EVP_CipherUpdate takes an int length; the data of one PDF stream may exceed it.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  // The context carries the CBC chain from one part to the next, so splitting does not change the
  // result. A part of 2^30 bytes is a multiple of 16, which keeps each part on a block boundary.
  // With n of 0 nothing runs and the call succeeds.
  while (done < n) {
    std::size_t part = n - done < kChunk ? n - done : kChunk;
    int outl = 0;
    // With padding off and whole blocks, each update returns as many bytes as it was given, so no
    // final call is needed. A different count is treated as a failure; parts already processed
    // stay changed in data.
    if (EVP_CipherUpdate(ctx, data + done, &outl, data + done, static_cast<int>(part)) != 1 ||
        static_cast<std::size_t>(outl) != part) {
      return SslError("aes: cipher update failed");
    }
    done += part;
  }
  return {};
}

common::Status Cbc(std::string_view key, std::string_view iv, std::uint8_t* data, std::size_t n,
                   int enc) {
  const EVP_CIPHER* cipher = CbcCipher(key.size());
  if (cipher == nullptr) return KeySizeError(key.size());
  // OpenSSL receives only a pointer to the IV and reads 16 bytes from it, so the size has to be
  // checked here.
  if (iv.size() != kAesBlockSize) return common::Error("aes: IV length must equal block size");
  if (n % kAesBlockSize != 0) return common::Error("aes: input not full blocks");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return SslError("aes: out of memory");
  // Padding is switched off because the callers add and strip it themselves; otherwise OpenSSL
  // would hold back the last block on decryption and RunCipher would report a short update.
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr,
                        reinterpret_cast<const unsigned char*>(key.data()),
                        reinterpret_cast<const unsigned char*>(iv.data()), enc) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return SslError("aes: cipher setup failed");
  }
  return RunCipher(ctx.get(), data, n);
}

const EVP_MD* Md(HashKind kind) {
  switch (kind) {
    case HashKind::kMd5: return EVP_md5();
    case HashKind::kSha256: return EVP_sha256();
    case HashKind::kSha384: return EVP_sha384();
    case HashKind::kSha512: return EVP_sha512();
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of the
  // four.
  return EVP_sha256();
}

}  // namespace

// A context is set up for one direction, so encryption and decryption each keep their own, and the
// key schedule is computed once in New rather than for every block.
struct AesBlock::Contexts {
  CipherCtx enc;
  CipherCtx dec;
};

common::Result<AesBlock> AesBlock::New(std::string_view key) {
  const EVP_CIPHER* cipher = EcbCipher(key.size());
  if (cipher == nullptr) return KeySizeError(key.size());
  auto c = std::make_shared<Contexts>();
  c->enc.reset(EVP_CIPHER_CTX_new());
  c->dec.reset(EVP_CIPHER_CTX_new());
  // Both contexts are tested together; when one allocation fails, c releases the other on return.
  if (!c->enc || !c->dec) return SslError("aes: out of memory");
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_CipherInit_ex(c->enc.get(), cipher, nullptr, k, nullptr, 1) != 1 ||
      EVP_CipherInit_ex(c->dec.get(), cipher, nullptr, k, nullptr, 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(c->enc.get(), 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(c->dec.get(), 0) != 1) {
    return SslError("aes: cipher setup failed");
  }
  return AesBlock(std::move(c));
}

namespace {

// Handles exactly 16 bytes, so src and dst must each have that many. ECB keeps no chain between
// blocks, which lets the same context be used again without a new setup.
common::Status oneBlock(EVP_CIPHER_CTX* ctx, std::uint8_t* dst, const std::uint8_t* src) {
  int outl = 0;
  if (EVP_CipherUpdate(ctx, dst, &outl, src, static_cast<int>(kAesBlockSize)) != 1 ||
      outl != static_cast<int>(kAesBlockSize)) {
    return SslError("aes: block cipher failed");
  }
  return {};
}

}  // namespace

// The method is const, yet the update works through the shared context, so concurrent calls on it
// must be avoided.
common::Status AesBlock::Encrypt(std::uint8_t* dst, const std::uint8_t* src) const {
  return oneBlock(ctx_->enc.get(), dst, src);
}

common::Status AesBlock::Decrypt(std::uint8_t* dst, const std::uint8_t* src) const {
  return oneBlock(ctx_->dec.get(), dst, src);
}

common::Status AesCbcDecrypt(std::string_view key, std::string_view iv, std::uint8_t* data,
                             std::size_t n) {
  return Cbc(key, iv, data, n, 0);
}

common::Status AesCbcEncrypt(std::string_view key, std::string_view iv, std::uint8_t* data,
                             std::size_t n) {
  return Cbc(key, iv, data, n, 1);
}

common::Status RandomBytes(std::uint8_t* dst, std::size_t n) {
  while (n > 0) {
    // RAND_bytes takes an int count, so large requests go in parts of at most 1048576 bytes.
    // 2500000 bytes become two full parts and one of 402848.
    int part = n > 1 << 20 ? 1 << 20 : static_cast<int>(n);
    if (RAND_bytes(dst, part) != 1) return SslError("random source failed");
    dst += part;
    n -= static_cast<std::size_t>(part);
  }
  return {};
}

// A constructor cannot return a Status, so a failed allocation leaves ctx_ null and Reset reports
// it. Reset must therefore succeed before the first Write or Finish.
Hasher::Hasher(HashKind kind) : kind_(kind), ctx_(EVP_MD_CTX_new()) {}

Hasher::~Hasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

// Gives 16, 32, 48 or 64 bytes, in the order of the enumerators.
std::size_t Hasher::Size() const { return static_cast<std::size_t>(EVP_MD_get_size(Md(kind_))); }

common::Status Hasher::Reset() {
  if (ctx_ == nullptr) return common::Error("hash: out of memory");
  if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), Md(kind_), nullptr) != 1) {
    return SslError("hash: init failed");
  }
  return {};
}

common::Status Hasher::Write(std::string_view data) {
  return Write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

common::Status Hasher::Write(const std::uint8_t* data, std::size_t n) {
  // An empty view may carry a null pointer; returning here keeps it away from OpenSSL and leaves
  // the digest unchanged.
  if (n == 0) return {};
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n) != 1) {
    return SslError("hash: update failed");
  }
  return {};
}

common::Status Hasher::Finish(std::uint8_t* out) {
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &len) != 1) {
    return SslError("hash: final failed");
  }
  return {};
}

common::Result<std::string> Digest(HashKind kind, std::string_view data) {
  Hasher h(kind);
  if (auto s = h.Reset(); !s) return s.error();
  if (auto s = h.Write(data); !s) return s.error();
  // Finish writes through a bare pointer, so out must already have the full digest size.
  std::string out(h.Size(), '\0');
  if (auto s = h.Finish(reinterpret_cast<std::uint8_t*>(out.data())); !s) return s.error();
  return out;
}

}  // namespace doriziveze::core::security::crypt
