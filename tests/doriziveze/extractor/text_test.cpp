#include <gtest/gtest.h>

#include <cmath>

#include "doriziveze/extractor/extractor.h"
#include "fake_fonts.h"
#include "fake_resources.h"
#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/model/reader.h"
#include "../core/pdf_builder.h"
#include "walk_pages.h"

namespace doriziveze::extractor {
namespace {

using contentstream::ContentStreamParser;
using contentstream::FakeResources;

// A dictionary written in PDF syntax.
std::shared_ptr<core::PdfObjectDictionary> dict(const std::string& text) {
  ContentStreamParser p(text + " x");
  auto r = p.Parse();
  EXPECT_TRUE(r.err.ok());
  return core::As<core::PdfObjectDictionary>(r.ops.at(0).Params.at(0).ToObject());
}

std::shared_ptr<core::PdfObjectStream> form(const std::string& content, std::shared_ptr<core::PdfObjectDictionary> d) {
  auto s = std::make_shared<core::PdfObjectStream>();
  s->Dict = d ? d : core::MakeDict();
  s->Dict->Set("Subtype", core::MakeName("Form"));
  s->Stream.assign(content.begin(), content.end());
  return s;
}

// "orient llx lly urx ury size text" per mark, page boxes.
std::string dump(const PageText& t) {
  std::string s;
  for (const auto& m : t.marks) {
    const auto& b = m.originaBBox();
    s += fmt::format("{} {:.2f} {:.2f} {:.2f} {:.2f} {:.2f} {}|", m.orient, b.Llx, b.Lly, b.Urx, b.Ury, m.fontsize, m.text);
  }
  return s;
}

struct Page {
  FakeLoader loader;
  DocumentCache cache{&loader};
  std::shared_ptr<FakeResources> res;
  PdfRectangle media{0, 0, 612, 792};

