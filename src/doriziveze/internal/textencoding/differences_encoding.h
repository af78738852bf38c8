// /Differences: the array of an /Encoding dictionary read into a code-to-name map, a
// single-byte encoding with such a map laid over it, and the way back to a dictionary.
// Entry header of the package: textencoding.h.
// Thread safety: a layer's own tables never change after construction; lookups that fall
// through reach the base, which is used by one thread at a time like every encoder.
#pragma once

#include <memory>

#include "doriziveze/common/result.h"
#include "doriziveze/core/pdf_object.h"
#include "doriziveze/internal/textencoding/simple_encoding.h"

namespace doriziveze::internal::textencoding {

// Integers set the current code (narrowed to 16 bits), names take the current code and step
// it. Elements are not traced; any other element fails with core::ErrTypeError. A missing
// array gives an empty map.
[[nodiscard]] common::Result<Differences> FromFontDifferences(const std::shared_ptr<core::PdfObjectArray>& diffList);

// `base` with `differences` over it; no differences gives `base` itself. Codes act by their
// low 8 bits. A name that resolves to no rune claims its code as not found: the base is not
// asked for it (its glyph is not the one the font draws).
SimpleEncoderPtr ApplyDifferences(const SimpleEncoderPtr& base, const Differences& differences);

// The /Differences array of a map ([65 /A /B 70 /C]), or null for an empty map.
std::shared_ptr<core::PdfObjectArray> toFontDifferences(const Differences& differences);

}  // namespace doriziveze::internal::textencoding
