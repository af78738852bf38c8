/*
 * Computes SHA-256 through an OpenSSL digest context and CRC-32 through zlib. The one-shot hash
 * runs on a stream of its own, so a buffer gives the same digest whole or in pieces.
 */
#include "hashutil/hash.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdlib>

namespace hashutil {

namespace {

std::string hexOf(const unsigned char* d, unsigned n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; ++i) {
    // High four bits first: the byte 0xa7 gives 'a', then '7'.
    out.push_back(kHex[d[i] >> 4]);
    out.push_back(kHex[d[i] & 15]);
  }
  return out;
}

}  // namespace

// Defined here so that the header needs no OpenSSL types.
struct SHA256Stream::State {
  EVP_MD_CTX* ctx = nullptr;
};

SHA256Stream::SHA256Stream() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  // Without a digest context nothing below can be trusted; this happens only when out of memory.
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    std::abort();
  }
}

SHA256Stream::~SHA256Stream() { EVP_MD_CTX_free(state_->ctx); }

void SHA256Stream::Update(std::string_view piece) {
  if (!piece.empty()) EVP_DigestUpdate(state_->ctx, piece.data(), piece.size());
}

std::string SHA256Stream::HexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  // Finalising uses up the context, which is not initialised again, so no Update may follow.
  EVP_DigestFinal_ex(state_->ctx, md, &n);
  return hexOf(md, n);
}

std::string SHAContents(std::string_view b) {
  SHA256Stream s;
  s.Update(b);
  return s.HexDigest();
}

uint32_t CRC32(std::string_view b, uint32_t crc) {
  // crc32_z takes a size_t length, where crc32 would cut one over 32 bits.
  return static_cast<uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(b.data()), b.size()));
}

}  // namespace hashutil
