/*
 * Places drawn glyphs as text marks and turns marks into their exported records. Placement snaps
 * the text matrix to a quarter turn, clips the glyph's box to the media box and maps it into the
 * frame of that orientation; the page box is stored apart only when it differs from the mapped
 * one. The exported record is read back from both boxes' owner, with its offset left for the page
 * views to fill in. Copying and moving keep one owner for each of a mark's two possible heap
 * blocks, the long text and the turned page box.
 */
#include "doriziveze/extractor/text_mark.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <utility>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/strutils/strutils.h"

namespace doriziveze::extractor {

using common::Log;

namespace {

// Puts the corners in order. A box built from a start point, an end point and a signed height can
// have them swapped, and the clipping and overlap tests in placeTextMark assume ordered corners.
void normalize(PdfRectangle& r) {
  if (r.Llx > r.Urx) std::swap(r.Llx, r.Urx);
  if (r.Lly > r.Ury) std::swap(r.Lly, r.Ury);
}

// 0..1 to 0..255, truncated; out-of-range and NaN components are pinned first.
std::uint8_t channel(double v) {
  // Written as a negated comparison so that NaN, which fails every ordering test, also gives 0. An
  // in-range 0.5 becomes 127, since 127.5 is truncated.
  if (!(v >= 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(v * 255);
}

// The spacing diacritics and their combining marks, sorted by the spacing character.
constexpr std::array<std::pair<Rune, Rune>, 40> kDiacritics = [] {
  std::array<std::pair<Rune, Rune>, 40> t = {{
      {0x0060, 0x0300}, {0x02CB, 0x0300}, {0x0027, 0x0301}, {0x00B4, 0x0301}, {0x02B9, 0x0301},
      {0x02CA, 0x0301}, {0x005E, 0x0302}, {0x02C6, 0x0302}, {0x007E, 0x0303}, {0x02DC, 0x0303},
      {0x00AF, 0x0304}, {0x02C9, 0x0304}, {0x02D8, 0x0306}, {0x02D9, 0x0307}, {0x00A8, 0x0308},
      {0x00B0, 0x030A}, {0x02DA, 0x030A}, {0x02BA, 0x030B}, {0x02DD, 0x030B}, {0x02C7, 0x030C},
      {0x02C8, 0x030D}, {0x0022, 0x030E}, {0x02BB, 0x0312}, {0x02BC, 0x0313}, {0x0486, 0x0313},
      {0x055A, 0x0313}, {0x02BD, 0x0314}, {0x0485, 0x0314}, {0x0559, 0x0314}, {0x02D4, 0x031D},
      {0x02D5, 0x031E}, {0x02D6, 0x031F}, {0x02D7, 0x0320}, {0x02B2, 0x0321}, {0x00B8, 0x0327},
      {0x02CC, 0x0329}, {0x02B7, 0x032B}, {0x02CD, 0x0331}, {0x005F, 0x0332}, {0x204E, 0x0359},
  }};
  // The literal above is grouped by combining mark, so it is sorted at compile time; both the
  // range test and the binary search in diacriticToCombining depend on this order.
  std::sort(t.begin(), t.end());
  return t;
}();

}  // namespace

// Called for every mark twice by the word builder: letters, nearly every call, are passed
// over before the search.
Rune diacriticToCombining(Rune r) {
  if (r < kDiacritics.front().first || r > kDiacritics.back().first) return 0;
  // These are the table's ASCII entries repeated by hand. A new ASCII entry in kDiacritics is
  // never found unless it is added here too.
  if (r < 0x80 && r != 0x22 && r != 0x27 && r != 0x5E && r != 0x5F && r != 0x60 && r != 0x7E) return 0;
  auto it = std::lower_bound(kDiacritics.begin(), kDiacritics.end(), r,
                             [](const std::pair<Rune, Rune>& e, Rune v) { return e.first < v; });
  return it != kDiacritics.end() && it->first == r ? it->second : 0;
}

// Overwrites raw_ without releasing a block it may hold, so it may run only on a text under
// construction; assignment goes through a temporary for that reason.
void MarkText::init(std::string_view s) {
  if (s.size() <= kInPlace) {
    std::memset(raw_, 0, sizeof raw_);
    // A two-byte text gives 2 * 2 + 1 = 5 and the longest in-place text gives 15; the odd value is
    // what inPlace() tests.
    raw_[0] = static_cast<unsigned char>(s.size() << 1 | 1);
    if (!s.empty()) std::memcpy(raw_ + 1, s.data(), s.size());
    return;
  }
  // The size is counted from the data member on, so the block holds exactly the text's bytes and
  // no terminator.
  auto* b = static_cast<Block*>(::operator new(offsetof(Block, data) + s.size()));
  b->size = s.size();
  std::memcpy(b->data, s.data(), s.size());
  std::memcpy(raw_, &b, sizeof b);
}

std::ostream& operator<<(std::ostream& os, const MarkText& t) { return os << t.view(); }

// The page box is duplicated rather than shared, because each mark deletes its own; the font
// pointer is shared and not owned.
textMark::textMark(const textMark& o)
    : box(o.box), fontsize(o.fontsize), font(o.font), text(o.text),
      turned_(o.turned_ ? new PdfRectangle(*o.turned_) : nullptr), fillColor(o.fillColor),
      strokeColor(o.strokeColor), orient(o.orient), original_(o.original_) {}

textMark::textMark(textMark&& o) noexcept
    : box(o.box), fontsize(o.fontsize), font(o.font), text(std::move(o.text)), turned_(o.turned_),
      fillColor(o.fillColor), strokeColor(o.strokeColor), orient(o.orient), original_(o.original_) {
  // Without this both marks would delete the same block.
  o.turned_ = nullptr;
}

textMark& textMark::operator=(const textMark& o) {
  if (this != &o) {
    // The copy is made first and then moved in, so an allocation that throws leaves this mark
    // unchanged.
    textMark t(o);
    *this = std::move(t);
  }
  return *this;
}

textMark& textMark::operator=(textMark&& o) noexcept {
  if (this != &o) {
    box = o.box;
    fontsize = o.fontsize;
    font = o.font;
    text = std::move(o.text);
    // Frees the block this mark had before taking over the other's. The self-assignment test above
    // keeps a mark from deleting its own page box here.
    delete turned_;
    turned_ = o.turned_;
    o.turned_ = nullptr;
    fillColor = o.fillColor;
    strokeColor = o.strokeColor;
    orient = o.orient;
    original_ = o.original_;
  }
  return *this;
}

void textMark::setPageBox(const PdfRectangle& c) {
  // Compared bit for bit: a -0 corner prints otherwise than a 0 one.
  if (std::memcmp(&c, &box, sizeof c) == 0) {
    // Drops the block of an earlier placement, so originaBBox() falls back to `box` instead of
    // giving a stale rectangle.
    delete turned_;
    turned_ = nullptr;
  } else if (turned_) {
    *turned_ = c;
  } else {
    turned_ = new PdfRectangle(c);
  }
}

void textMark::setOriginal(Rune r) {
  // Any value that is not a scalar value encodes as U+FFFD, so it is kept as that.
  char32_t c = static_cast<char32_t>(r);
  // kNoOriginal lies beyond the Unicode range, so no value stored here can be mistaken for "none".
  original_ = (c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF)) ? c : 0xFFFD;
}

std::string textMark::original() const {
  if (original_ == kNoOriginal) return {};
  // ASCII, nearly every rune, is its own UTF-8.
  if (original_ < 0x80) return std::string(1, static_cast<char>(original_));
  return internal::strutils::EncodeUTF8(std::u32string_view(&original_, 1));
}

// Builds the box from the matrix's translation, the advance's end and the glyph height, then
// stores it in both frames. Angles are rounded to tens: 93 degrees counts as 90, while 45 rounds
// to 50, matches no quarter turn and is laid out as orientation 0.
bool placeTextMark(textMark& m, const transform::Matrix& trm, transform::Point end, const PdfRectangle& M) {
  // Upright text, nearly every glyph, skips the arc tangent and the hypotenuse: both give
  // exactly 0 and |d| there.
  const bool upright = trm.b() == 0 && trm.a() > 0;
  int orient = 0;
  if (!upright) {
    double theta = trm.Angle();
    // Matrices hold no NaN, so theta is finite and in [0, 360].
    orient = std::isfinite(theta) ? static_cast<int>(std::lround(theta / 10)) * 10 : 0;
  }
  double height = orient % 180 == 90 ? trm.ScalingFactorX()
                  : upright && trm.c() == 0 ? std::fabs(trm.d())
                                            : trm.ScalingFactorY();
  auto [sx, sy] = trm.Translation();
  PdfRectangle b{sx, sy, end.X, end.Y};
  switch (orient % 360) {
    case 0: b.Ury = end.Y + height; break;
    case 90: b.Urx = end.X - height; break;
    case 180: b.Ury = end.Y - height; break;
    case 270: b.Urx = end.X + height; break;
    default:
      orient = 0;
      b.Ury = end.Y + height;
  }
  normalize(b);
  // An angle of 355 degrees or more rounds to 360, which becomes 0 here.
  orient %= 360;

  PdfRectangle c{};
  // The comparisons are inclusive, so a glyph that merely touches the media box's edge is on the
  // page. One outside keeps the all-zero page box set above.
  const bool onPage = b.Urx >= M.Llx && b.Llx <= M.Urx && b.Lly <= M.Ury && b.Ury >= M.Lly;
  if (onPage) {
    c = {std::max(b.Llx, M.Llx), std::max(b.Lly, M.Lly), std::min(b.Urx, M.Urx), std::min(b.Ury, M.Ury)};
  } else {
    Log.Debug("Text mark outside page. text={:?}", m.text.view());
  }
  double W = M.Urx, H = M.Ury;
  PdfRectangle o = c;
  switch (orient) {
    case 90: o = {H - c.Ury, c.Llx, H - c.Lly, c.Urx}; break;
    // With W = 600 and H = 800, {100, 200, 150, 210} becomes {500, 600, 450, 590}, corners
    // swapped; the normalize below makes it {450, 590, 500, 600}.
    case 180: o = {W - c.Llx, H - c.Lly, W - c.Urx, H - c.Ury}; break;
    case 270: o = {c.Ury, W - c.Llx, c.Lly, W - c.Urx}; break;
    default: break;
  }
  normalize(o);
  m.box = o;
  m.orient = static_cast<std::int16_t>(orient);
  m.fontsize = height;
  m.setPageBox(c);
  return onPage;
}

NewMark newTextMark(std::string_view text, const transform::Matrix& trm, transform::Point end, const TextFont* font,
                    Color fill, Color stroke, const PdfRectangle& M) {
  NewMark r{};
  textMark& m = r.mark;
  m.text = text;
  m.font = font;
  m.fillColor = fill;
  m.strokeColor = stroke;
  // Comes after the text is set because placeTextMark logs it for a glyph off the page.
  r.onPage = placeTextMark(m, trm, end, M);
  return r;
}

TextMark textMark::ToTextMark() const {
  TextMark t;
  t.Text = text.str();
  t.Original = original();
  t.BBox = originaBBox();
  t.Font = font;
  t.FontSize = fontsize;
  t.FillColor = fillColor;
  t.StrokeColor = strokeColor;
  return t;
}

std::string textMark::String() const {
  return fmt::format("{:.2f} {:.2f} {:.2f} {:.2f} fontsize={:.2f} \"{}\"", box.Llx, box.Lly, box.Urx, box.Ury,
                     fontsize, text.view());
}

bool textMark::inDiacriticArea(const textMark& d) const {
  const PdfRectangle& b = box;
  const PdfRectangle& e = d.box;
  // The sum of the edge differences is twice the distance between the centres, so they must lie
  // within a quarter of this mark's width. For a box from 10 to 20, a centre at 17 passes (4 < 5)
  // and one at 18 does not (6).
  return std::fabs((b.Llx - e.Llx) + (b.Urx - e.Urx)) < 0.5 * std::fabs(b.Urx - b.Llx) &&
         std::fabs(b.Lly - e.Lly) < 0.5 * std::fabs(b.Ury - b.Lly);
}

const TextMark& spaceMark() {
  static const TextMark m = [] {
    TextMark t;
    // Moved in from a string of its own: assigned the literal, GCC 12 warns of an overlap that
    // cannot happen (its bug 105329), and a pragma here does not reach the static's inlining.
    t.Text = std::string("[X]");
    t.Original = " ";
    t.Meta = true;
    t.FillColor = kWhite;
    t.StrokeColor = kWhite;
    return t;
  }();
  return m;
}

std::string TextMark::String() const {
  std::string font = Font ? Font->String() : "";
  if (font.size() > 50) font = font.substr(0, 50) + "...";
  std::string codes;
  for (char32_t r : internal::strutils::DecodeUTF8(Text)) {
    if (!codes.empty()) codes += ' ';
    codes += fmt::format("{:02x}", static_cast<std::uint32_t>(r));
  }
  return fmt::format("{{TextMark: {} {:?}=[{}] ({:6.2f}, {:6.2f}) ({:6.2f}, {:6.2f}) {}{}}}", Offset, Text, codes,
                     BBox.Llx, BBox.Lly, BBox.Urx, BBox.Ury, font, Meta ? " *M*" : "");
}

// Falls back to black at each step that can fail, so a colour that cannot be converted never stops
// the text extraction.
Color pdfColorToGoColor(const model::PdfColorspace* space, const model::PdfColorPtr& color) {
  if (!space || !color) return kBlack;
  auto rgb = space->ColorToRGB(color);
  if (!rgb) {
    Log.Debug("WARN: could not convert color to RGB: {}", rgb.error().message());
    return kBlack;
  }
  auto* c = model::AsColor<model::PdfColorDeviceRGB>(*rgb);
  if (!c) {
    Log.Debug("WARN: converted color is not in the RGB colorspace");
    return kBlack;
  }
  return {channel(c->R()), channel(c->G()), channel(c->B()), 255};
}

}  // namespace doriziveze::extractor
