/*
 * Looks up the embedded metrics text of a standard font and parses such text line by line.
 * ParseAfm moves through two states: until StartCharMetrics it collects header entries, after that
 * only character lines, and EndCharMetrics ends the work. Nothing is copied out of the text: the
 * keys, values and glyph names in an AfmFile are views into it, so the text passed in must outlive
 * the result.
 */
#include "doriziveze/internal/textencoding/afm.h"

#include <charconv>

#include "doriziveze/common/embed.h"

DZ_EMBEDDED(dz_afm_Courier)
DZ_EMBEDDED(dz_afm_Courier_Bold)
DZ_EMBEDDED(dz_afm_Courier_Oblique)
DZ_EMBEDDED(dz_afm_Courier_BoldOblique)
DZ_EMBEDDED(dz_afm_Helvetica)
DZ_EMBEDDED(dz_afm_Helvetica_Bold)
DZ_EMBEDDED(dz_afm_Helvetica_Oblique)
DZ_EMBEDDED(dz_afm_Helvetica_BoldOblique)
DZ_EMBEDDED(dz_afm_Times_Roman)
DZ_EMBEDDED(dz_afm_Times_Bold)
DZ_EMBEDDED(dz_afm_Times_Italic)
DZ_EMBEDDED(dz_afm_Times_BoldItalic)
DZ_EMBEDDED(dz_afm_Symbol)
DZ_EMBEDDED(dz_afm_ZapfDingbats)

namespace doriziveze::internal::textencoding {
namespace {

// The carriage return counts as blank, so lines ending in CR LF parse like those ending in LF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The next line of text, consumed.
std::string_view nextLine(std::string_view& text) {
  // Without a newline the rest of the text is the last line, and text becomes empty, which ends
  // the caller's loop.
  std::size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  return line;
}

}  // namespace

std::string_view AfmFile::Header(std::string_view key) const {
  // Entries keep file order and repeated keys are all stored, so the first one answers.
  for (const auto& [k, v] : header) {
    if (k == key) return v;
  }
  return {};
}

std::string_view StandardFontAfm(std::string_view fontName) {
  static const std::pair<std::string_view, std::string_view> kFiles[] = {
      {"Courier", dz_afm_Courier_view()},
      {"Courier-Bold", dz_afm_Courier_Bold_view()},
      {"Courier-Oblique", dz_afm_Courier_Oblique_view()},
      {"Courier-BoldOblique", dz_afm_Courier_BoldOblique_view()},
      {"Helvetica", dz_afm_Helvetica_view()},
      {"Helvetica-Bold", dz_afm_Helvetica_Bold_view()},
      {"Helvetica-Oblique", dz_afm_Helvetica_Oblique_view()},
      {"Helvetica-BoldOblique", dz_afm_Helvetica_BoldOblique_view()},
      {"Times-Roman", dz_afm_Times_Roman_view()},
      {"Times-Bold", dz_afm_Times_Bold_view()},
      {"Times-Italic", dz_afm_Times_Italic_view()},
      {"Times-BoldItalic", dz_afm_Times_BoldItalic_view()},
      {"Symbol", dz_afm_Symbol_view()},
      {"ZapfDingbats", dz_afm_ZapfDingbats_view()},
  };
  // The match is exact, including case; an unknown name gives an empty view, which ParseAfm turns
  // into an empty AfmFile.
  for (const auto& [name, text] : kFiles) {
    if (name == fontName) return text;
  }
  return {};
}

AfmFile ParseAfm(std::string_view text) {
  AfmFile afm;
  bool inMetrics = false;
  while (!text.empty()) {
    std::string_view line = trim(nextLine(text));
    // The key ends at the first space; a line of one word has an empty rest.
    std::size_t sp = line.find(' ');
    std::string_view key = line.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : trim(line.substr(sp + 1));
    if (key == "StartCharMetrics") {
      inMetrics = true;
      continue;
    }
    // Sections after the character metrics, such as kerning data, are never read.
    if (key == "EndCharMetrics") break;
    if (!inMetrics) {
      if (!key.empty()) afm.header.emplace_back(key, rest);
      continue;
    }
    if (key != "C") continue;
    AfmChar c{-1, 0, {}};
    bool haveCode = false, haveWidth = false;
    // Fields "C 32", "WX 278", "N space", "B ..." separated by semicolons.
    std::string_view fields = line;
    // "C 32 ; WX 278 ; N space ;" gives code 32, width 278 and name "space"; a field without a
    // space inside, such as the empty one after the last semicolon, is passed over.
    while (!fields.empty()) {
      std::size_t semi = fields.find(';');
      std::string_view f = trim(fields.substr(0, semi));
      fields = semi == std::string_view::npos ? std::string_view() : fields.substr(semi + 1);
      std::size_t fsp = f.find(' ');
      if (fsp == std::string_view::npos) continue;
      std::string_view fk = f.substr(0, fsp), fv = trim(f.substr(fsp + 1));
      const char* end = fv.data() + fv.size();
      if (fk == "C") {
        // from_chars accepts a minus sign, so "C -1" counts as a code that was read.
        haveCode = std::from_chars(fv.data(), end, c.code).ec == std::errc();
      } else if (fk == "WX") {
        haveWidth = std::from_chars(fv.data(), end, c.wx).ec == std::errc();
      } else if (fk == "N") {
        c.name = fv;
      }
    }
    // A line lacking a readable code, width or name is dropped whole, so the defaults set above
    // never reach a caller.
    if (haveCode && haveWidth && !c.name.empty()) afm.chars.push_back(c);
  }
  return afm;
}

}  // namespace doriziveze::internal::textencoding
