// Text-string codecs of PDF: UTF-16BE and PDFDocEncoding, to and from UTF-8 text.
// Thread safety: the tables are built once and read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace doriziveze::internal::strutils {

// Whether v is a Unicode scalar value: at most U+10FFFF and not a surrogate.
inline constexpr bool IsScalarValue(std::uint64_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

// Big-endian 16-bit units decoded as UTF-16 (an unpaired surrogate gives U+FFFD); exactly
// one byte gives that byte as one code point; another odd length is padded with a zero byte.
std::u32string UTF16ToRunes(std::string_view b);
std::string UTF16ToString(std::string_view b);
// The text's code points (invalid UTF-8 counts as U+FFFD per byte) as UTF-16BE, no mark.
std::string StringToUTF16(std::string_view s);

// One code point per byte; bytes without an entry (0x00, 0x7F, 0x9F, 0xAD) are dropped.
std::u32string PDFDocEncodingToRunes(std::string_view b);
std::string PDFDocEncodingToString(std::string_view b);
// One byte per code point; code points without a byte are dropped.
std::string StringToPDFDocEncoding(std::string_view s);

// Code points of UTF-8 text, an invalid byte counting as U+FFFD; and the reverse.
std::u32string DecodeUTF8(std::string_view s);
std::string EncodeUTF8(std::u32string_view runes);

// The PDFDocEncoding code point of a byte, or -1 when the byte has no entry.
int PdfDocEncodingRune(unsigned char b);

// The text in double quotes with special characters escaped, as a %q format prints it:
// \a \b \f \n \r \t \v \\ \", other controls and invalid bytes as \xHH, other unprintable
// code points as \uHHHH or \UHHHHHHHH; printable code points as they are.
std::string Quote(std::string_view s);

}  // namespace doriziveze::internal::strutils
