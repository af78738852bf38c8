/*
 * Builds the standard fonts from a fixed table of rows and the AFM metrics of each family. A name
 * is looked up in a registry of constructor functions; the constructor picks its row, has the
 * family's metrics parsed on first use, and joins a copied descriptor, a shared width table and a
 * new encoder into a font. The registry and the family cache are process-wide: the cache is
 * guarded by once flags, while the registry has no lock, so registration must be over before
 * concurrent lookups begin.
 */
#include "doriziveze/model/internal/fonts/std_font.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "doriziveze/internal/textencoding/afm.h"
#include "doriziveze/internal/textencoding/glyph_list.h"
#include "doriziveze/internal/textencoding/simple_encoding.h"

namespace doriziveze::model::internal::fonts {

namespace te = doriziveze::internal::textencoding;

namespace {

enum class Enc { Standard, Symbol, ZapfDingbats };

// The position of a row in kRows is the number given to makeFont, so reordering or inserting rows
// means renumbering the registry and the NewFont functions.
struct FontRow {
  const char* name;
  const char* family;
  FontWeight weight;
  // The values are sums of bits: Courier-Oblique has 97 = 1 + 32 + 64.
  unsigned flags;
  // Must name a row of the same family whose table is its own name, since only those rows get a
  // table built; otherwise the lookup in makeFont throws.
  const char* table;  // the AFM whose widths the font uses (oblique fonts share the upright one)
  Enc enc;
  int familyIndex;
};

// Flags: 1 FixedPitch, 4 Symbolic, 32 Nonsymbolic, 64 Italic.
constexpr FontRow kRows[] = {
    {"Courier", "Courier", FontWeightMedium, 33, "Courier", Enc::Standard, 0},
    {"Courier-Bold", "Courier", FontWeightBold, 33, "Courier", Enc::Standard, 0},
    {"Courier-Oblique", "Courier", FontWeightMedium, 97, "Courier", Enc::Standard, 0},
    {"Courier-BoldOblique", "Courier", FontWeightBold, 97, "Courier", Enc::Standard, 0},
    {"Helvetica", "Helvetica", FontWeightMedium, 32, "Helvetica", Enc::Standard, 1},
    {"Helvetica-Bold", "Helvetica", FontWeightBold, 32, "Helvetica-Bold", Enc::Standard, 1},
    {"Helvetica-Oblique", "Helvetica", FontWeightMedium, 96, "Helvetica", Enc::Standard, 1},
    {"Helvetica-BoldOblique", "Helvetica", FontWeightBold, 96, "Helvetica-Bold", Enc::Standard, 1},
    {"Times-Roman", "Times", FontWeightRoman, 32, "Times-Roman", Enc::Standard, 2},
    {"Times-Bold", "Times", FontWeightBold, 32, "Times-Bold", Enc::Standard, 2},
    {"Times-Italic", "Times", FontWeightMedium, 96, "Times-Italic", Enc::Standard, 2},
    {"Times-BoldItalic", "Times", FontWeightBold, 96, "Times-BoldItalic", Enc::Standard, 2},
    {"Symbol", "Symbol", FontWeightMedium, 4, "Symbol", Enc::Symbol, 3},
    {"ZapfDingbats", "ZapfDingbats", FontWeightMedium, 4, "ZapfDingbats", Enc::ZapfDingbats, 4},
};
// Sizes the arrays in family(), so it must stay above the largest familyIndex.
constexpr int kFamilies = 5;

using TablePtr = std::shared_ptr<const CharMetricsMap>;

struct Family {
  std::unordered_map<std::string, TablePtr> tables;  // by AFM name
  std::unordered_map<std::string, Descriptor> descriptors;
};

// Parses without regard to the locale. Text that does not start with a number, including empty
// text, leaves 0; leading spaces are not skipped, so callers strip them.
double number(std::string_view s) {
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// The table gets U+00A0 as U+0020 here, once, so no construction writes a shared table.
TablePtr buildTable(const te::AfmFile& afm) {
  auto t = std::make_shared<CharMetricsMap>();
  t->reserve(afm.chars.size() + 1);
  for (const te::AfmChar& c : afm.chars) {
    auto [r, found] = te::GlyphToRune(c.name);
    // Glyphs whose name has no code point are left out. When two names give the same code point,
    // emplace keeps the first width.
    if (found) t->emplace(r, CharMetrics{c.wx, 0});
  }
  // A width the AFM itself gives for U+00A0 stays, because emplace does not overwrite.
  if (auto sp = t->find(0x20); sp != t->end()) t->emplace(0xA0, sp->second);
  return t;
}

// Parses the AFM of every row in the family for its descriptor, but builds widths only for rows
// that own their table. Family 1 therefore ends with four descriptors and two tables, Helvetica
// and Helvetica-Bold.
Family buildFamily(int index) {
  Family f;
  for (const FontRow& row : kRows) {
    if (row.familyIndex != index) continue;
    te::AfmFile afm = te::ParseAfm(te::StandardFontAfm(row.name));
    Descriptor d;
    d.Name = row.name;
    d.Family = row.family;
    d.Weight = row.weight;
    d.Flags = row.flags;
    std::string_view bbox = afm.Header("FontBBox");
    for (double& v : d.BBox) {
      while (!bbox.empty() && bbox.front() == ' ') bbox.remove_prefix(1);
      // Each pass takes the text up to the next space: "-10 -20 300 400" gives -10 and leaves "
      // -20 300 400". The last number has no space after it, so npos takes the rest; missing
      // numbers become 0.
      std::size_t sp = bbox.find(' ');
      v = number(bbox.substr(0, sp));
      bbox = sp == std::string_view::npos ? std::string_view() : bbox.substr(sp);
    }
    d.ItalicAngle = number(afm.Header("ItalicAngle"));
    d.Ascent = number(afm.Header("Ascender"));
    d.Descent = number(afm.Header("Descender"));
    d.CapHeight = number(afm.Header("CapHeight"));
    d.XHeight = number(afm.Header("XHeight"));
    d.StemV = number(afm.Header("StdVW"));
    d.StemH = number(afm.Header("StdHW"));
    f.descriptors.emplace(row.name, std::move(d));
    if (std::string_view(row.table) == row.name) f.tables.emplace(row.name, buildTable(afm));
  }
  return f;
}

const Family& family(int index) {
  static std::once_flag once[kFamilies];
  static Family families[kFamilies];
  // Concurrent first callers wait here until the family is complete, and nothing writes it
  // afterwards. If the build throws, the flag stays unset and the next call tries again.
  std::call_once(once[index], [index] { families[index] = buildFamily(index); });
  return families[index];
}

// A template on the row index because StdFontConstructor is a plain function pointer and cannot
// carry the index as data; each row gets its own function.
template <int I>
StdFont makeFont() {
  const FontRow& row = kRows[I];
  const Family& f = family(row.familyIndex);
  TextEncoderPtr enc;
  switch (row.enc) {
    case Enc::Standard: enc = te::NewStandardEncoder(); break;
    case Enc::Symbol: enc = te::NewSymbolEncoder(); break;
    case Enc::ZapfDingbats: enc = te::NewZapfDingbatsEncoder(); break;
  }
  // The at() calls throw if a row and its family's maps disagree, rather than giving a font
  // without widths.
  return NewStdFontWithEncoding(f.descriptors.at(row.name), f.tables.at(row.table), std::move(enc));
}

using Registry = std::unordered_map<std::string, StdFontConstructor, core::StringHash, std::equal_to<>>;

void add(Registry& r, std::string_view name, StdFontConstructor fnc) {
  // emplace leaves an existing entry alone and reports false, so a duplicate stops the program
  // instead of silently changing what a name means.
  if (!r.emplace(std::string(name), fnc).second) {
    std::fprintf(stderr, "font already registered: %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
}

// The map is built on first use, so a registration made during static initialisation elsewhere
// already finds the built-in names in it.
Registry& registry() {
  static Registry r = [] {
    Registry reg;
    auto put = [&reg](std::string_view name, StdFontConstructor fnc, std::initializer_list<std::string_view> aliases) {
      add(reg, name, fnc);
      // An alias maps to the same constructor, so the font keeps its standard name: "Arial" gives
      // a font named Helvetica.
      for (auto a : aliases) add(reg, a, fnc);
    };
    put("Courier", &makeFont<0>, {"CourierCourierNew", "CourierNew"});
    put("Courier-Bold", &makeFont<1>, {"CourierNew,Bold"});
    put("Courier-Oblique", &makeFont<2>, {"CourierNew,Italic"});
    put("Courier-BoldOblique", &makeFont<3>, {"CourierNew,BoldItalic"});
    put("Helvetica", &makeFont<4>, {"Arial"});
    put("Helvetica-Bold", &makeFont<5>, {"Arial,Bold"});
    put("Helvetica-Oblique", &makeFont<6>, {"Arial,Italic"});
    put("Helvetica-BoldOblique", &makeFont<7>, {"Arial,BoldItalic"});
    // The styled names all give the one upright Symbol font.
    put("Symbol", &makeFont<12>, {"Symbol,Italic", "Symbol,Bold", "Symbol,BoldItalic"});
    put("ZapfDingbats", &makeFont<13>, {});
    put("Times-Roman", &makeFont<8>, {"TimesNewRoman", "Times"});
    put("Times-Bold", &makeFont<9>, {"TimesNewRoman,Bold", "Times,Bold"});
    put("Times-Italic", &makeFont<10>, {"TimesNewRoman,Italic", "Times,Italic"});
    put("Times-BoldItalic", &makeFont<11>, {"TimesNewRoman,BoldItalic", "Times,BoldItalic"});
    return reg;
  }();
  return r;
}

}  // namespace

std::string CharMetrics::String() const { return fmt::format("<{:.1f},{:.1f}>", Wx, Wy); }

std::pair<CharMetrics, bool> StdFont::GetRuneMetrics(Rune r) const {
  if (!metrics_) return {CharMetrics{}, false};
  auto it = metrics_->find(r);
  if (it == metrics_->end()) return {CharMetrics{}, false};
  return {it->second, true};
}

const CharMetricsMap& StdFont::GetMetricsTable() const {
  // Gives fonts without metrics something to return by reference that outlives the call.
  static const CharMetricsMap kEmpty;
  return metrics_ ? *metrics_ : kEmpty;
}

core::PdfObjectPtr StdFont::ToPdfObject() const {
  auto d = core::MakeDict();
  d->Set("Type", core::MakeName("Font"));
  d->Set("Subtype", core::MakeName("Type1"));
  d->Set("BaseFont", core::MakeName(desc_.Name));
  if (encoder_) d->Set("Encoding", encoder_->ToPdfObject());
  // Each call makes a new indirect object, so a caller that wants one shared font object must keep
  // the result.
  return core::MakeIndirectObject(d);
}

std::pair<StdFont, bool> NewStdFontByName(std::string_view name) {
  const Registry& r = registry();
  auto it = r.find(name);
  if (it == r.end()) return {StdFont(), false};
  // The constructor runs on each lookup, so two fonts of the same name have separate encoders but
  // share their widths.
  return {it->second(), true};
}

// Constructs nothing, so asking does not trigger the parsing of a family's metrics.
bool IsStdFont(std::string_view name) {
  const Registry& r = registry();
  return r.find(name) != r.end();
}

StdFont NewStdFont(fonts::Descriptor desc, std::shared_ptr<const CharMetricsMap> metrics) {
  return NewStdFontWithEncoding(std::move(desc), std::move(metrics), te::NewStandardEncoder());
}

StdFont NewStdFontWithEncoding(fonts::Descriptor desc, std::shared_ptr<const CharMetricsMap> metrics,
                               TextEncoderPtr encoder) {
  // Built-in tables already hold U+00A0 and pass through shared. A table with U+0020 alone is
  // copied first, since other fonts may hold it; one with neither is used as it is.
  if (metrics && !metrics->count(0xA0)) {
    if (auto sp = metrics->find(0x20); sp != metrics->end()) {
      auto copy = std::make_shared<CharMetricsMap>(*metrics);
      copy->emplace(0xA0, sp->second);
      metrics = std::move(copy);
    }
  }
  StdFont f;
  f.desc_ = std::move(desc);
  f.metrics_ = std::move(metrics);
  f.encoder_ = std::move(encoder);
  return f;
}

// The name and aliases share one namespace with the built-in fonts, so registering "Arial" again
// aborts.
void RegisterStdFont(std::string_view name, StdFontConstructor fnc, const std::vector<std::string_view>& aliases) {
  Registry& r = registry();
  add(r, name, fnc);
  for (auto a : aliases) add(r, a, fnc);
}

// These bypass the registry, so they work whatever is registered; each number must match its row
// in kRows, such as 8 for Times-Roman.
StdFont NewFontCourier() { return makeFont<0>(); }
StdFont NewFontCourierBold() { return makeFont<1>(); }
StdFont NewFontCourierOblique() { return makeFont<2>(); }
StdFont NewFontCourierBoldOblique() { return makeFont<3>(); }
StdFont NewFontHelvetica() { return makeFont<4>(); }
StdFont NewFontHelveticaBold() { return makeFont<5>(); }
StdFont NewFontHelveticaOblique() { return makeFont<6>(); }
StdFont NewFontHelveticaBoldOblique() { return makeFont<7>(); }
StdFont NewFontTimesRoman() { return makeFont<8>(); }
StdFont NewFontTimesBold() { return makeFont<9>(); }
StdFont NewFontTimesItalic() { return makeFont<10>(); }
StdFont NewFontTimesBoldItalic() { return makeFont<11>(); }
StdFont NewFontSymbol() { return makeFont<12>(); }
StdFont NewFontZapfDingbats() { return makeFont<13>(); }

}  // namespace doriziveze::model::internal::fonts
