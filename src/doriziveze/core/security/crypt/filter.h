// Crypt filters of encrypted PDF files: "V2" (RC4), "AESV2" (AES-128), "AESV3" (AES-256) and
// "Identity". A filter turns the file key into one object's key and decrypts (or encrypts) one
// string or stream. The filters a /CF dictionary may name come from a registry.
// Thread safety: filters are immutable after construction and may be shared.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "doriziveze/common/result.h"

namespace doriziveze::core::security::crypt {

// The event at which authentication is asked; stored, not acted on.
using AuthEvent = std::string;

class Filter {
 public:
  virtual ~Filter() = default;
  // Plain bytes of buf, decrypted with the object key okey.
  [[nodiscard]] virtual common::Result<std::string> DecryptBytes(std::string buf,
                                                                 std::string_view okey) const = 0;
  [[nodiscard]] virtual common::Result<std::string> EncryptBytes(std::string buf,
                                                                 std::string_view okey) const = 0;
  // (V, R) of the encryption dictionary the filter belongs to.
  virtual std::pair<int, int> HandlerVersion() const = 0;
  // Key length in bytes.
  virtual int KeyLength() const = 0;
  // The key of object (objNum, genNum) from the file key ekey.
  [[nodiscard]] virtual common::Result<std::string> MakeKey(std::uint32_t objNum,
                                                            std::uint32_t genNum,
                                                            std::string_view ekey) const = 0;
  virtual std::string Name() const = 0;
  virtual std::array<int, 2> PDFVersion() const = 0;
};

using FilterPtr = std::shared_ptr<const Filter>;

// One crypt filter dictionary.
struct FilterDict {
  std::string CFM;
  crypt::AuthEvent AuthEvent;
  std::int64_t Length = 0;  // 0 when the dictionary has none
};

// The filter registered for d.CFM ("AESV2", "AESV3", "V2"), built from d.
[[nodiscard]] common::Result<FilterPtr> NewFilter(const FilterDict& d);
// A V2 filter of the given length; a bad length is logged and kept (it only feeds KeyLength).
FilterPtr NewFilterV2(std::int64_t length);
// The Identity filter, which no /CF entry can name; documents add it themselves.
FilterPtr NewFilterIdentity();

// Algorithm 1: the key of one object for "V2" (aes false) and "AESV2" (aes true).
[[nodiscard]] common::Result<std::string> MakeKeyV2(std::uint32_t objNum, std::uint32_t genNum,
                                                    std::string_view ekey, bool aes);

}  // namespace doriziveze::core::security::crypt
