// The glyph table is built from three embedded lists: the Adobe Glyph List, the ZapfDingbats
// list and glyphlist-design.txt (rows the two lack, and the design's choice of canonical
// names). Where a code point has several names and the design file does not choose, the
// canonical name is a ZapfDingbats name, else the first name of the Adobe list that stands
// for that code point alone, else the first one that stands for a sequence starting with it;
// every other name of that code point becomes an alias.
#include "doriziveze/internal/textencoding/glyph_list.h"

#include <charconv>
#include <cstdio>
#include <unordered_set>

#include "doriziveze/common/embed.h"
#include "doriziveze/internal/strutils/strutils.h"

DZ_EMBEDDED(dz_glyphlist_txt)
DZ_EMBEDDED(dz_zapfdingbats_txt)
DZ_EMBEDDED(dz_glyphlist_design_txt)

namespace doriziveze::internal::textencoding {
namespace {

struct Row {
  std::string_view name;
  Rune rune;
  bool sequence;  // the list gives a sequence of code points; rune is its first
};

enum class Section { List, Canonical, Alias, Ligature };

struct DesignRows {
  std::vector<Row> canonical, alias, ligature;
};

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Calls fn(section, row) for each "name;XXXX[ XXXX...]" line of an embedded list.
template <class Fn>
void forEachRow(std::string_view text, Fn fn) {
  Section section = Section::List;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 2) == "#@") {
      std::string_view s = line.substr(2);
      section = s == "canonical" ? Section::Canonical : s == "alias" ? Section::Alias : Section::Ligature;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::size_t semi = line.find(';');
    if (semi == std::string_view::npos || semi == 0) continue;
    std::string_view codes = line.substr(semi + 1);
    std::size_t n = 0;
    while (n < codes.size() && isHex(codes[n])) ++n;
    unsigned value = 0;
    if (n == 0 || n > 6 || std::from_chars(codes.data(), codes.data() + n, value, 16).ec != std::errc()) continue;
    fn(section, Row{line.substr(0, semi), static_cast<Rune>(value), n < codes.size()});
  }
}

struct Tables {
  GlyphNameMap glyphToRune;
  std::unordered_map<Rune, std::string_view> runeToGlyph;
  GlyphAliasMap aliases;
  GlyphNameMap ligatures;
  std::unordered_map<Rune, std::string_view> ligatureText;
};

Tables build() {
  // The two lists are read in passes over the embedded text rather than kept as rows: the
  // first use then touches less new memory.
  const std::string_view agl = dz_glyphlist_txt_view(), zapf = dz_zapfdingbats_txt_view();
  DesignRows design;
  forEachRow(dz_glyphlist_design_txt_view(), [&](Section s, Row r) {
    if (s == Section::Canonical) design.canonical.push_back(r);
    if (s == Section::Alias) design.alias.push_back(r);
    if (s == Section::Ligature) design.ligature.push_back(r);
  });
  // The design file's rows of a name replace the lists' rows of that name.
  std::unordered_set<std::string_view> designed;
  for (const auto* rows : {&design.canonical, &design.alias}) {
    for (const Row& r : *rows) designed.insert(r.name);
  }

  Tables t;
  auto& canonical = t.runeToGlyph;
  canonical.reserve(4096);
  for (const Row& r : design.canonical) canonical.emplace(r.rune, r.name);
  forEachRow(zapf, [&](Section, const Row& r) {
    if (!designed.count(r.name)) canonical.emplace(r.rune, r.name);
  });
  for (bool sequences : {false, true}) {
    forEachRow(agl, [&](Section, const Row& r) {
      if (r.sequence == sequences && !designed.count(r.name)) canonical.emplace(r.rune, r.name);
    });
  }
  // An alias whose code point no list names would have no target: it names the code point.
  for (const Row& r : design.alias) canonical.emplace(r.rune, r.name);

  t.glyphToRune.reserve(canonical.size());
  for (const auto& [rune, name] : canonical) t.glyphToRune.emplace(name, rune);
  t.aliases.reserve(1024);
  auto addAlias = [&](const Row& r) {
    std::string_view target = canonical.at(r.rune);
    if (target != r.name) t.aliases.emplace(r.name, target);
  };
  for (std::string_view list : {agl, zapf}) {
    forEachRow(list, [&](Section, const Row& r) {
      if (!designed.count(r.name)) addAlias(r);
    });
  }
  for (const Row& r : design.alias) addAlias(r);
  for (const Row& r : design.ligature) t.ligatures.emplace(r.name, r.rune);

  static constexpr std::pair<Rune, std::string_view> kLigatureText[] = {
      {0xA732, "AA"}, {0xA733, "aa"}, {0xA734, "AO"}, {0xA735, "ao"}, {0xA736, "AU"},
      {0xA737, "au"}, {0xA73C, "AY"}, {0xA73D, "ay"}, {0x1F670, "et"}, {0xFB00, "ff"},
      {0xFB03, "ffi"}, {0xFB04, "ffl"}, {0xFB01, "fi"}, {0xFB02, "fl"}, {0x0152, "OE"},
      {0x0153, "oe"}, {0xA74E, "OO"}, {0xA74F, "oo"}, {0xFB06, "st"}, {0xFB05, "\u017Ft"},
      {0xA728, "TZ"}, {0xA729, "tz"}, {0x1D6B, "ue"}, {0xA760, "VY"}, {0xA761, "vy"},
      {0xE000, "ft"}, {0xE001, "fj"}, {0xE002, "fb"}, {0xE003, "fh"}, {0xE004, "fk"},
      {0xE005, "tt"}, {0xE006, "tf"}, {0xE007, "ffj"}, {0xE008, "ffb"}, {0xE009, "ffh"},
      {0xE00A, "ffk"}, {0xE00B, "Th"},
  };
  for (const auto& [r, s] : kLigatureText) t.ligatureText.emplace(r, s);
  return t;
}

