/*
 * Maps runes to the glyph indices of a TrueType font, with the glyph index itself serving as the
 * character code. RuneToCharcode, which GlyphToCharcode also ends in, records each rune it finds.
 * SubsetRegistered erases the entries of all other runes, so the runes to keep must be looked up
 * before it runs. Lookups from code to rune record nothing.
 */
#include "doriziveze/internal/textencoding/truetype_encoder.h"

#include <fmt/format.h>

#include <algorithm>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/strutils/strutils.h"
#include "doriziveze/internal/textencoding/glyph_list.h"
#include "doriziveze/internal/textencoding/hex_digit.h"

namespace doriziveze::internal::textencoding {

using common::Log;

namespace {

// A glyph index as a quoted character literal, as %q prints an integer.
std::string quoteChar(GID g) {
  // These must come before the range tests, which would otherwise print a newline as '\x0a'
  // instead of '\n'.
  switch (g) {
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
  }
  if (g < 0x20 || g == 0x7F) return fmt::format("'\\x{:02x}'", g);
  if ((g >= 0x80 && g <= 0x9F) || g == 0xAD) return fmt::format("'\\u{:04x}'", g);
  // Surrogate values have no UTF-8 form of their own, so the bytes of U+FFFD are written in their
  // place.
  if (g >= 0xD800 && g <= 0xDFFF) return "'\xEF\xBF\xBD'";
  char32_t c = g;
  // GCC 12 warns of an overlap that cannot happen when a literal is put before a string (its
  // bug 105329): the literal is never the string's own buffer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  return "'" + strutils::EncodeUTF8(std::u32string_view(&c, 1)) + "'";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

}  // namespace

std::pair<CharCode, bool> TrueTypeFontEncoder::RuneToCharcode(Rune r) {
  auto it = runeToGIDMap_->find(r);
  if (it == runeToGIDMap_->end()) {
    Log.Debug("Missing rune {} ({}) from encoding", r, r);
    return {0, false};
  }
  // Reached only after a hit, so a rune the font lacks never enters the set.
  if (!registeredMap_) registeredMap_ = std::make_unique<std::unordered_set<Rune>>();
  registeredMap_->insert(r);
  return {it->second, true};
}

std::pair<Rune, bool> TrueTypeFontEncoder::CharcodeToRune(CharCode code) {
  bool found = false;
  Rune best = 0;
  // The map is keyed by rune, so the way back scans all of it. Several runes may share a glyph;
  // taking the lowest makes the answer independent of the map's order. If U+0020 and U+00A0 both
  // have glyph 3, code 3 gives U+0020.
  for (const auto& [r, gid] : *runeToGIDMap_) {
    if (gid == code && (!found || r < best)) {
      best = r;
      found = true;
    }
  }
  if (!found) {
    Log.Debug("CharcodeToRune: No match. code=0x{:04x} enc={}", code, String());
    return {0, false};
  }
  return {best, true};
}

std::pair<CharCode, bool> TrueTypeFontEncoder::GlyphToCharcode(std::string_view glyph) {
  if (glyph.size() == 7 && glyph.substr(0, 3) == "uni") {
    unsigned v = 0;
    int digits = 0;
    for (char c : glyph.substr(3)) {
      int d = hexDigit(c);
      // A bad character ends the number but keeps the digits before it: "uni20xy" is read as 0x20.
      // Only when the first one is bad, as in "unixyzw", does the name go on to the glyph table.
      if (d < 0) break;
      v = v * 16 + static_cast<unsigned>(d);
      ++digits;
    }
    if (digits > 0) return RuneToCharcode(static_cast<Rune>(v));
  }
  const auto& table = glyphlistGlyphToRuneMap();
  if (auto it = table.find(glyph); it != table.end()) return RuneToCharcode(it->second);
  Log.Debug("Symbol encoding error: unable to find glyph->charcode entry ({})", glyph);
  return {0, false};
}

void TrueTypeFontEncoder::SubsetRegistered() {
  Log.Info("TTF Subset: Pruning");
  for (auto it = runeToGIDMap_->begin(); it != runeToGIDMap_->end();) {
    // erase returns the next entry, so only the other branch steps forward. Without a set nothing
    // has been looked up, and the whole map is emptied.
    if (!registeredMap_ || !registeredMap_->count(it->first)) it = runeToGIDMap_->erase(it);
    else ++it;
  }
}

std::vector<Rune> TrueTypeFontEncoder::RegisteredRunes() const {
  if (!registeredMap_) return {};
  return std::vector<Rune>(registeredMap_->begin(), registeredMap_->end());
}

std::string TrueTypeFontEncoder::String() const {
  std::vector<Rune> runes;
  runes.reserve(runeToGIDMap_->size());
  for (const auto& kv : *runeToGIDMap_) runes.push_back(kv.first);
  std::size_t n = std::min<std::size_t>(10, runes.size());
  // Only the runes to be printed need sorting, and the fixed order keeps the text the same for
  // equal maps.
  std::partial_sort(runes.begin(), runes.begin() + static_cast<std::ptrdiff_t>(n), runes.end());
  std::vector<std::string> parts{fmt::format("{} entries", runeToGIDMap_->size())};
  for (std::size_t i = 0; i < n; ++i) {
    parts.push_back(fmt::format("{}=0x{:02x}: {}", runes[i], runes[i], quoteChar(runeToGIDMap_->at(runes[i]))));
  }
  // The doubled braces print as single ones: a map of rune 65 to glyph 36 gives TRUETYPE_ENCODER{1
  // entries, 65=0x41: '$'}.
  return fmt::format("TRUETYPE_ENCODER{{{}}}", fmt::join(parts, ", "));
}

std::shared_ptr<TrueTypeFontEncoder> NewTrueTypeFontEncoder(std::shared_ptr<RuneToGIDMap> runeToGIDMap) {
  return std::make_shared<TrueTypeFontEncoder>(std::move(runeToGIDMap));
}

}  // namespace doriziveze::internal::textencoding
