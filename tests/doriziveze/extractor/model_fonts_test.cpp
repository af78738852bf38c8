// The walk over fonts loaded by the font layer, in a document read by the document model.
#include <gtest/gtest.h>

#include "../core/pdf_builder.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/extractor/document_text.h"
#include "doriziveze/extractor/extractor.h"
#include "doriziveze/extractor/model_fonts.h"
#include "doriziveze/model/reader.h"
#include "walk_pages.h"

namespace doriziveze::extractor {
namespace {

// Builds small PDFs in memory, reads them back through the document model and checks what comes
// out: mark boxes and texts, the answers of single fonts, and the text of a whole document. An
// object's number is its place in the list given to BuildPdf, counted from 1, so references such
// as 5 0 R hold only while that order stands. Two tests walk a page through a DocumentCache, one
// questions the fonts directly, and one runs the document extraction. The helper here writes a
// stream object whose /Length is the byte count of its data.
std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

TEST(ModelFonts, MarksFromLoadedFonts) {
  // Each Td moves from the start of the line, not from the end of the last text, so F2 starts at x
  // = 100 whatever was shown before it, and F4 at (100, 100).
  std::string content =
      "BT /F1 10 Tf (A\xE9) Tj /F3 10 Tf (zz) Tj /F2 10 Tf 100 0 Td (AB) Tj /F4 10 Tf 0 100 Td <0001> Tj ET";
  // The codespace is two bytes wide, so <0001> is read as one code, mapped to the ligature U+FB01.
  std::string toUnicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> "
      "endcodespacerange 1 beginbfchar <0001> <FB01> endbfchar endcmap end end";
  // Object 4 is the content, 5 to 8 are the fonts F1 to F4, 9 is the descendant of F4 and 10 its
  // ToUnicode map.
  auto pdf = core::testing::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << "
      "/F1 5 0 R /F2 6 0 R /F3 7 0 R /F4 8 0 R >> >> >>",
      stream("", content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Custom /FirstChar 65 /LastChar 66 /Widths [250 750] "
      "/Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
      "/CharProcs << >> /Encoding << /Differences [122 /z] >> /FirstChar 122 /LastChar 122 /Widths [500] >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /CID /Encoding /Identity-H /DescendantFonts [9 0 R] "
      "/ToUnicode 10 0 R >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /CID /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> /DW 1000 /W [1 [400]] >>",
      stream("", toUnicode),
  }, "/Root 1 0 R");
  auto reader = testing::ReadPdf(pdf.bytes);
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  // The cache gets the real font loader here, so the walk resolves /F1 to /F4 through the font
  // layer.
  DocumentCache cache(&ModelFonts());
  auto r = testing::WalkPage(**reader, 1, cache);
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::string got;
  for (const auto& m : r->pageText.marks) {
    const auto& b = m.originaBBox();
    // Two decimals keep rounding noise out of the comparison. A width in thousandths times the
    // size 10 gives the advance: 250 makes 2.50, so F2's A spans 100.00 to 102.50, and 750 takes B
    // on to 110.00.
    got += fmt::format("{:.2f} {:.2f} {:.2f} {:.2f} {}|", b.Llx, b.Lly, b.Urx, b.Ury, m.text);
  }
  // Helvetica's own widths with WinAnsi's e-acute; the /Widths of a simple font; the Type3 font
  // passed over; a two-byte code whose ToUnicode text is a ligature, with its /W width.
  EXPECT_EQ(got,
            "0.00 0.00 6.67 10.00 A|6.67 0.00 12.23 10.00 \xC3\xA9|100.00 0.00 102.50 10.00 A|"
            "102.50 0.00 110.00 10.00 B|100.00 100.00 104.00 110.00 fi|");
  // Two codes from F1, two from F2 and one from F4. The two-byte code counts once although its
  // text is two letters, and the "zz" of the Type3 font adds nothing.
  EXPECT_EQ(r->numChars, 2 + 2 + 1);
  EXPECT_EQ(r->numMisses, 0);
  ASSERT_FALSE(r->pageText.marks.empty());
  EXPECT_NE(r->pageText.marks[0].font->String().find("Helvetica"), std::string::npos);
  EXPECT_NE(ModelFonts().DefaultFont()->String().find("Helvetica"), std::string::npos);
}

// The tables a simple font answers from give what the font's own calls give, for every byte
// alone and for all of them in one string: texts (ToUnicode, encoding, misses), widths and
// code points.
TEST(ModelFonts, TabledAnswersAreTheFontsOwn) {
  // Covers three unusual texts: 0x41 maps to a single ligature character, 0x42 to the two
  // characters "fi", and 0x43 to U+0000.
  std::string toUnicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
      "endcodespacerange 3 beginbfchar <41> <FB01> <42> <00660069> <43> <0000> endbfchar endcmap end end";
  // The page has no /Contents because the fonts are asked directly and no page is walked. The
  // fonts vary where answers come from: a named encoding, /Widths with a ToUnicode map (code 67
  // has width 0), a symbol font with no /Encoding, and /Differences that put fi at 65 and eacute
  // at 66.
  auto pdf = core::testing::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
      "/F1 4 0 R /F2 5 0 R /F3 6 0 R /F4 7 0 R >> >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Custom /FirstChar 65 /LastChar 68 /Widths [250 750 0 100] "
      "/ToUnicode 8 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>",
      "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding << /Differences [65 /fi /eacute] >> >>",
      stream("", toUnicode),
  }, "/Root 1 0 R");
  auto reader = testing::ReadPdf(pdf.bytes);
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  auto page = (*reader)->GetPage(1);
  ASSERT_TRUE(page.ok());
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const char* name : {"F1", "F2", "F3", "F4"}) {
    SCOPED_TRACE(name);
    auto [obj, found] = (*page)->Resources->GetFontByName(name);
    ASSERT_TRUE(found);
    auto font = ModelFonts().NewPdfFontFromPdfObject(obj);
    ASSERT_TRUE(font.ok()) << font.error().message();
    // Both pairs of vectors are reused from string to string, so entries left behind by only one
    // of the two calls would show up as a difference in size.
    std::vector<TextFont::ShownCode> tabled, asked;
    std::vector<std::string> tabledTexts, askedTexts;
    // Makes 257 strings: all the bytes together, then each byte alone. The count constructor keeps
    // byte 0 as a string of length one.
    std::vector<std::string> strings{all};
    for (int b = 0; b < 256; ++b) strings.emplace_back(1, static_cast<char>(b));
    for (const std::string& s : strings) {
      common::ByteView bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
      auto t = (*font)->ShowCodes(bytes, tabled, tabledTexts);
      // The qualified name turns off virtual dispatch, so this runs the base class's ShowCodes on
      // the same font object, while the call above runs the font's own override if it has one.
      auto a = (*font)->TextFont::ShowCodes(bytes, asked, askedTexts);
      ASSERT_EQ(t.codes, a.codes);
      ASSERT_EQ(t.misses, a.misses);
      // Must stop the test on a mismatch, since the loop below indexes both vectors by the size of
      // the first.
      ASSERT_EQ(tabled.size(), asked.size());
      for (std::size_t i = 0; i < tabled.size(); ++i) {
        SCOPED_TRACE(tabled[i].code);
        EXPECT_EQ(tabled[i].code, asked[i].code);
        EXPECT_EQ(tabled[i].text, asked[i].text);
        EXPECT_EQ(tabled[i].width, asked[i].width);
        EXPECT_EQ(tabled[i].hasWidth, asked[i].hasWidth);
        EXPECT_EQ(tabled[i].hasRune, asked[i].hasRune);
        // Without hasRune the rune carries no answer, so it is compared only where the font
        // reports one.
        if (asked[i].hasRune) {
          EXPECT_EQ(tabled[i].rune, asked[i].rune);
        }
      }
    }
  }
}

