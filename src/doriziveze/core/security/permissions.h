// The access permission bits of an encrypted PDF (/P), numbered from 1 at the low-order end.
// Thread safety: a plain value.
#pragma once

#include <cstdint>
#include <string>

namespace doriziveze::core::security {

struct Permissions {
  std::uint32_t value = 0;

  // True when every bit of p2 is set here.
  constexpr bool Allowed(Permissions p2) const { return (value & p2.value) == p2.value; }
  constexpr bool operator==(const Permissions&) const = default;
  constexpr Permissions operator|(Permissions o) const { return Permissions{value | o.value}; }
  // "0x" and the lower-case hexadecimal digits of the value.
  std::string GoString() const;
};

inline constexpr Permissions PermOwner{0xFFFFFFFFu};
inline constexpr Permissions PermPrinting{1u << 2};
inline constexpr Permissions PermModify{1u << 3};
inline constexpr Permissions PermExtractGraphics{1u << 4};
inline constexpr Permissions PermAnnotate{1u << 5};
inline constexpr Permissions PermFillForms{1u << 8};
inline constexpr Permissions PermDisabilityExtract{1u << 9};
inline constexpr Permissions PermRotateInsert{1u << 10};
inline constexpr Permissions PermFullPrintQuality{1u << 11};

}  // namespace doriziveze::core::security
