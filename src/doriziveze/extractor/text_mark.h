// Text marks: one positioned character code of a page, in its internal form (box in the frame
// of its reading orientation) and its exported form (page box, colours, offset in the text),
// with the space mark, the spacing-diacritics table and the conversion of PDF colours.
// Thread safety: marks are values of the page text that made them; the tables are read-only.
#pragma once

#include <cstdint>
#include <string>

#include "doriziveze/extractor/text_font.h"
#include "doriziveze/internal/transform/matrix.h"
#include "doriziveze/internal/transform/point.h"
#include "doriziveze/model/colorspace.h"
#include "doriziveze/model/structures.h"

namespace doriziveze::extractor {

using model::PdfRectangle;

// An opaque 8-bit RGB colour.
struct Color {
  std::uint8_t R = 0, G = 0, B = 0, A = 255;
  bool operator==(const Color&) const = default;
};
inline constexpr Color kBlack{0, 0, 0, 255};
inline constexpr Color kWhite{255, 255, 255, 255};

struct TextMark {
  std::string Text;
  std::string Original;
  PdfRectangle BBox;                  // page coordinates, clipped to the media box
  const TextFont* Font = nullptr;     // owned by the document's font cache
  double FontSize = 0;
  std::int64_t Offset = 0;            // byte position of Text in the page text (set by the views)
  bool Meta = false;                  // inserted by the views, stands for no glyph
  Color FillColor = kBlack;
  Color StrokeColor = kBlack;

  std::string String() const;
};

// The mark the views copy for the space they insert between words.
const TextMark& spaceMark();

struct textMark {
  PdfRectangle box;  // in the frame of orient, Llx <= Urx and Lly <= Ury
  int orient = 0;    // 0, 90, 180 or 270
  std::string text;
  std::string original;
  const TextFont* font = nullptr;
  double fontsize = 0;
  double charspacing = 0;
  transform::Matrix trm;
  transform::Point end;
  PdfRectangle originaBBox;  // page coordinates, clipped
  Color fillColor = kBlack;
  Color strokeColor = kBlack;

  const PdfRectangle& bbox() const { return box; }
  TextMark ToTextMark() const;
  std::string String() const;
  // Whether d lies where a diacritic of this mark sits.
  bool inDiacriticArea(const textMark& d) const;
};

// The mark of one glyph drawn with trm whose advance ends at `end`, clipped to mediaBox;
// onPage is false when the glyph lies entirely off the page.
struct NewMark {
  textMark mark;
  bool onPage;
};
NewMark newTextMark(std::string text, const transform::Matrix& trm, transform::Point end, const TextFont* font,
                    double charspacing, Color fill, Color stroke, const PdfRectangle& mediaBox);

// A colour of a space as an 8-bit RGB colour; black without one, or when it does not convert.
Color pdfColorToGoColor(const model::PdfColorspace* space, const model::PdfColorPtr& color);

// The combining mark of a spacing diacritic, or 0.
Rune diacriticToCombining(Rune r);

}  // namespace doriziveze::extractor
