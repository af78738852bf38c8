// The standard 14 fonts that every PDF reader knows without an embedded program: their
// descriptor values, widths and built-in encodings, found by name (with common substitute
// names such as "Arial" and "TimesNewRoman").
// Thread safety: the registry is filled at start-up and each family's metrics are built once,
// at the first construction of one of its fonts, then shared read-only; a StdFont holds a new
// encoder, used by one thread at a time.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/internal/textencoding/text_encoder.h"

namespace doriziveze::model::internal::fonts {

using doriziveze::internal::textencoding::Rune;
using doriziveze::internal::textencoding::TextEncoderPtr;

// A font name as registered: a standard name or an alias.
using StdFontName = std::string;

// The Weight entry of a font's metrics file.
using FontWeight = int;
inline constexpr FontWeight FontWeightMedium = 0;
inline constexpr FontWeight FontWeightBold = 1;
inline constexpr FontWeight FontWeightRoman = 2;

// A glyph's advance in glyph space, thousandths of the text size.
struct CharMetrics {
  double Wx = 0;
  double Wy = 0;
  // "<Wx,Wy>" with one decimal each.
  std::string String() const;
  bool operator==(const CharMetrics&) const = default;
};

// Widths by Unicode code point.
using CharMetricsMap = std::unordered_map<Rune, CharMetrics>;

struct Descriptor {
  StdFontName Name;
  std::string Family;
  FontWeight Weight = FontWeightMedium;
  unsigned Flags = 0;  // PDF font flags
  std::array<double, 4> BBox{};  // llx, lly, urx, ury
  double ItalicAngle = 0;
  double Ascent = 0;
  double Descent = 0;
  double CapHeight = 0;
  double XHeight = 0;
  double StemV = 0;
  double StemH = 0;
};

// A standard font: a value whose copies share the metric table.
class StdFont {
 public:
  // The empty font (no name, no metrics, no encoder).
  StdFont() = default;

  std::string Name() const { return desc_.Name; }
  const TextEncoderPtr& Encoder() const { return encoder_; }
  // The glyph's metrics and whether the table has it; zero metrics when not.
  std::pair<CharMetrics, bool> GetRuneMetrics(Rune r) const;
  // The shared table itself; valid for the process.
  const CharMetricsMap& GetMetricsTable() const;
  fonts::Descriptor Descriptor() const { return desc_; }
  // An indirect object holding /Type /Font /Subtype /Type1 /BaseFont and /Encoding.
  core::PdfObjectPtr ToPdfObject() const;

 private:
  friend StdFont NewStdFontWithEncoding(fonts::Descriptor desc, std::shared_ptr<const CharMetricsMap> metrics,
                                        TextEncoderPtr encoder);
  fonts::Descriptor desc_;
  std::shared_ptr<const CharMetricsMap> metrics_;
  TextEncoderPtr encoder_;
};

// The font registered under exactly `name`; (empty font, false) for another name.
std::pair<StdFont, bool> NewStdFontByName(std::string_view name);
// Whether exactly `name` is registered.
bool IsStdFont(std::string_view name);

// A font with a new StandardEncoding encoder.
StdFont NewStdFont(fonts::Descriptor desc, std::shared_ptr<const CharMetricsMap> metrics);
// A font whose table answers U+00A0 as U+0020 where it lacks it (the built-in tables already
// do; another table is copied for that, never written).
StdFont NewStdFontWithEncoding(fonts::Descriptor desc, std::shared_ptr<const CharMetricsMap> metrics,
                               TextEncoderPtr encoder);

using StdFontConstructor = StdFont (*)();
// Registers `name` and then each alias with `fnc`; a name already present stops the program.
// REQUIRES: called at start-up, before any font is looked up by name.
void RegisterStdFont(std::string_view name, StdFontConstructor fnc, const std::vector<std::string_view>& aliases);

// The 14 fonts.
StdFont NewFontCourier();
StdFont NewFontCourierBold();
StdFont NewFontCourierOblique();
StdFont NewFontCourierBoldOblique();
StdFont NewFontHelvetica();
StdFont NewFontHelveticaBold();
StdFont NewFontHelveticaOblique();
StdFont NewFontHelveticaBoldOblique();
StdFont NewFontTimesRoman();
StdFont NewFontTimesBold();
StdFont NewFontTimesItalic();
StdFont NewFontTimesBoldItalic();
StdFont NewFontSymbol();
StdFont NewFontZapfDingbats();

}  // namespace doriziveze::model::internal::fonts
