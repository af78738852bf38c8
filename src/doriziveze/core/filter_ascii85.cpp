/*
 * Converts between bytes and ASCII85 text, where four bytes form a big-endian 32-bit number
 * written as five base-85 digits offset by '!'. Both functions work group by group and keep no
 * state between groups. A final group of n bytes is written as n + 1 digits, followed by the end
 * mark "~>".
 */
#include <string>

#include "doriziveze/core/filter_codecs.h"

namespace doriziveze::core {
namespace {

bool a85Space(char c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

}  // namespace

common::Result<Bytes> ascii85Decode(ByteView in, std::size_t maxOut) {
  Bytes out;
  std::size_t pos = 0;
  bool eod = false;
  while (pos < in.size() && !eod) {
    std::uint32_t digits[5] = {0, 0, 0, 0, 0};
    std::size_t spaces = 0;
    std::size_t j = 0;
    int nDigits = 0;
    int outCount = 4;
    // Each space widens the window by one, so a group still collects five digits when line breaks
    // fall inside it.
    while (j < 5 + spaces) {
      if (pos + j >= in.size()) break;
      const char c = static_cast<char>(in[pos + j]);
      if (a85Space(c)) {
        ++spaces;
        ++j;
      } else if (c == '~' && pos + j + 1 < in.size() && in[pos + j + 1] == '>') {
        // A cut-off group of n digits carries n - 1 bytes; a mark straight after a full group
        // carries none.
        outCount = nDigits - 1 < 0 ? 0 : nDigits - 1;
        eod = true;
        break;
      } else if (c >= '!' && c <= 'u') {
        digits[nDigits++] = static_cast<std::uint32_t>(c - '!');
        ++j;
      } else if (c == 'z' && nDigits == 0) {
        // All digits are still 0 here, so the group comes out as four zero bytes.
        ++j;
        break;
      } else {
        return common::Error("invalid code encountered");
      }
    }
    pos += j;
    // Absent digits count as the highest one, which makes up for the encoder's rounding down.
    // "5l~>" gives digits 20, 75, 84, 84, 84, hence 1090685999, whose top byte is 0x41; zeros
    // would give 0x40.
    for (int k = outCount + 1; k < 5; ++k) digits[k] = 84;
    std::uint32_t value = 0;
    for (int k = 0; k < 5; ++k) value = value * 85 + digits[k];  // wraps modulo 2^32
    if (out.size() + static_cast<std::size_t>(outCount) > maxOut) {
      return common::Error("decoded data exceeds the limit of " + std::to_string(maxOut) + " bytes");
    }
    for (int k = 0; k < outCount; ++k) out.push_back(static_cast<std::uint8_t>((value >> (24 - 8 * k)) & 0xFF));
  }
  return out;
}

Bytes ascii85Encode(ByteView in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const std::size_t n = in.size() - i < 4 ? in.size() - i : 4;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      v = v << 8 | (k < n ? in[i + k] : 0u);
    }
    // The short form stands for four bytes, so a final group of one to three zeros must be spelled
    // out as digits.
    if (n == 4 && v == 0) {
      out.push_back('z');
      continue;
    }
    char d[5];
    for (int k = 4; k >= 0; --k) {
      d[k] = static_cast<char>(v % 85 + 33);
      v /= 85;
    }
    // The single byte 0x41 becomes 0x41000000, whose first two digits are 20 and 75: "5l".
    out.insert(out.end(), d, d + (n == 4 ? 5 : n + 1));
  }
  out.push_back('~');
  out.push_back('>');
  return out;
}

}  // namespace doriziveze::core