// The text handed out page by page is the text gathered, with the "\n" between pages and the
// empty text of a failed page in their places; the counts and failures are the same.
TEST(DocumentText, PiecesAreTheGatheredText) {
  // Takes the object number of the content. With media false the page has no /MediaBox, and the
  // /Pages node has none to inherit, which is what makes page 2 fail.
  auto page = [](int contents, bool media) {
    return std::string("<< /Type /Page /Parent 2 0 R ") + (media ? "/MediaBox [0 0 612 792] " : "") +
           "/Resources << /Font << /F1 6 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>";
  };
  // Objects 3 to 5 are the pages, 6 the font, 7 and 8 the contents. Page 2 shares the content of
  // page 1, so its missing text comes from the page itself and not from a bad stream.
  auto pdf = core::testing::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
      page(7, true), page(7, false), page(8, true),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      stream("", "BT /F1 10 Tf 72 700 Td (first) Tj ET"),
      stream("", "BT /F1 10 Tf 72 700 Td (third) Tj ET"),
  }, "/Root 1 0 R");
  auto reader = testing::ReadPdf(pdf.bytes);
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  auto gathered = ExtractDocumentText(**reader);
  ASSERT_TRUE(gathered.ok()) << gathered.error().message();
  std::vector<std::string> pieces;
  // Each piece is copied into a string, because the view handed to the callback need not outlive
  // the call.
  auto handed = ExtractDocumentText(**reader, 1, 0, [&](std::string_view s) { pieces.emplace_back(s); });
  ASSERT_TRUE(handed.ok()) << handed.error().message();
  // The four line ends in the middle are two that close page 1, one separator before page 2 and
  // one after it, with the failed page's empty text between them.
  EXPECT_EQ(gathered->text, "first\n\n\n\nthird\n\n");
  // The failed page hands out no piece of its own; only the two separators around it arrive.
  EXPECT_EQ(pieces, (std::vector<std::string>{"first\n\n", "\n", "\n", "third\n\n"}));
  // With a callback the text is only handed out, not gathered as well.
  EXPECT_TRUE(handed->text.empty());
  EXPECT_EQ(handed->numChars, gathered->numChars);
  ASSERT_EQ(handed->failures.size(), 1u);
  EXPECT_EQ(handed->failures[0].page, 2);
  EXPECT_EQ(gathered->failures.size(), 1u);
}

