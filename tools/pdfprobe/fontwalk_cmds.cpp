// pdfprobe commands over loaded fonts; the output is tab-separated:
//   fonts FILE                      a line per font object of the pages' resources, their forms
//                                   and their annotations' appearances: object and
//                                   generation numbers, base font, subtype, encoder, ToUnicode,
//                                   program kind, "ok" or the load error
//   fonttext FILE [PAGE] [--codes]  the shown text, pages ended by a form feed (control
//                                   characters of the text written \uXXXX, a backslash \\);
//                                   with --codes a line per code: page, font object, code,
//                                   U+XXXX..., Wx
#include <cstdio>
#include <string>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/internal/strutils/strutils.h"
#include "fonts_walk.h"
#include "probe.h"

namespace pdfprobe {
namespace {

using namespace doriziveze;

common::Result<std::unique_ptr<model::PdfReader>> openReader(const Args& a) {
  // Fonts of an encrypted file are read with the empty password when none was given.
  static const std::string none;
  return OpenReader(a.words[0], a.password ? a.password : &none);
}

std::string programKind(const model::PdfFont& f) {
  auto d = f.actualFont() ? f.actualFont()->getFontDescriptor() : nullptr;
  if (auto* t0 = dynamic_cast<const model::pdfFontType0*>(f.actualFont()); t0 && t0->DescendantFont) {
    d = t0->DescendantFont->actualFont()->getFontDescriptor();
  }
  if (!d) return "-";
  if (d->FontFile2) return d->fontFile2_ ? "FontFile2" : "FontFile2(unread)";
  if (d->FontFile) return d->fontFile_ ? "FontFile" : "FontFile(unread)";
  if (d->FontFile3) return "FontFile3";
  return "-";
}

int listFonts(const Args& a) {
  if (a.words.size() != 1) return Fail("usage: pdfprobe fonts FILE");
  auto r = openReader(a);
  if (!r) return Fail(r.error().message());
  auto n = (*r)->GetNumPages();
  if (!n) return Fail(n.error().message());
  FontWalker w(**r);
  for (int i = 1; i <= *n; ++i) w.CollectPageFonts(i);
  for (const auto& f : w.Fonts()) {
    std::int64_t gen = 0;
    if (auto ind = core::As<core::PdfIndirectObject>(f->obj)) gen = ind->GenerationNumber;
    if (!f->font) {
      std::printf("%lld\t%lld\t-\t-\t-\t-\t-\t%s\n", static_cast<long long>(f->objectNumber),
                  static_cast<long long>(gen), f->err.c_str());
      continue;
    }
    const auto& font = *f->font;
    auto enc = font.Encoder();
    std::string tu = font.ToUnicode();
    if (const auto* b = font.baseFields(); b && b->toUnicode) tu = "stream";
    std::printf("%lld\t%lld\t%s\t%s\t%s\t%s\t%s\tok\n", static_cast<long long>(f->objectNumber),
                static_cast<long long>(gen), font.BaseFont().c_str(), font.Subtype().c_str(),
                enc ? enc->String().c_str() : "-", tu.empty() ? "-" : tu.c_str(), programKind(font).c_str());
  }
  return 0;
}

int fonttext(const Args& a) {
  if (a.words.empty()) return Fail("usage: pdfprobe fonttext FILE [PAGE] [--codes]");
  bool codes = false;
  int only = 0;
  for (std::size_t i = 1; i < a.words.size(); ++i) {
    if (a.words[i] == "--codes") {
      codes = true;
    } else {
      only = std::atoi(a.words[i].c_str());
    }
  }
  auto r = openReader(a);
  if (!r) return Fail(r.error().message());
  auto n = (*r)->GetNumPages();
  if (!n) return Fail(n.error().message());
  FontWalker w(**r);
  auto onCode = [](const ShownCode& c) {
    std::string cps;
    for (char32_t r : internal::strutils::DecodeUTF8(c.text)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%sU+%04X", cps.empty() ? "" : " ", static_cast<unsigned>(r));
      cps += buf;
    }
    std::printf("%d\t%lld\t%04x\t%s\t%g\n", c.page, static_cast<long long>(c.font->objectNumber), c.code, cps.c_str(),
                c.wx);
  };
  for (int i = 1; i <= *n; ++i) {
    if (only && i != only) continue;
    if (codes) {
      w.WalkPage(i, onCode);
    } else {
      // The page's form feed is the separator; the text's own control characters are escaped.
      auto t = w.WalkPage(i);
      if (!t.empty() && t.back() == '\f') t.pop_back();
      t = EscapeControls(t) + '\f';
      std::fwrite(t.data(), 1, t.size(), stdout);
    }
  }
  return 0;
}

Registration rFonts{{"fonts", "fonts FILE  a line per font object: numbers, base font, subtype, encoder, ToUnicode, program, load result", &listFonts}};
Registration rFontText{{"fonttext", "fonttext FILE [PAGE] [--codes]  the text the fonts give, or a line per code", &fonttext}};

}  // namespace
}  // namespace pdfprobe
