/*
 * Converts between bytes and hexadecimal text ended by '>'. The decoder pairs digits across white
 * space, and the encoder puts a space after each pair, which the decoder skips again.
 */
#include <string>

#include "doriziveze/core/filter_codecs.h"

namespace doriziveze::core {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool hexSkip(char c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

}  // namespace

// Output is at most half the input, so no limit of its own is needed.
common::Result<Bytes> asciiHexDecode(ByteView in) {
  Bytes out;
  // The first digit of an unfinished pair, or -1 between pairs; 0 cannot mark "none" because it is
  // a valid digit.
  int high = -1;
  for (std::uint8_t b : in) {
    const char c = static_cast<char>(b);
    if (hexSkip(c)) continue;
    if (c == '>') {
      // An odd last digit counts as the high half of its byte: "4>" gives 0x40. Whatever follows
      // '>' is not looked at.
      if (high >= 0) out.push_back(static_cast<std::uint8_t>(high << 4));
      return out;
    }
    const int v = hexValue(c);
    if (v < 0) return common::Error(std::string("invalid ascii hex character (") + c + ")");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // Reached when the input ends without '>', even if the digits before it were complete.
  return common::Error("EOF");
}

Bytes asciiHexEncode(ByteView in) {
  static const char kDigits[] = "0123456789ABCDEF";
  Bytes out;
  out.reserve(in.size() * 3 + 1);
  for (std::uint8_t b : in) {
    out.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
    out.push_back(static_cast<std::uint8_t>(kDigits[b & 15]));
    out.push_back(' ');
  }
  out.push_back('>');
  return out;
}

}  // namespace doriziveze::core
