// pdfprobe commands over glyph names, single-byte encodings and the standard 14 fonts; the
// output is tab-separated:
//   glyph NAME...    a line per name: the name and U+XXXX, or "-" when it names nothing
//   encoding NAME    a line per code of a built-in encoding: 0xHH, U+XXXX, canonical glyph name
//   stdfont NAME     the descriptor values, then a line per rune: U+XXXX and its width
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "doriziveze/internal/textencoding/textencoding.h"
#include "doriziveze/model/internal/fonts/fonts.h"
#include "probe.h"

namespace pdfprobe {
namespace {

namespace te = doriziveze::internal::textencoding;
namespace fonts = doriziveze::model::internal::fonts;

int glyph(const Args& a) {
  if (a.words.empty()) return Fail("usage: pdfprobe glyph NAME...");
  for (const auto& name : a.words) {
    auto [r, found] = te::GlyphToRune(name);
    if (found) {
      std::printf("%s\tU+%04X\n", name.c_str(), static_cast<unsigned>(r));
    } else {
      std::printf("%s\t-\n", name.c_str());
    }
  }
  return 0;
}

int encoding(const Args& a) {
  if (a.words.size() != 1) return Fail("usage: pdfprobe encoding NAME");
  auto enc = te::NewSimpleTextEncoder(a.words[0], {});
  if (!enc) return Fail(enc.error().message());
  for (te::CharCode code : (*enc)->Charcodes()) {
    auto [r, found] = (*enc)->CharcodeToRune(code);
    if (!found) continue;
    std::printf("0x%02X\tU+%04X\t%s\n", code, static_cast<unsigned>(r), te::RuneToGlyph(r).first.c_str());
  }
  return 0;
}

int stdfont(const Args& a) {
  if (a.words.size() != 1) return Fail("usage: pdfprobe stdfont NAME");
  auto [f, found] = fonts::NewStdFontByName(a.words[0]);
  if (!found) return Fail("not a standard font: " + a.words[0]);
  auto d = f.Descriptor();
  std::printf("Name\t%s\nFamily\t%s\nWeight\t%d\nFlags\t%u\n", d.Name.c_str(), d.Family.c_str(), d.Weight, d.Flags);
  std::printf("BBox\t%g %g %g %g\n", d.BBox[0], d.BBox[1], d.BBox[2], d.BBox[3]);
  std::printf("ItalicAngle\t%g\nAscent\t%g\nDescent\t%g\nCapHeight\t%g\nXHeight\t%g\nStemV\t%g\nStemH\t%g\n",
              d.ItalicAngle, d.Ascent, d.Descent, d.CapHeight, d.XHeight, d.StemV, d.StemH);
  std::vector<std::pair<te::Rune, double>> widths;
  for (const auto& [r, m] : f.GetMetricsTable()) widths.emplace_back(r, m.Wx);
  std::sort(widths.begin(), widths.end());
  for (const auto& [r, w] : widths) std::printf("U+%04X\t%g\n", static_cast<unsigned>(r), w);
  return 0;
}

Registration rGlyph{{"glyph", "glyph NAME...", &glyph}};
Registration rEncoding{{"encoding", "encoding NAME", &encoding}};
Registration rStdfont{{"stdfont", "stdfont NAME", &stdfont}};

}  // namespace
}  // namespace pdfprobe
