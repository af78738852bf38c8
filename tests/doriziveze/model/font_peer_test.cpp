// Fonts made at test time, each read by the font walker beside pdftotext on the same file: pages
// of mutool create (an embedded TrueType font, standard fonts by name, non-embedded CJK fonts)
// and font dictionaries built here for the roads mutool does not take.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "../tool_output.h"
#include "char_bag.h"
#include "fonts_walk.h"
#include "model_fixtures.h"
#include "../../read_file.h"

namespace doriziveze::model {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A command's standard output; nothing when it does not run or fails.
std::optional<std::string> run(const std::string& cmd) {
  // Standard error is dropped, so tool warnings never mix into the text that gets compared. A
  // command that succeeds silently still gives an engaged, empty string, so callers test for
  // success by the optional, not by its content.
  auto r = doriziveze::testing::RunTool(cmd + " 2>/dev/null");
  if (r.status != 0) return std::nullopt;
  return r.out;
}

// The walker's text of page 1 of `pdf` equals pdftotext's as a multiset of characters, and every
// font the walker meets loads.
void expectPdftotextText(const std::string& pdf, const std::string& label) {
  // Both tests call this in a loop, so the trace is what tells which case a failure belongs to.
  // The skip and the fatal assertion below return from this helper only; the caller goes on to its
  // next case.
  SCOPED_TRACE(label);
  TempFile file("walk.pdf", pdf);
  // The options line the two sides up: page 1 alone, as WalkPage(1) reads, and UTF-8 written to
  // standard output by the closing dash.
  auto ref = run("pdftotext -q -enc UTF-8 -f 1 -l 1 '" + file.path.string() + "' -");
  if (!ref) GTEST_SKIP() << "pdftotext does not run";
  auto reader = Open(pdf);
  ASSERT_TRUE(reader) << reader.error().message();
  pdfprobe::FontWalker walker(**reader);
  std::string text = walker.WalkPage(1);
  // The walker gathers fonts while it walks, so this check has to follow WalkPage.
  for (const auto& f : walker.Fonts()) EXPECT_EQ(f->err, "") << "font " << f->objectNumber;
  // Guards against an empty match: two empty texts would also compare as equal. The limit is three
  // because the shortest cases, such as <65E5672C8A9E>, show just three characters.
  EXPECT_GE(bagSize(bagOf(*ref)), 3) << *ref;
  EXPECT_EQ(similarity(bagOf(text), bagOf(*ref)), 1.0) << "walker: " << text << "\npdftotext: " << *ref;
}

// Cases that need this font are left out where it is not installed.
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(FontPeer, MutoolCreatedPages) {
  if (!run("mutool -v")) GTEST_SKIP() << "mutool does not run";
  struct Case {
    std::string label, fonts, content;
  };
  // The fonts field holds mutool's %% directives and content the operators between BT and ET. The
  // doubled backslash leaves an octal escape for the PDF string, so \351 is the single byte E9.
  // The CJK strings take four hex digits per character: <65E5672C8A9E> is U+65E5, U+672C, U+8A9E.
  const std::vector<Case> cases = {
      {"embedded TrueType", std::string("%%Font F1 ") + kDejaVu, "/F1 12 Tf (Hello W\\351rld, na\\357ve) Tj"},
      {"standard fonts by name", "%%Font F1 Times-Roman\n%%Font F2 Helvetica-Bold\n%%Font F3 Courier\n%%Font F4 Symbol",
       "/F1 12 Tf (Roman) Tj /F2 12 Tf (Bold \\200) Tj /F3 12 Tf (Mono) Tj /F4 12 Tf (abg) Tj"},
      {"CJK ja", "%%CJKFont F1 ja H serif", "/F1 12 Tf <65E5672C8A9E> Tj"},
      {"CJK zh-Hans", "%%CJKFont F1 zh-Hans H serif", "/F1 12 Tf <4E2D658777ED> Tj"},
      {"CJK zh-Hant", "%%CJKFont F1 zh-Hant H serif", "/F1 12 Tf <4E2D65875B57> Tj"},
      {"CJK ko", "%%CJKFont F1 ko H serif", "/F1 12 Tf <D55CAE00C5B4> Tj"},
  };
  for (const auto& c : cases) {
    if (c.fonts.find(kDejaVu) != std::string::npos && !fs::exists(kDejaVu)) continue;
    TempFile page("page.txt"), pdf("mutool.pdf");
    // The stream is a temporary, closed at the end of this statement, so the page is fully on disk
    // before mutool reads it.
    std::ofstream(page.path) << "%%MediaBox 0 0 400 200\n" << c.fonts << "\nBT 10 100 Td " << c.content << " ET\n";
    // An empty output passes here, as only a failed run gives nothing. A failure ends the whole
    // test, not just this case.
    ASSERT_TRUE(run("mutool create -o '" + pdf.path.string() + "' '" + page.path.string() + "'")) << c.label;
    expectPdftotextText(ReadWholeFile(pdf.path), c.label);
  }
}

// A page showing `content` with font /F1 = object 4; the content is object 5, `more` are 6, 7, ...
std::string fontPage(const std::string& font, const std::string& content, std::vector<std::string> more = {}) {
  // Putting these two in front is what fixes the numbering: callers write references such as
  // /ToUnicode 6 0 R by hand, counting from the first entry of their own list.
  more.insert(more.begin(), {font, Stream("BT 10 100 Td /F1 12 Tf " + content + " ET")});
  return OnePage("/Resources <</Font <</F1 4 0 R>>>> /Contents 5 0 R", more, "/MediaBox [0 0 400 200]");
}

// Entries only, without the enclosing brackets, so that each case can add its /FontName and, where
// it has one, its font program.
const std::string kDescriptor =
    "/Type /FontDescriptor /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 "
    "/CapHeight 700 /StemV 80";
// Shared by the CMap stream and the CID font it is used with, so both name the same character
// collection.
const std::string kJapan1 = "/CIDSystemInfo <</Registry (Adobe) /Ordering (Japan1) /Supplement 2>>";

// Wraps mapping sections in the PostScript frame of a CMap. The body brings its own codespace
// range, and may hold bfchar entries for a /ToUnicode or cidrange entries for an /Encoding.
std::string cmapProgram(const std::string& body) {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test-H def " + body +
         " endcmap CMapName currentdict /CMap defineresource pop end end";
}

// A Type 1 program of fonts-urw-base35 with its encoding rewritten to a few codes of its own and
// every line of its clear text ended by `nl`, as /Length1, /Length2 and /Length3 describe it.
std::optional<std::string> urwType1(const std::string& nl) {
  std::string prog = ReadWholeFile("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
  const std::string eexec = "currentfile eexec";
  auto cut = prog.find(eexec);
  const std::string standard = "/Encoding StandardEncoding def";
  auto enc = prog.find(standard);
  // The encoding line must come before eexec, or the length computed for the last piece of the
  // clear text would wrap around.
  if (cut == std::string::npos || enc == std::string::npos || enc > cut) return std::nullopt;
  // The loop fills all 256 codes with .notdef before five are set, so the test's (ABC DA) reads as
  // "Zyx éZ", which differs from what the standard encoding would give. The extra 1 in the last
  // length keeps the line end after eexec in the clear part.
  std::string clear = prog.substr(0, enc) +
                      "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
                      "dup 65 /Z put dup 66 /y put\ndup 67 /x put dup 32 /space put\ndup 68 /eacute put\n"
                      "readonly def" +
                      prog.substr(enc + standard.size(), cut + eexec.size() + 1 - enc - standard.size());
  std::string ended;
  // Only the clear text is converted; the bytes after eexec are encrypted data and must stay as
  // they are.
  for (char ch : clear) ended += ch == '\n' ? nl : std::string(1, ch);
  std::string rest = prog.substr(cut + eexec.size() + 1);
  // The lengths are taken after the conversion, since "\r\n" adds a byte to each line. Everything
  // after the clear text counts into /Length2, which leaves 0 for /Length3.
  return Stream(ended + rest, "/Length1 " + std::to_string(ended.size()) + " /Length2 " +
                                  std::to_string(rest.size()) + " /Length3 0");
}

TEST(FontPeer, BuiltFontDictionaries) {
  struct Case {
    std::string label, pdf;
  };
  // In the second case the font's own map turns code 41 into U+0058, so A must read as X despite
  // the name Arial. In the third, codes 41 to 43 go to CIDs 34 to 36 through the embedded CMap,
  // while <82a0> is found only through its usecmap base. The fourth mixes code lengths: (57) is
  // two codes of one byte, <82a082a2> two codes of two bytes.
  std::vector<Case> cases = {
      {"ToUnicode null", fontPage("<</Type /Font /Subtype /Type1 /BaseFont /Foo /Encoding /WinAnsiEncoding "
                                  "/ToUnicode null>>", "(Caf\\351 au lait) Tj")},
      {"standard name with its own ToUnicode and Widths",
       fontPage("<</Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 65 /LastChar 66 /Widths [999 999] "
                "/ToUnicode 6 0 R>>", "(ABBA) Tj",
                {Stream(cmapProgram("1 begincodespacerange <00> <FF> endcodespacerange "
                                    "1 beginbfchar <41> <0058> endbfchar"))})},
      {"embedded encoding CMap over a predefined base",
       fontPage("<</Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding 6 0 R /DescendantFonts [7 0 R]>>",
                "(ABC) Tj <82a0> Tj",
                {Stream(cmapProgram("/90ms-RKSJ-H usecmap 1 begincodespacerange <41> <43> endcodespacerange "
                                    "1 begincidrange <41> <43> 34 endcidrange"),
                        "/Type /CMap /CMapName /Test-H " + kJapan1),
                 "<</Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light " + kJapan1 +
                     " /FontDescriptor 8 0 R>>",
                 "<<" + kDescriptor + " /FontName /Ryumin-Light>>"})},
      {"90ms-RKSJ-H", fontPage("<</Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /90ms-RKSJ-H "
                               "/DescendantFonts [6 0 R]>>", "(57) Tj <82a082a2> Tj",
                               {"<</Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light " + kJapan1 +
                                    " /DW 1180 /W [22 [590]] /FontDescriptor 7 0 R>>",
                                "<<" + kDescriptor + " /FontName /Ryumin-Light>>"})},
  };
  // A /Widths array shorter than its range: the font's glyphs stay text.
  cases.push_back({"short Widths", fontPage("<</Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Helvetica /FirstChar 32 "
                                            "/LastChar 126 /Widths [278 278 355] /Encoding /WinAnsiEncoding "
                                            "/FontDescriptor 6 0 R>>",
                                            "(Hello ABC) Tj",
                                            {"<<" + kDescriptor + " /FontName /ABCDEF+Helvetica /MissingWidth 556>>"})});
  // Codes of four bytes: a UTF-32 CMap beyond the BMP, and GB18030 through GBK2K-H.
  for (auto [encoding, ordering, content] :
       {std::tuple{"UniJIS-UTF32-H", "Japan1", "<00004E2D000065870002000B000065E5> Tj"},
        std::tuple{"GBK2K-H", "GB1", "<D6D0CEC48235873881 39EE39D2BB> Tj"}}) {
    // The ordering has to fit the encoding's character collection. In the first string 0002000B is
    // the code beyond the BMP. The second mixes lengths: D6D0, CEC4, 82358738, 8139EE39, D2BB; the
    // space inside the fourth code is ignored, as in any PDF hex string.
    const std::string info = std::string("/CIDSystemInfo <</Registry (Adobe) /Ordering (") + ordering +
                             ") /Supplement 2>>";
    cases.push_back({encoding, fontPage(std::string("<</Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /") +
                                            encoding + " /DescendantFonts [6 0 R]>>",
                                        content,
                                        {"<</Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light " + info +
                                             " /FontDescriptor 7 0 R>>",
                                         "<<" + kDescriptor + " /FontName /STSong-Light>>"})});
  }
  if (fs::exists(kDejaVu)) {
    std::string ttf = ReadWholeFile(kDejaVu);
    const std::string font = "<</Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /FontDescriptor 6 0 R>>";
    const std::string desc = "<<" + kDescriptor + " /FontName /ABCDEF+DejaVuSans /FontFile2 7 0 R>>";
    cases.push_back({"TrueType without Encoding", fontPage(font, "(Hello World) Tj", {desc, FlateStream(ttf)})});
    // Keeps just the first 300 bytes of the program. The font must still load without an error and
    // give the same text as pdftotext.
    cases.push_back({"damaged FontFile2", fontPage(font, "(Hello World) Tj", {desc, Stream(ttf.substr(0, 300))})});
  }
  for (std::string nl : {"\n", "\r\n", "\r"}) {
    auto prog = urwType1(nl);
    if (!prog) break;  // fonts-urw-base35 is not installed
    // LF and CR both have length 1, so the suffix keeps their labels apart. The font dictionary
    // has no /Encoding, which leaves the program's rewritten array to say what the codes mean.
    cases.push_back({"Type 1 program, line end " + std::to_string(nl.size()) + (nl == "\r" ? " CR" : ""),
                     fontPage("<</Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 6 0 R>>",
                              "(ABC DA) Tj", {"<<" + kDescriptor + " /FontName /NimbusSans-Regular /FontFile 7 0 R>>",
                                              *prog})});
  }
  for (const auto& c : cases) expectPdftotextText(c.pdf, c.label);
}

}  // namespace
}  // namespace doriziveze::model
