// The hex-digit value the encoders' code readers share.
#pragma once

namespace doriziveze::internal::textencoding {

// The value of one hex digit, or -1 for any other character.
inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace doriziveze::internal::textencoding