  explicit Page(std::shared_ptr<core::PdfObjectDictionary> d = nullptr)
      : res(std::make_shared<FakeResources>(d ? d : dict("<< /Font << /F1 << /BaseFont /Helv >> >> >>"))) {}
  Result<PageTextResult> run(const std::string& content) {
    Extractor e(content, res, media, &cache);
    return e.ExtractPageText();
  }
  std::string marks(const std::string& content) {
    auto r = run(content);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r ? dump(r->pageText) : "error";
  }
};

TEST(TextWalk, GlyphBoxesAndAdvances) {
  static const struct {
    const char* name;
    const char* content;
    const char* want;
  } cases[] = {
      {"plain", "BT /F1 12 Tf (ab) Tj ET", "0 0.00 0.00 6.00 12.00 12.00 a|0 6.00 0.00 12.00 12.00 12.00 b|"},
      {"horizontal scaling", "BT /F1 12 Tf 50 Tz (ab) Tj ET", "0 0.00 0.00 3.00 12.00 12.00 a|0 3.00 0.00 6.00 12.00 12.00 b|"},
      {"rise raises the start only", "BT /F1 10 Tf 2 Ts (a) Tj ET", "0 0.00 2.00 5.00 10.00 10.00 a|"},
      {"char and word spacing", "BT /F1 10 Tf 1 Tc 3 Tw (a b) Tj ET",
       "0 0.00 0.00 5.00 10.00 10.00 a|0 6.00 0.00 14.00 10.00 10.00  |0 15.00 0.00 20.00 10.00 10.00 b|"},
      {"plus signs start numbers", "BT /F1 10 Tf +72 +700 Td (a) Tj ET", "0 72.00 700.00 77.00 710.00 10.00 a|"},
      {"TJ adjustment under Tz 50", "BT /F1 10 Tf 50 Tz [(a) -1000 (b)] TJ ET",
       "0 0.00 0.00 2.50 10.00 10.00 a|0 7.50 0.00 10.00 10.00 10.00 b|"},
      {"quote operators", "BT /F1 10 Tf 12 TL 0 100 Td (a) ' 2 4 (b) \" ET",
       "0 0.00 88.00 5.00 98.00 10.00 a|0 0.00 76.00 5.00 86.00 10.00 b|"},
      {"text matrix and CTM", "2 0 0 2 10 10 cm BT /F1 10 Tf 1 0 0 1 5 5 Tm (a) Tj ET",
       "0 20.00 20.00 30.00 40.00 20.00 a|"},
      {"cm inside BT does not move its glyphs", "BT /F1 10 Tf 1 0 0 1 50 0 cm (a) Tj ET", "0 0.00 0.00 5.00 10.00 10.00 a|"},
      {"rotated a quarter turn", "BT /F1 10 Tf 0 1 -1 0 100 100 Tm (a) Tj ET", "270 100.00 100.00 110.00 105.00 10.00 a|"},
      {"off the page, then back", "BT /F1 10 Tf -7 0 Td (ab) Tj 7 0 Td (c) Tj ET",
       "0 0.00 0.00 3.00 10.00 10.00 b|0 0.00 0.00 5.00 10.00 10.00 c|"},
      {"open text object at the end keeps its marks", "BT /F1 10 Tf (a) Tj", "0 0.00 0.00 5.00 10.00 10.00 a|"},
      {"text after ET dropped at the next BT", "BT /F1 10 Tf ET (a) Tj BT (b) Tj ET", "0 0.00 0.00 5.00 10.00 10.00 b|"},
      {"two BT in a row", "BT BT /F1 10 Tf (x) Tj ET", "0 0.00 0.00 5.00 10.00 10.00 x|"},
      // q saves the size 0 and Tf puts F1 into that saved entry; Q restores it.
      {"font set inside q, used after Q", "q BT /F1 12 Tf ET Q BT (x) Tj ET", "0 0.00 0.00 0.00 0.00 0.00 x|"},
      {"Q after a second Tf restores the first", "BT /F1 10 Tf q /F1 12 Tf Q (x) Tj ET", "0 0.00 0.00 5.00 10.00 10.00 x|"},
      // A missing font and a font failing to load are passed over like unsupported ones.
      {"missing font, then a good one", "BT /F9 10 Tf (a) Tj /F1 10 Tf (b) Tj ET", "0 0.00 0.00 5.00 10.00 10.00 b|"},
      {"colour errors do not end the page", "/CS9 cs 2 0 0 rg BT /F1 10 Tf (a) Tj ET", "0 0.00 0.00 5.00 10.00 10.00 a|"},
      {"raw inline data holding operators", "q BI /W 7 /H 1 /BPC 8 /CS /G ID EI Q Q)\nEI Q BT /F1 10 Tf (a) Tj ET",
       "0 0.00 0.00 5.00 10.00 10.00 a|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page p;
    EXPECT_EQ(p.marks(c.content), c.want);
  }
}

TEST(TextWalk, FontsCodesAndCounts) {
  Page p(dict("<< /Font << /F1 << /BaseFont /Helv >> /L << /BaseFont /Ligatures >> /N << /BaseFont /Nul >> "
              "/W << /BaseFont /NoWidth >> /T << /Subtype /Type3 >> /B << /BaseFont /Broken >> >> >>"));
  auto r = p.run("BT /L 10 Tf <FB80> Tj /N 10 Tf (0a) Tj /W 10 Tf (xa) Tj /T 10 Tf (zz) Tj /B 10 Tf (zz) Tj "
                 "/F1 10 Tf 1e308 Tc 1e308 Tw 0 Tz ( a) Tj ET");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // fi from the ligature; U+FFFD for 0x80; U+0000 makes no mark and no advance; a code
  // without width advances by 0; strings under an unsupported or broken font are skipped.
  std::string got = dump(r->pageText);
  EXPECT_EQ(got,
            "0 0.00 0.00 5.00 10.00 10.00 fi|0 5.00 0.00 10.00 10.00 10.00 \xEF\xBF\xBD|"
            "0 10.00 0.00 15.00 10.00 10.00 a|0 15.00 0.00 15.00 10.00 10.00 x|0 15.00 0.00 20.00 10.00 10.00 a|"
            "0 20.00 0.00 20.00 10.00 10.00  |0 20.00 0.00 20.00 10.00 10.00 a|");
  EXPECT_EQ(r->numChars, 2 + 2 + 2 + 2);
  EXPECT_EQ(r->numMisses, 1);
  for (const auto& m : r->pageText.marks) {
    EXPECT_TRUE(std::isfinite(m.originaBBox().Llx) && std::isfinite(m.originaBBox().Urx) && std::isfinite(m.fontsize));
  }
  // The fonts were loaded once each.
  EXPECT_EQ(p.loader.loads, 6);
}

TEST(TextWalk, OperatorErrorsEndThePage) {
  static const struct {
    const char* content;
    const char* err;
  } cases[] = {
      {"BT /F1 10 Tf [(a) /N] TJ ET", "type check error"},
      {"BT /F1 10 Tf 1 Td ET", "incorrect parameter count"},
      {"BT /F1 10 Tf 1 /x Td ET", "not a number"},
      {"BT 5 10 Tf ET", "type check error"},
      {"BT /F1 10 Tf 5 Tj ET", "type check error"},
      {"Do", "range check error"},
      {"BT ) ET", "invalid operand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Page p;
    auto r = p.run(c.content);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.err);
  }
}

TEST(TextWalk, FormsArePlacedAtEveryPlacement) {
  auto page = dict("<< /Font << /F1 << /BaseFont /Page >> >> >>");
  auto formRes = dict("<< /Font << /F1 << /BaseFont /Form >> >> >>");
  formRes->Set("XObject", core::MakeDict());
  auto fm = form("BT /F1 10 Tf (a) Tj ET", dict("<< /Matrix [1 0 0 1 100 0] >>"));
  fm->Dict->Set("Resources", formRes);
  auto xo = core::MakeDict();
  xo->Set("Fm1", fm);
  page->Set("XObject", xo);
  // The form places itself: that placement is skipped.
  core::As<core::PdfObjectDictionary>(formRes->Get("XObject"))->Set("Fm1", fm);
  Page p(page);
  auto r = p.run("BT /F1 10 Tf (p) Tj ET /Fm1 Do 1 0 0 1 0 50 cm /Fm1 Do");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(dump(r->pageText),
            "0 0.00 0.00 5.00 10.00 10.00 p|0 100.00 0.00 105.00 10.00 10.00 a|0 100.00 50.00 105.00 60.00 10.00 a|");
  EXPECT_EQ(r->numChars, 3);
  // The form's /F1 is its own font, not the page's.
  ASSERT_EQ(r->pageText.marks.size(), 3u);
  EXPECT_EQ(r->pageText.marks[0].font->String(), "FONT{fake Page}");
  EXPECT_EQ(r->pageText.marks[1].font->String(), "FONT{fake Form}");
  // A form placed inside a text object reaches the page at once, the object's marks at its ET;
  // text shown after the last ET is dropped.
  auto inside = p.run("BT /F1 10 Tf (p) Tj /Fm1 Do (q) Tj ET (r) Tj");
  ASSERT_TRUE(inside.ok()) << inside.error().message();
  EXPECT_EQ(dump(inside->pageText),
            "0 100.00 0.00 105.00 10.00 10.00 a|0 0.00 0.00 5.00 10.00 10.00 p|0 5.00 0.00 10.00 10.00 10.00 q|");
  // The self-placement is a cycle of handles; a parser breaks such links, this test does it here.
  core::As<core::PdfObjectDictionary>(formRes->Get("XObject"))->Clear();
}

// Whether the cache keeps a form parsed, keeps its content, or cannot keep it at all, every
// placement on every page shows the same text; a form that fails to parse shows none.
TEST(TextWalk, FormsShowAtEveryPlacementWhateverTheCacheHolds) {
  auto page = dict("<< /Font << /F1 << /BaseFont /Helv >> >> >>");
  auto xo = core::MakeDict();
  xo->Set("A", form("BT /F1 10 Tf (a) Tj ET", dict("<< /Matrix [1 0 0 1 100 0] >>")));
  xo->Set("B", form("BT /F1 10 Tf (b) Tj ) ET", nullptr));
  page->Set("XObject", xo);
  const std::string content = "/A Do /B Do 1 0 0 1 0 50 cm /A Do";
  for (std::uint64_t budget : {std::uint64_t{128} << 20, std::uint64_t{200}, std::uint64_t{0}}) {
    SCOPED_TRACE(budget);
    Limits limits;
    limits.maxFormCacheBytes = budget;
    FakeLoader loader;
    DocumentCache cache(&loader, limits);
    auto res = std::make_shared<FakeResources>(page);
    for (int pageNo = 0; pageNo < 2; ++pageNo) {
      Extractor e(content, res, {0, 0, 612, 792}, &cache);
      auto r = e.ExtractPageText();
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(dump(r->pageText), "0 100.00 0.00 105.00 10.00 10.00 a|0 100.00 50.00 105.00 60.00 10.00 a|");
      EXPECT_EQ(r->numChars, 2);
    }
  }
}

TEST(TextWalk, FormBombAndDepthStopAtTheLimits) {
  // Each form places the next eight times; the last shows text.
  auto res = dict("<< /Font << /F1 << /BaseFont /Helv >> >> >>");
  auto xo = core::MakeDict();
  res->Set("XObject", xo);
  std::string place;
  for (int i = 0; i < 8; ++i) place += "/X Do ";
  std::shared_ptr<core::PdfObjectStream> next = form("BT /F1 1 Tf (a) Tj ET", nullptr);
  for (int level = 0; level < 12; ++level) {
    auto r = dict("<< >>");
    auto x = core::MakeDict();
    x->Set("X", next);
    r->Set("XObject", x);
    r->Set("Font", res->Get("Font"));
    next = form(place, nullptr);
    next->Dict->Set("Resources", r);
  }
  xo->Set("X", next);
  Page p(res);
  // The fuzzing bounds keep this quick; the default ones stop it the same way, later.
  DocumentCache tight(&p.loader, Limits::Fuzzing());
  Extractor bomb("/X Do", p.res, p.media, &tight);
  auto r = bomb.ExtractPageText();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(common::Is(r.error(), common::ErrLimitExceeded)) << r.error().message();

  // Forms nested beyond the depth bound are skipped; the page goes on.
  Limits l;
  l.maxFormDepth = 3;
  DocumentCache cache(&p.loader, l);
  Extractor e("/X Do BT /F1 10 Tf (z) Tj ET", p.res, p.media, &cache);
  auto deep = e.ExtractPageText();
  ASSERT_TRUE(deep.ok()) << deep.error().message();
  EXPECT_EQ(dump(deep->pageText), "0 0.00 0.00 5.00 10.00 10.00 z|");
}

TEST(TextWalk, PageTextOfTheWalkedMarks) {
  Page p;
  Extractor e("BT /F1 10 Tf 72 700 Td (ab) Tj 0 -12 Td (cd) Tj ET", p.res, p.media, &p.cache);
  auto r = e.ExtractTextWithStats();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->text, "ab\ncd\n\n");
  EXPECT_EQ(r->numChars, 4);
  Extractor empty("", p.res, p.media, &p.cache);
  auto t = empty.ExtractText();
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "\n\n");
}

// A document read by the document model: its page with a form placed twice.
TEST(TextWalk, PagesOfADocument) {
  std::string content = "BT /F1 10 Tf 72 700 Td (p) Tj ET /Fm1 Do 1 0 0 1 0 100 cm /Fm1 Do";
  std::string formContent = "BT /F1 10 Tf (a) Tj ET";
  auto pdf = core::testing::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 7 0 R 8 0 R] /Count 3 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm1 6 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /BaseFont /Helv >>",
      "<< /Type /XObject /Subtype /Form /Matrix [1 0 0 1 100 0] /Length " + std::to_string(formContent.size()) +
          " >>\nstream\n" + formContent + "\nendstream",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 792 612 0] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm1 6 0 R >> >> >>",
  }, "/Root 1 0 R");
  auto reader = testing::ReadPdf(pdf.bytes);
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  FakeLoader loader;
  DocumentCache cache(&loader);
  auto r = testing::WalkPage(**reader, 1, cache);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The form's resources are the page's (it has none of its own).
  EXPECT_EQ(dump(r->pageText),
            "0 72.00 700.00 77.00 710.00 10.00 p|0 100.00 0.00 105.00 10.00 10.00 a|0 100.00 100.00 105.00 110.00 10.00 a|");
  // Corners in another order clip the same way.
  auto fr = testing::WalkPage(**reader, 3, cache);
  ASSERT_TRUE(fr.ok()) << fr.error().message();
  EXPECT_EQ(dump(fr->pageText), dump(r->pageText));
  auto second = (*reader)->GetPage(2);
  ASSERT_TRUE(second.ok());
  auto bad = Extractor::New(**second, &cache);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("extractor requires mediaBox. ", 0), 0u) << bad.error().message();
}

