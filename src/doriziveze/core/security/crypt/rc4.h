// RC4 stream cipher, kept in the engine because OpenSSL 3 ships it only in its legacy
// provider. Used by the V2 crypt filter and the revision 2-4 password algorithms.
// Thread safety: one instance per keystream; instances share nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doriziveze/common/result.h"

namespace doriziveze::core::security::crypt {

class Rc4 final {
 public:
  // A key of 1 to 256 bytes; anything else is refused.
  [[nodiscard]] static common::Result<Rc4> New(std::string_view key);

  // XORs the keystream over n bytes of src into dst (dst may equal src).
  void XorKeyStream(std::uint8_t* dst, const std::uint8_t* src, std::size_t n);

 private:
  Rc4() = default;
  std::array<std::uint8_t, 256> s_{};
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
};

}  // namespace doriziveze::core::security::crypt
