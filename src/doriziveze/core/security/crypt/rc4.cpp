/*
 * Implements RC4 by building a 256-byte permutation from the key and then XORing data with the
 * bytes drawn from it. New must come first, as it is the way to get a keyed instance, and
 * XorKeyStream advances that instance's state.
 */
#include "doriziveze/core/security/crypt/rc4.h"

#include <string>
#include <utility>

namespace doriziveze::core::security::crypt {

common::Result<Rc4> Rc4::New(std::string_view key) {
  if (key.empty() || key.size() > 256) {
    return common::Error("rc4: invalid key size " + std::to_string(key.size()));
  }
  Rc4 c;
  for (int k = 0; k < 256; ++k) c.s_[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k);
  std::uint8_t j = 0;
  for (std::size_t k = 0; k < 256; ++k) {
    // The 8-bit cast keeps j within the table, and the modulo repeats a short key: with 5 bytes,
    // step 7 uses key[2].
    j = static_cast<std::uint8_t>(j + c.s_[k] + static_cast<std::uint8_t>(key[k % key.size()]));
    std::swap(c.s_[k], c.s_[j]);
  }
  return c;
}

void Rc4::XorKeyStream(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  std::uint8_t i = i_;
  std::uint8_t j = j_;
  for (std::size_t k = 0; k < n; ++k) {
    i = static_cast<std::uint8_t>(i + 1);
    j = static_cast<std::uint8_t>(j + s_[i]);
    std::swap(s_[i], s_[j]);
    // src[k] is read before dst[k] is written, which is what makes in-place use work.
    dst[k] = static_cast<std::uint8_t>(src[k] ^ s_[static_cast<std::uint8_t>(s_[i] + s_[j])]);
  }
  // Saving the positions lets the next call continue the keystream: 10 bytes and then 6 give the
  // same output as 16 at once.
  i_ = i;
  j_ = j;
}

}  // namespace doriziveze::core::security::crypt
