// Glyph names and Unicode: the glyph table (one canonical name per code point), its aliases,
// the ligature names Unicode lacks, and the rules for names the tables do not hold (a.sc,
// uni20AC, u1F600, g65). Entry header of the package: textencoding.h.
// Thread safety: the tables are built once, at the first lookup, and read-only afterwards.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "doriziveze/internal/textencoding/text_encoder.h"

namespace doriziveze::internal::textencoding {

// The code point of a glyph name; (0, false) when none is found.
std::pair<Rune, bool> GlyphToRune(std::string_view glyph);
// A glyph name for a code point: its canonical name, else "uni" and at least four upper-case
// hexadecimal digits; ("", false) only for a code point below 1 that the table lacks.
std::pair<GlyphName, bool> RuneToGlyph(Rune r);
// The UTF-8 text of the runes with ligature characters spelled out ("ffi" for U+FB03).
std::string ExpandLigatures(const std::vector<Rune>& runes);

// Names are views of the embedded lists: the tables take no copies.
using GlyphNameMap = std::unordered_map<std::string_view, Rune>;
using GlyphAliasMap = std::unordered_map<std::string_view, std::string_view>;

// The tables themselves, for readers that need exactly one of them (a TrueType program's
// glyph names are read against the glyph table alone). They live for the whole process.
const GlyphNameMap& glyphlistGlyphToRuneMap();
const std::unordered_map<Rune, std::string_view>& glyphlistRuneToGlyphMap();
// Alias to the table name it stands for.
const GlyphAliasMap& glyphAliases();

}  // namespace doriziveze::internal::textencoding
