// Text helpers shared by the scanner: Go-style %q quoting, UTF-8 decoding with U+FFFD for
// every byte that begins no valid sequence, and simple Unicode lower-casing.
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace strutil {

// The text in double quotes with special characters escaped, as Go's %q prints it.
std::string Quote(std::string_view s);

// Decodes one rune at s[i]; sets `len` to the bytes consumed (at least 1). Invalid input gives
// U+FFFD with len 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t& len);
// All runes of s; each byte that starts no valid sequence is one U+FFFD.
std::u32string ToRunes(std::string_view s);
void AppendUtf8(std::string& out, char32_t r);
std::string FromRunes(std::u32string_view runes);
// s with invalid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view s);
// 16-bit units (no byte-order mark expected) as UTF-8; an unpaired surrogate and an odd last
// byte each give U+FFFD.
std::string Utf16ToUtf8(std::string_view units, bool bigEndian);

char32_t ToLowerRune(char32_t r);
std::string ToLower(std::string_view s);

}  // namespace strutil
