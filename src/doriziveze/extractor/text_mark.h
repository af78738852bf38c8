// Text marks: one positioned character code of a page, in its internal form (box in the frame
// of its reading orientation) and its exported form (page box, colours, offset in the text),
// with the space mark, the spacing-diacritics table and the conversion of PDF colours.
// Thread safety: marks are values of the page text that made them; the tables are read-only.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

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

// The text of one mark, 8 bytes: up to 7 bytes held in place (a glyph's text is nearly always
// one code point), longer texts in a block of their own. A page at the marks limit holds a
// million of them, so no std::string (32 bytes, and a block beyond 15).
class MarkText {
 public:
  MarkText() { setEmpty(); }
  MarkText(std::string_view s) { init(s); }  // NOLINT: a text converts implicitly
  MarkText(const char* s) : MarkText(std::string_view(s)) {}
  MarkText(const std::string& s) : MarkText(std::string_view(s)) {}
  MarkText(const MarkText& o) { init(o.view()); }
  MarkText(MarkText&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    o.setEmpty();
  }
  MarkText& operator=(const MarkText& o) { return *this = o.view(); }
  MarkText& operator=(MarkText&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(raw_, o.raw_, sizeof raw_);
      o.setEmpty();
    }
    return *this;
  }
  // s may be a view of this text.
  MarkText& operator=(std::string_view s) {
    MarkText t(s);
    return *this = std::move(t);
  }
  MarkText& operator=(const char* s) { return *this = std::string_view(s); }
  MarkText& operator=(const std::string& s) { return *this = std::string_view(s); }
  ~MarkText() { release(); }

  std::string_view view() const {
    if (inPlace()) return {reinterpret_cast<const char*>(raw_ + 1), static_cast<std::size_t>(raw_[0] >> 1)};
    const Block* b = block();
    return {b->data, b->size};
  }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }

  friend bool operator==(const MarkText& a, const MarkText& b) { return a.view() == b.view(); }
  friend bool operator==(const MarkText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const MarkText& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const MarkText& a, const std::string& b) { return a.view() == std::string_view(b); }
  friend std::string operator+(const MarkText& a, std::string_view b) {
    std::string r(a.view());
    r += b;
    return r;
  }

  static constexpr std::size_t kInPlace = 7;

 private:
  // A text longer than kInPlace: its size and bytes. Blocks come from operator new, aligned to
  // at least 8, so the lowest bit of their address is 0; a text in place sets that bit of the
  // first byte (its length times 2, plus 1). The first byte is the address's lowest on the
  // little-endian machines the engine is built for.
  struct Block {
    std::size_t size;
    char data[1];
  };
  static_assert(std::endian::native == std::endian::little);

  bool inPlace() const { return (raw_[0] & 1) != 0; }
  Block* block() const {
    Block* b;
    std::memcpy(&b, raw_, sizeof b);
    return b;
  }
  void setEmpty() {
    std::memset(raw_, 0, sizeof raw_);
    raw_[0] = 1;
  }
  void init(std::string_view s);
  void release() {
    if (!inPlace()) ::operator delete(block());
  }

  unsigned char raw_[8];
};
static_assert(sizeof(MarkText) == 8);

std::ostream& operator<<(std::ostream& os, const MarkText& t);

// One positioned character code as the layout takes it, 80 bytes: a page at the marks limit
// holds a million. The page box of a turned mark (orient not 0), which differs from its
// oriented box, is kept in a block of its own; an upright mark's page box is its box.
struct textMark {
  PdfRectangle box;  // in the frame of orient, Llx <= Urx and Lly <= Ury
  double fontsize = 0;
  const TextFont* font = nullptr;
  MarkText text;

 private:
  PdfRectangle* turned_ = nullptr;  // the page box when it is not `box`

 public:
  Color fillColor = kBlack;
  Color strokeColor = kBlack;
  std::int16_t orient = 0;  // 0, 90, 180 or 270

  textMark() = default;
  textMark(const textMark& o);
  textMark(textMark&& o) noexcept;
  textMark& operator=(const textMark& o);
  textMark& operator=(textMark&& o) noexcept;
  ~textMark() { delete turned_; }

  const PdfRectangle& bbox() const { return box; }
  // The box in page coordinates, clipped to the media box.
  const PdfRectangle& originaBBox() const { return turned_ ? *turned_ : box; }
  // Sets the page box; `box` must be set first (an equal page box takes no block).
  void setPageBox(const PdfRectangle& c);
  // The code point the font's encoder gives for the code, as UTF-8; empty when there is none.
  std::string original() const;
  void setOriginal(Rune r);

  TextMark ToTextMark() const;
  std::string String() const;
  // Whether d lies where a diacritic of this mark sits.
  bool inDiacriticArea(const textMark& d) const;

 private:
  static constexpr char32_t kNoOriginal = 0xFFFFFFFF;
  char32_t original_ = kNoOriginal;
};
static_assert(sizeof(textMark) == 80);

// The mark of one glyph drawn with trm whose advance ends at `end`, clipped to mediaBox;
// onPage is false when the glyph lies entirely off the page.
struct NewMark {
  textMark mark;
  bool onPage;
};
NewMark newTextMark(std::string_view text, const transform::Matrix& trm, transform::Point end, const TextFont* font,
                    Color fill, Color stroke, const PdfRectangle& mediaBox);
// The same, made in `m` (whose text, font and colours the caller sets); whether it is on the page.
bool placeTextMark(textMark& m, const transform::Matrix& trm, transform::Point end, const PdfRectangle& mediaBox);

// A colour of a space as an 8-bit RGB colour; black without one, or when it does not convert.
Color pdfColorToGoColor(const model::PdfColorspace* space, const model::PdfColorPtr& color);

// The combining mark of a spacing diacritic, or 0.
Rune diacriticToCombining(Rune r);

}  // namespace doriziveze::extractor