// `pages` pages that colour their text through one DeviceN space (by reference) whose tint
// transform is a sampled function of `tableBytes` bytes, stored Flate-compressed behind
// `trailingZeros` more bytes the table never reads.
std::string sharedTintDocument(int pages, std::size_t tableBytes, std::size_t trailingZeros) {
  std::string samples(tableBytes + trailingZeros, '\0');
  for (std::size_t i = 0; i < tableBytes; ++i) samples[i] = static_cast<char>(i * 7 % 251);
  auto z = core::NewFlateEncoder()->EncodeBytes(common::ToBytes(samples));
  std::string data(z->begin(), z->end());
  std::string content = "/CS0 cs 0.25 0.75 scn BT /F1 10 Tf 72 700 Td (tint) Tj ET";
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(6 + i) + " 0 R ";
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "[/DeviceN [/A /B] /DeviceRGB 5 0 R]",
      // Two inputs, three outputs: Size [n 1] holds tableBytes / 3 samples.
      "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [" + std::to_string(tableBytes / 3) +
          " 1] /BitsPerSample 8 /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" +
          data + "\nendstream",
  };
  for (int i = 0; i < pages; ++i) {
    // Each page has resources of its own, as producers write them, naming the one space.
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R "
                     "/Resources << /Font << /F1 << /Type /Font /BaseFont /Helv >> >> /ColorSpace << /CS0 4 0 R >> >> >>");
  }
  return core::testing::BuildPdf(bodies, "/Root 1 0 R").bytes;
}

