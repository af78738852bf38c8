#include "doriziveze/extractor/text_mark.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/strutils/strutils.h"

namespace doriziveze::extractor {

using common::Log;

namespace {

void normalize(PdfRectangle& r) {
  if (r.Llx > r.Urx) std::swap(r.Llx, r.Urx);
  if (r.Lly > r.Ury) std::swap(r.Lly, r.Ury);
}

// 0..1 to 0..255, truncated; out-of-range and NaN components are pinned first.
std::uint8_t channel(double v) {
  if (!(v >= 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(v * 255);
}

const std::unordered_map<Rune, Rune>& diacritics() {
  static const std::unordered_map<Rune, Rune> t = {
      {0x0060, 0x0300}, {0x02CB, 0x0300}, {0x0027, 0x0301}, {0x00B4, 0x0301}, {0x02B9, 0x0301},
      {0x02CA, 0x0301}, {0x005E, 0x0302}, {0x02C6, 0x0302}, {0x007E, 0x0303}, {0x02DC, 0x0303},
      {0x00AF, 0x0304}, {0x02C9, 0x0304}, {0x02D8, 0x0306}, {0x02D9, 0x0307}, {0x00A8, 0x0308},
      {0x00B0, 0x030A}, {0x02DA, 0x030A}, {0x02BA, 0x030B}, {0x02DD, 0x030B}, {0x02C7, 0x030C},
      {0x02C8, 0x030D}, {0x0022, 0x030E}, {0x02BB, 0x0312}, {0x02BC, 0x0313}, {0x0486, 0x0313},
      {0x055A, 0x0313}, {0x02BD, 0x0314}, {0x0485, 0x0314}, {0x0559, 0x0314}, {0x02D4, 0x031D},
      {0x02D5, 0x031E}, {0x02D6, 0x031F}, {0x02D7, 0x0320}, {0x02B2, 0x0321}, {0x00B8, 0x0327},
      {0x02CC, 0x0329}, {0x02B7, 0x032B}, {0x02CD, 0x0331}, {0x005F, 0x0332}, {0x204E, 0x0359},
  };
  return t;
}

}  // namespace

Rune diacriticToCombining(Rune r) {
  auto it = diacritics().find(r);
  return it == diacritics().end() ? 0 : it->second;
}

NewMark newTextMark(std::string text, const transform::Matrix& trm, transform::Point end, const TextFont* font,
                    double charspacing, Color fill, Color stroke, const PdfRectangle& M) {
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
  orient %= 360;

  NewMark r{};
  PdfRectangle c{};
  r.onPage = b.Urx >= M.Llx && b.Llx <= M.Urx && b.Lly <= M.Ury && b.Ury >= M.Lly;
  if (r.onPage) {
    c = {std::max(b.Llx, M.Llx), std::max(b.Lly, M.Lly), std::min(b.Urx, M.Urx), std::min(b.Ury, M.Ury)};
  } else {
    Log.Debug("Text mark outside page. text={:?}", text);
  }
  double W = M.Urx, H = M.Ury;
  PdfRectangle o = c;
  switch (orient) {
    case 90: o = {H - c.Ury, c.Llx, H - c.Lly, c.Urx}; break;
    case 180: o = {W - c.Llx, H - c.Lly, W - c.Urx, H - c.Ury}; break;
    case 270: o = {c.Ury, W - c.Llx, c.Lly, W - c.Urx}; break;
    default: break;
  }
  normalize(o);
  textMark& m = r.mark;
  m.box = o;
  m.orient = orient;
  m.text = std::move(text);
  m.font = font;
  m.fontsize = height;
  m.charspacing = charspacing;
  m.trm = trm;
  m.end = end;
  m.originaBBox = c;
  m.fillColor = fill;
  m.strokeColor = stroke;
  return r;
}

TextMark textMark::ToTextMark() const {
  TextMark t;
  t.Text = text;
  t.Original = original;
  t.BBox = originaBBox;
  t.Font = font;
  t.FontSize = fontsize;
  t.FillColor = fillColor;
  t.StrokeColor = strokeColor;
  return t;
}

std::string textMark::String() const {
  return fmt::format("{:.2f} {:.2f} {:.2f} {:.2f} fontsize={:.2f} \"{}\"", box.Llx, box.Lly, box.Urx, box.Ury,
                     fontsize, text);
}

bool textMark::inDiacriticArea(const textMark& d) const {
  const PdfRectangle& b = box;
  const PdfRectangle& e = d.box;
  return std::fabs((b.Llx - e.Llx) + (b.Urx - e.Urx)) < 0.5 * std::fabs(b.Urx - b.Llx) &&
         std::fabs(b.Lly - e.Lly) < 0.5 * std::fabs(b.Ury - b.Lly);
}

const TextMark& spaceMark() {
  static const TextMark m = [] {
    TextMark t;
    t.Text = "[X]";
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
