// The parts of an embedded TrueType program the font model uses: the character map, the glyph
// names of 'post', the advance widths and a few header values.
// Thread safety: a TtfType is a value; reading it is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "doriziveze/common/byte_view.h"
#include "doriziveze/common/limits.h"
#include "doriziveze/common/result.h"
#include "doriziveze/core/pdf_object.h"
#include "doriziveze/internal/cmap/cmap.h"
#include "doriziveze/internal/textencoding/text_encoder.h"

namespace doriziveze::model::internal::fonts {

using doriziveze::internal::textencoding::GID;
using doriziveze::internal::textencoding::Rune;
using doriziveze::internal::textencoding::TextEncoderPtr;
using doriziveze::internal::textencoding::GlyphName;

struct TtfType {
  std::uint16_t UnitsPerEm = 0;
  std::string PostScriptName;
  bool Bold = false;
  double ItalicAngle = 0;
  bool IsFixedPitch = false;
  std::int16_t TypoAscender = 0, TypoDescender = 0;
  std::int16_t UnderlinePosition = 0, UnderlineThickness = 0;
  std::int16_t Xmin = 0, Ymin = 0, Xmax = 0, Ymax = 0;
  std::int16_t CapHeight = 0;
  std::vector<std::uint16_t> Widths;              // by glyph index
  std::unordered_map<Rune, GID> Chars;            // code point (or Macintosh code) to glyph
  std::vector<GlyphName> GlyphNames;              // by glyph index; empty without 'post' names

  // A single-byte encoding over codes 0 to 255 named after their glyphs.
  [[nodiscard]] common::Result<doriziveze::internal::textencoding::SimpleEncoderPtr> MakeEncoder() const;
  std::shared_ptr<doriziveze::internal::cmap::CMap> MakeToUnicode() const;
  TextEncoderPtr NewEncoder() const;
  std::string String() const;
};

// The program's tables. Every read stays inside its table's extent from the directory (clipped to
// the data); fields past it read as 0, strings past it fail. The character-map walks stop at the
// limits' code budgets.
[[nodiscard]] common::Result<TtfType> ParseTrueType(common::ByteView data,
                                                    const common::Limits& limits = common::Limits::Default());
// The decoded /FontFile2 stream, parsed.
[[nodiscard]] common::Result<TtfType> NewFontFile2FromPdfObject(const core::PdfObjectPtr& obj);

// The 258 names of the standard Macintosh glyph order.
const std::vector<std::string_view>& macGlyphNames();

}  // namespace doriziveze::model::internal::fonts