// A space shared by every page is loaded, and its samples decoded, once per document, and
// only as far as the table reads: pages past what per-page decoding would allow keep their text.
TEST(TextWalk, SharedTintTransformsDecodeOncePerDocument) {
  struct Case {
    const char* name;
    std::size_t table, zeros;
  };
  const Case kCases[] = {{"large table", 300000, 0}, {"small table before 8 MB of zeros", 300, 8u << 20}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Limits limits;
    // Room for the pages' contents and the table twice, not for a table per page.
    limits.maxDocumentDecodedBytes = 2 * c.table + 64 * 1024;
    auto reader = testing::ReadPdf(sharedTintDocument(20, c.table, c.zeros), limits);
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    FakeLoader loader;
    DocumentCache cache(&loader, limits);
    // The nearest sample to (0.25, 0.75) of the one-row table, its three bytes as RGB.
    std::size_t at = 3 * static_cast<std::size_t>(std::floor(0.25 * static_cast<double>(c.table / 3 - 1) + 0.5));
    auto byteAt = [](std::size_t i) { return static_cast<std::uint8_t>(i * 7 % 251); };
    const Color want{byteAt(at), byteAt(at + 1), byteAt(at + 2), 255};
    for (int p = 1; p <= 20; ++p) {
      auto r = testing::WalkPage(**reader, p, cache);
      ASSERT_TRUE(r.ok()) << p << ": " << r.error().message();
      ASSERT_EQ(r->pageText.marks.size(), 4u) << p;
      EXPECT_EQ(r->pageText.marks[0].fillColor, want) << p;
    }
    auto first = (*reader)->GetPage(1);
    auto last = (*reader)->GetPage(20);
    ASSERT_TRUE(first.ok() && last.ok());
    EXPECT_EQ((*first)->Resources->GetColorspaceByName("CS0").first, (*last)->Resources->GetColorspaceByName("CS0").first);
  }
}

}  // namespace
}  // namespace doriziveze::extractor
