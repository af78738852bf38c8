// The pdfprobe commands over fonts and colour objects, run as the tool on files made here: the
// fonts `fonts` lists beside pdffonts, the error `eval` reports, the text `fonttext` prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../core/pdf_builder.h"
#include "../tool_output.h"
#include "fonts_walk.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using testing::Stream;
using testing::TempFile;

std::string font(const std::string& name) { return "<< /Type /Font /Subtype /Type1 /BaseFont /" + name + " >>"; }

// A form XObject of a 10 x 10 box with the resources' entries.
std::string form(const std::string& resources, const std::string& content) {
  return Stream(content, " /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << " + resources + " >>");
}

// Runs pdfprobe with its standard error joined to its output.
doriziveze::testing::ToolRun probe(const std::string& args) {
  return doriziveze::testing::RunTool(std::string(PDFPROBE_EXE) + " " + args + " 2>&1");
}

// The object numbers of the lines `pdfprobe fonts` (first column) or pdffonts (the next to last)
// print.
std::set<int> objectNumbers(const std::string& out, bool pdffonts) {
  std::set<int> nums;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> words;
    std::istringstream ws(line);
    for (std::string w; ws >> w;) words.push_back(w);
    if (words.size() < 2) continue;
    const std::string& w = pdffonts ? words[words.size() - 2] : words[0];
    if (!w.empty() && w.find_first_not_of("0123456789") == std::string::npos) nums.insert(std::stoi(w));
  }
  return nums;
}

// Fonts that no content shows: an unused page font, forms that no page places (one placing the
// other, which places it back), an annotation's appearances, and a page whose content does not
// decode.
TEST(ProbeFonts, ListsEveryReachableFontObject) {
  std::string content = "BT /F1 10 Tf 72 700 Td (Shown) Tj ET";
  auto pdf = core::testing::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",                                       // 1
      "<< /Type /Pages /Kids [3 0 R 16 0 R] /Count 2 >>",                        // 2
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "   // 3
      "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> /XObject << /X1 7 0 R >> >> /Annots [10 0 R] >>",
      Stream(content),                                                           // 4
      font("Helvetica"),                                                         // 5
      font("Courier"),                                                           // 6
      form("/Font << /F3 8 0 R >> /XObject << /X2 9 0 R >>", "BT /F3 1 Tf (a) Tj ET /X2 Do"),  // 7
      font("Times-Roman"),                                                       // 8
      form("/Font << /F4 11 0 R >> /XObject << /X1 7 0 R >>", "/X1 Do"),       // 9
      "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /FT /Btn /AS /On "
      "/AP << /N << /On 12 0 R /Off 13 0 R >> /D 14 0 R >> >>",                  // 10
      font("Times-Bold"),                                                        // 11
      form("/Font << /F5 15 0 R >>", "BT /F5 1 Tf (b) Tj ET"),                  // 12
      form("/Font << /F6 17 0 R >>", ""),                                        // 13
      form("/Font << /F7 18 0 R >>", ""),                                        // 14
      font("Symbol"),                                                            // 15
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 19 0 R "  // 16
      "/Resources << /Font << /F8 20 0 R >> >> >>",
      font("ZapfDingbats"),                                                      // 17
      font("Courier-Bold"),                                                      // 18
      Stream("not deflated", " /Filter /FlateDecode"),                           // 19
      font("Helvetica-Bold"),                                                    // 20
  }, "/Root 1 0 R");
  TempFile file("probe.pdf", pdf.bytes);
  auto ours = probe("fonts '" + file.path.string() + "'");
  ASSERT_EQ(ours.status, 0) << ours.out;
  const std::set<int> want{5, 6, 8, 11, 15, 17, 18, 20};
  EXPECT_EQ(objectNumbers(ours.out, false), want) << ours.out;
  // One line per object, though the forms place each other.
  EXPECT_EQ(std::count(ours.out.begin(), ours.out.end(), '\n'), static_cast<long>(want.size())) << ours.out;
  auto ref = doriziveze::testing::RunTool("pdffonts '" + file.path.string() + "' 2>/dev/null");
  if (ref.status != 0) GTEST_SKIP() << "pdffonts does not run";
  // pdffonts lists the state the annotation shows (/AS), and no other appearance.
  std::set<int> theirs = objectNumbers(ref.out, true);
  std::set<int> oursShown = objectNumbers(ours.out, false);
  for (int other : {17, 18}) oursShown.erase(other);
  EXPECT_EQ(oursShown, theirs) << "pdfprobe:\n" << ours.out << "pdffonts:\n" << ref.out;
}

// eval reports the load error of what the object is: a function's (a dictionary with
// /FunctionType), else a colour space's.
TEST(ProbeEval, ReportsTheErrorOfTheObjectsKind) {
  TempFile file("probe.pdf", testing::Document({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
  struct Case {
    std::string object, out;
  } cases[] = {
      {"<< /FunctionType 2 /N 1 >>", "pdfprobe: required attribute missing or invalid\n"},
      {"<< /FunctionType 7 /Domain [0 1] >>", "pdfprobe: invalid function type\n"},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>", "0.500000\n"},
      {"[/Indexed /DeviceRGB 300 <00>]", "pdfprobe: indexed CS: Invalid hival\n"},
      {"/NoSuchSpace", "pdfprobe: range check error\n"},
  };
  for (const auto& c : cases) {
    auto r = probe("eval '" + file.path.string() + "' '" + c.object + "' 0.5");
    EXPECT_EQ(r.out, c.out) << c.object;
  }
}

// fonttext writes a page's control characters escaped: a form feed only ends a page.
TEST(ProbeFontText, EscapesControlCharacters) {
  EXPECT_EQ(pdfprobe::EscapeControls(std::string("a\fb\\c\x7f\xc2\x85\0d\xe4\xb8\xad", 13)),
            "a\\u000Cb\\\\c\\u007F\\u0085\\u0000d\xe4\xb8\xad");
  std::string content = "BT /F1 10 Tf 72 700 Td (\x01\x02) Tj ET";
  auto pdf = core::testing::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      Stream(content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [1 /g12 /A] >> >>",
  }, "/Root 1 0 R");
  TempFile file("probe.pdf", pdf.bytes);
  auto r = probe("fonttext '" + file.path.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "\\u000CA\f");
}

}  // namespace
}  // namespace doriziveze::model
