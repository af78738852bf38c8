// pdfprobe commands over content streams and the text walk:
//   marks FILE [PAGE]   one line per mark in drawing order:
//                       page orient llx lly urx ury fontsize "text" (the page box and the font
//                       size in %.2f, the text as a JSON string); a page whose walk fails
//                       prints "page: error: TEXT"
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/extractor/extractor.h"
#include "doriziveze/extractor/model_fonts.h"
#include "doriziveze/model/reader.h"
#include "probe.h"

namespace pdfprobe {
namespace {

using namespace doriziveze;

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int marks(const Args& a) {
  if (a.words.empty() || a.words.size() > 2) return Fail("usage: pdfprobe marks FILE [PAGE]");
  // An encrypted file is opened with the empty user password when none is given.
  static const std::string none;
  auto r = OpenReader(a.words[0], a.password ? a.password : &none);
  if (!r) return Fail(r.error().message());
  auto& reader = **r;
  auto n = reader.GetNumPages();
  if (!n) return Fail(n.error().message());
  int first = 1, last = *n;
  if (a.words.size() == 2) {
    first = last = std::atoi(a.words[1].c_str());
    if (first < 1 || first > *n) return Fail("no such page: " + a.words[1]);
  }
  extractor::DocumentCache cache(&extractor::ModelFonts(), reader.parser ? reader.parser->limits() : core::Limits::Default());
  for (int i = first; i <= last; ++i) {
    auto page = reader.GetPage(i);
    if (!page) {
      std::printf("%d: error: %s\n", i, page.error().message().c_str());
      continue;
    }
    auto e = extractor::Extractor::New(**page, &cache);
    if (!e) {
      std::printf("%d: error: %s\n", i, e.error().message().c_str());
      continue;
    }
    auto t = (*e)->ExtractPageText();
    if (!t) {
      std::printf("%d: error: %s\n", i, t.error().message().c_str());
      continue;
    }
    for (const auto& m : t->pageText.marks) {
      auto x = m.ToTextMark();
      std::fputs(fmt::format("{} {} {:.2f} {:.2f} {:.2f} {:.2f} {:.2f} {}\n", i, m.orient, x.BBox.Llx, x.BBox.Lly,
                             x.BBox.Urx, x.BBox.Ury, x.FontSize, jsonString(x.Text))
                     .c_str(),
                 stdout);
    }
  }
  return 0;
}

Registration rMarks{{"marks", "marks FILE [PAGE]", &marks}};

}  // namespace
}  // namespace pdfprobe
