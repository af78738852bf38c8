// The encoder interfaces every font uses between character codes and Unicode, and the shared
// code types. Entry header of the package: textencoding.h.
// Thread safety: an encoder is used by one thread at a time (lookups may record what they
// translate); the tables behind the built-in encoders are immutable and shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doriziveze/common/byte_view.h"
#include "doriziveze/core/pdf_object.h"

namespace doriziveze::internal::textencoding {

// A character code as split from a shown string: one to four bytes, their big-endian value.
using CharCode = std::uint32_t;
// A glyph index of a font program.
using GID = std::uint16_t;
// A Unicode code point; negative values are never code points.
using Rune = std::int32_t;
// A PostScript glyph name, UTF-8 text.
using GlyphName = std::string;

inline constexpr Rune kReplacementRune = 0xFFFD;

// Codes to runes and back. Lookups are not const: an encoder may record the runes it
// translates.
class TextEncoder {
 public:
  virtual ~TextEncoder() = default;

  // The rune a code shows, and whether one was found.
  virtual std::pair<Rune, bool> CharcodeToRune(CharCode code) = 0;
  // The UTF-8 text of raw string bytes.
  virtual std::string Decode(common::ByteView raw) = 0;
  // The bytes that show a UTF-8 text.
  virtual common::Bytes Encode(std::string_view str) = 0;
  // The code that shows a rune, and whether one was found.
  virtual std::pair<CharCode, bool> RuneToCharcode(Rune r) = 0;
  virtual std::string String() const = 0;
  // The encoder as a font's /Encoding value.
  virtual core::PdfObjectPtr ToPdfObject() const = 0;
};

// A single-byte encoding.
class SimpleEncoder : public TextEncoder {
 public:
  // The built-in encoding's name, or "custom".
  virtual std::string BaseName() const = 0;
  // Every code with an entry, ascending.
  virtual std::vector<CharCode> Charcodes() const = 0;
};

// Encoders are shared handles: a differences layer keeps its base, and which object a call
// returns is observable.
using TextEncoderPtr = std::shared_ptr<TextEncoder>;
using SimpleEncoderPtr = std::shared_ptr<SimpleEncoder>;

// Generic string routines for encoders of one- and two-byte codes. Misses are logged at
// debug level and skipped.
// One byte per rune whose code is found and at most 255.
common::Bytes encodeString8bit(TextEncoder& enc, std::string_view raw);
// Two bytes per rune whose code is found, high byte first.
common::Bytes encodeString16bit(TextEncoder& enc, std::string_view raw);
// Two-byte codes, high byte first (an odd last byte b is the code b x 256), to UTF-8 text.
std::string decodeString16bit(TextEncoder& enc, common::ByteView raw);

}  // namespace doriziveze::internal::textencoding
