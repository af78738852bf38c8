// Single-byte encodings of simple fonts: the seven built-in encodings of PDF, found by name
// in a registry, and custom encodings built from a font program's code-to-glyph-name table.
// Entry header of the package: textencoding.h.
// Thread safety: the built-in tables are built once, each at its first use, and shared
// read-only by every encoder of that encoding; an encoder itself is used by one thread at a
// time.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/textencoding/text_encoder.h"

namespace doriziveze::internal::textencoding {

inline constexpr common::ErrorId ErrEmptyCustomEncoding{"empty custom encoding"};

// Glyph names by code, as a /Differences array or a font program's encoding gives them.
using Differences = std::map<CharCode, GlyphName>;

// The built-in encoding registered under exactly `baseName`, with `differences` laid over it
// when there are any. An unknown name gives "unsupported font encoding: %q (%v)", which wraps
// core::ErrNotSupported.
[[nodiscard]] common::Result<SimpleEncoderPtr> NewSimpleTextEncoder(std::string_view baseName,
                                                                    const Differences& differences);
// An encoding named "custom" from a code-to-glyph-name table (codes narrowed to 8 bits; where
// two codes share their low byte, the lower code wins; names without a rune are left out),
// with `differences` laid over it when there are any. No entries: ErrEmptyCustomEncoding.
[[nodiscard]] common::Result<SimpleEncoderPtr> NewCustomSimpleTextEncoder(const Differences& encoding,
                                                                          const Differences& differences);

// A new encoder of each built-in encoding.
SimpleEncoderPtr NewStandardEncoder();
SimpleEncoderPtr NewWinAnsiEncoder();
SimpleEncoderPtr NewMacRomanEncoder();
SimpleEncoderPtr NewMacExpertEncoder();
SimpleEncoderPtr NewPdfDocEncoder();
SimpleEncoderPtr NewSymbolEncoder();
SimpleEncoderPtr NewZapfDingbatsEncoder();

using SimpleEncoderConstructor = SimpleEncoderPtr (*)();
// Adds an encoding to the registry; a name already there stops the program.
// REQUIRES: called at start-up, before any encoder is looked up by name.
void RegisterSimpleEncoding(std::string_view name, SimpleEncoderConstructor fnc);

}  // namespace doriziveze::internal::textencoding