// A font whose /Widths is shorter than its range shows its text; the codes past the widths
// advance by /MissingWidth.
TEST(ModelFonts, ShortWidthsKeepTheText) {
  // Nine characters, so mark 5 is the space and mark 6 the A.
  std::string content = "BT /F1 10 Tf 72 700 Td (Hello ABC) Tj ET";
  // The range 32 to 126 calls for 95 widths but only one is given, so just the space has a width
  // of its own.
  auto pdf = core::testing::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      stream("", content),
      "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Helvetica /FirstChar 32 /LastChar 126 /Widths [300] "
      "/Encoding /WinAnsiEncoding /FontDescriptor << /Type /FontDescriptor /FontName /ABCDEF+Helvetica /Flags 32 "
      "/MissingWidth 500 >> >>",
  }, "/Root 1 0 R");
  auto reader = testing::ReadPdf(pdf.bytes);
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  DocumentCache cache(&ModelFonts());
  auto r = testing::WalkPage(**reader, 1, cache);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->pageText.Text(), "Hello ABC\n\n");
  ASSERT_EQ(r->pageText.marks.size(), 9u);
  // The space takes the 300 from /Widths: 300 / 1000 * 10 = 3.
  EXPECT_DOUBLE_EQ(r->pageText.marks[5].originaBBox().Urx - r->pageText.marks[5].originaBBox().Llx, 3.0);  // the space
  // Code 65 lies past the single width, so /MissingWidth applies: 500 / 1000 * 10 = 5.
  EXPECT_DOUBLE_EQ(r->pageText.marks[6].originaBBox().Urx - r->pageText.marks[6].originaBBox().Llx, 5.0);  // A
}

}  // namespace
}  // namespace doriziveze::extractor