const Tables& tables() {
  static const Tables t = build();
  return t;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpperHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F'); }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isWord(char c) { return isAsciiLetter(c) || isDigit(c) || c == '_'; }

template <class Pred>
bool all(std::string_view s, Pred p) {
  for (char c : s) {
    if (!p(c)) return false;
  }
  return true;
}

// "base.suffix", both non-empty runs of ASCII letters, digits and underscores: the base.
std::string_view stripSuffix(std::string_view name) {
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return name;
  std::string_view base = name.substr(0, dot), suffix = name.substr(dot + 1);
  return all(base, isWord) && all(suffix, isWord) ? base : name;
}

Rune parseNumber(std::string_view digits, int base) {
  unsigned v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  return static_cast<Rune>(v);
}

}  // namespace

std::pair<Rune, bool> GlyphToRune(std::string_view glyph) {
  const Tables& t = tables();
  std::string_view name = stripSuffix(glyph);
  if (auto a = t.aliases.find(name); a != t.aliases.end()) name = a->second;
  if (auto g = t.glyphToRune.find(name); g != t.glyphToRune.end()) return {g->second, true};
  if (auto l = t.ligatures.find(name); l != t.ligatures.end()) return {l->second, true};
  // "uni" and exactly four upper-case hexadecimal digits.
  if (name.size() == 7 && name.substr(0, 3) == "uni" && all(name.substr(3), isUpperHex)) {
    return {parseNumber(name.substr(3), 16), true};
  }
  // "u" and four to six upper-case hexadecimal digits, a hexadecimal code point as the Adobe
  // Glyph List names them; a surrogate or a value past U+10FFFF names nothing.
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u' && all(name.substr(1), isUpperHex)) {
    Rune r = parseNumber(name.substr(1), 16);
    if (!strutils::IsScalarValue(static_cast<std::uint64_t>(r))) return {0, false};
    return {r, true};
  }
  // One letter and one to five decimal digits: a decimal code ("g65").
  if (name.size() >= 2 && name.size() <= 6 && isAsciiLetter(name[0]) && all(name.substr(1), isDigit)) {
    return {parseNumber(name.substr(1), 10), true};
  }
  return {0, false};
}

std::pair<GlyphName, bool> RuneToGlyph(Rune r) {
  const Tables& t = tables();
  if (auto g = t.runeToGlyph.find(r); g != t.runeToGlyph.end()) return {GlyphName(g->second), true};
  if (r <= 0) return {"", false};
  char buf[16];
  std::snprintf(buf, sizeof buf, "uni%04X", static_cast<unsigned>(r));
  return {buf, true};
}

std::string ExpandLigatures(const std::vector<Rune>& runes) {
  const Tables& t = tables();
  std::string out;
  std::u32string run;
  for (Rune r : runes) {
    auto l = t.ligatureText.find(r);
    if (l == t.ligatureText.end()) {
      run.push_back(static_cast<char32_t>(r));
      continue;
    }
    out += strutils::EncodeUTF8(run);
    run.clear();
    out += l->second;
  }
  return out + strutils::EncodeUTF8(run);
}

const GlyphNameMap& glyphlistGlyphToRuneMap() { return tables().glyphToRune; }
const std::unordered_map<Rune, std::string_view>& glyphlistRuneToGlyphMap() { return tables().runeToGlyph; }
const GlyphAliasMap& glyphAliases() { return tables().aliases; }

}  // namespace doriziveze::internal::textencoding
