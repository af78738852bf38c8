// Writing real documents back through the model: every unencrypted corpus file qpdf checks
// cleanly, rewritten (pages with their annotations, the outline and the form by their
// writers), passes qpdf's check, reopens with the same structure and gives pdftotext the
// same text; flattened, its fields are gone and the pages render as poppler draws the
// widgets; and its plain 8-bit images convert to what pdfimages extracts. A watermark put
// on a page shows where its options place it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../corpus_manifest.h"
#include "model_fixtures.h"
#include "../../../tools/pdfprobe/document_writer.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/model/reader.h"
#include "../../read_file.h"

namespace doriziveze::model {
namespace {

namespace fs = std::filesystem;

int run(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }

Result<std::unique_ptr<PdfReader>> openFile(const fs::path& file) {
  auto src = common::FileReadSeeker::Open(file.string());
  if (!src) return src.error();
  return NewPdfReader(std::move(src).value());
}

std::string valueText(const core::PdfObjectPtr& v) {
  auto d = core::TraceToDirectObject(v);
  if (auto s = core::As<core::PdfObjectString>(d)) return "(" + s->Decoded() + ")";
  if (auto n = core::As<core::PdfObjectName>(d)) return "/" + n->val;
  return d ? TypeName(d) : "-";
}

// What the rewrite must keep, one line per fact.
std::vector<std::string> structure(PdfReader& r) {
  std::vector<std::string> out;
  auto n = r.GetNumPages();
  out.push_back("pages " + (n ? std::to_string(*n) : n.error().message()));
  for (int i = 1; n && i <= *n; ++i) {
    auto page = *r.GetPage(i);
    auto box = page->GetMediaBox();
    out.push_back(box ? fmt::format("box {} {} {} {}", box->Llx, box->Lly, box->Urx, box->Ury) : box.error().message());
    auto content = page->GetAllContentStreams();
    out.push_back(content ? *content : "error: " + content.error().message());
    auto annots = page->GetAnnotations();
    std::string kinds = "annots";
    for (auto* a : annots ? *annots : std::vector<PdfAnnotation*>{}) {
      auto* sub = dynamic_cast<PdfAnnotationSubtype*>(a->context.get());
      kinds += " " + std::string(sub && sub->kind ? sub->kind->subtype : "-");
    }
    out.push_back(annots ? kinds : annots.error().message());
  }
  if (r.AcroForm) {
    for (PdfField* f : r.AcroForm->AllFields()) {
      auto name = f->FullName();
      out.push_back(fmt::format("field {} {} {}", name ? *name : name.error().message(), f->Flags().Mask(),
                                valueText(f->V)));
    }
  }
  for (const auto& t : r.GetOutlinesFlattened().second) out.push_back("outline " + t);
  return out;
}

std::vector<std::string> filesToRewrite() {
  std::vector<std::string> out;
  const auto dir = doriziveze::testing::CorpusDir();
  if (!fs::exists(dir / "files") || !fs::exists("/usr/bin/qpdf") || !fs::exists("/usr/bin/pdftotext")) return out;
  for (const auto& [name, e] : doriziveze::testing::ReadCorpusManifest(dir / "manifest.tsv")) {
    if (e.qpdfCheck == "0" && e.userPassword.empty()) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string n = info.param;
  for (auto& c : n) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
}

class Rewrite : public ::testing::TestWithParam<std::string> {};

TEST_P(Rewrite, KeepsStructureAndText) {
  const auto file = doriziveze::testing::CorpusDir() / "files" / GetParam();
  auto original = openFile(file);
  if (!original) GTEST_SKIP() << "does not open: " << original.error().message();
  auto enc = (*original)->IsEncrypted();
  if (!enc || *enc) GTEST_SKIP() << "encrypted";
  const auto want = structure(**original);

  auto r = openFile(file);
  ASSERT_TRUE(r);
  pdfprobe::WriteBackModel(**r);
  const auto dir = fs::path(VELMORANDI_BINARY_DIR) / "fixtures" / ("rewrite-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto out = dir / GetParam();
  ASSERT_TRUE(pdfprobe::SaveDocument((*r)->root, out.string()));

  EXPECT_EQ(run("/usr/bin/qpdf --check '" + out.string() + "'"), 0) << "qpdf --check fails";
  auto again = openFile(out);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(structure(**again), want);

  ASSERT_EQ(run("/usr/bin/pdftotext -layout '" + file.string() + "' '" + (dir / "a.txt").string() + "'") == 0,
            run("/usr/bin/pdftotext -layout '" + out.string() + "' '" + (dir / "b.txt").string() + "'") == 0);
  EXPECT_TRUE(ReadWholeFile(dir / "a.txt") == ReadWholeFile(dir / "b.txt")) << "pdftotext differs";
  fs::remove_all(dir);
}

// The object bodies of a file qpdf wrote with a cross-reference table (objects 1 to N in
// order) and its trailer entries but /Size.
std::pair<std::vector<std::string>, std::string> bodiesOf(const std::string& pdf) {
  std::vector<std::string> bodies;
  for (std::size_t at = 0;;) {
    const std::string head = std::to_string(bodies.size() + 1) + " 0 obj\n";
    auto start = pdf.find(head, at);
    if (start == std::string::npos) break;
    start += head.size();
    auto end = pdf.find("\nendobj", start);
    if (end == std::string::npos) break;
    bodies.push_back(pdf.substr(start, end - start));
    at = end;
  }
  auto t = pdf.rfind("trailer <<");
  std::string trailer = t == std::string::npos ? "" : pdf.substr(t + 10, pdf.find(">>\n", t) - t - 10);
  auto size = trailer.find("/Size ");
  if (size != std::string::npos) trailer.erase(size, trailer.find(' ', size + 6) - size);
  return {bodies, trailer};
}

// Streams of an encrypted file that name the crypt filter themselves, as attachments do: the
// rewrite writes them decrypted and without /Crypt, and qpdf finds the output sound.
TEST(RewriteEncrypted, CryptFilteredStreamsAreWrittenDecrypted) {
  if (!fs::exists("/usr/bin/qpdf")) GTEST_SKIP() << "qpdf missing";
  const std::vector<std::string> payloads = {"attached payroll of Jane Roe", "second attachment, 078-05-1120"};
  const std::string plain = testing::Document(
      {"<</Type /Catalog /Pages 2 0 R /Names <</EmbeddedFiles <</Names [(a.txt) 6 0 R (b.txt) 7 0 R]>>>>>>",
       "<</Type /Pages /Kids [3 0 R] /Count 1>>", "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]>>",
       testing::FlateStream(payloads[0], " /Type /EmbeddedFile"), testing::FlateStream(payloads[1], " /Type /EmbeddedFile"),
       "<</Type /Filespec /F (a.txt) /EF <</F 4 0 R>>>>", "<</Type /Filespec /F (b.txt) /EF <</F 5 0 R>>>>"});
  const auto dir = fs::path(VELMORANDI_BINARY_DIR) / "fixtures" / ("crypt-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "plain.pdf", std::ios::binary) << plain;
  // Parameters per filter for the first attachment, one dictionary for the second.
  const std::vector<std::string> cryptFilters = {"/Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /StdCF >> null]",
                                                 "/Filter [/Crypt /FlateDecode] /DecodeParms << /Name /StdCF >>"};
  for (const char* method : {"128 --use-aes=y", "256"}) {
    SCOPED_TRACE(method);
    const auto enc = dir / "enc.pdf", fixture = dir / "fixture.pdf", out = dir / "out.pdf";
    ASSERT_EQ(run(std::string("/usr/bin/qpdf --object-streams=disable --encrypt u o ") + method + " -- '" +
                  (dir / "plain.pdf").string() + "' '" + enc.string() + "'"),
              0);
    auto [bodies, trailer] = bodiesOf(ReadWholeFile(enc));
    std::size_t named = 0;
    for (auto& b : bodies) {
      auto f = b.find("/Filter /FlateDecode");
      if (b.find("/EmbeddedFile") == std::string::npos || f == std::string::npos || named == cryptFilters.size()) continue;
      b.replace(f, 20, cryptFilters[named++]);
    }
    ASSERT_EQ(named, 2u);
    std::ofstream(fixture, std::ios::binary) << core::testing::BuildPdf(bodies, trailer, "%PDF-1.7\n").bytes;
    ASSERT_EQ(run("/usr/bin/qpdf --password=u --check '" + fixture.string() + "'"), 0) << "the fixture is unsound";

    auto r = openFile(fixture);
    ASSERT_TRUE(r);
    auto unlocked = (*r)->Decrypt("u");
    ASSERT_TRUE(unlocked && *unlocked);
    pdfprobe::WriteBackModel(**r);
    ASSERT_TRUE(pdfprobe::SaveDocument((*r)->root, out.string()));
    EXPECT_EQ(run("/usr/bin/qpdf --check '" + out.string() + "'"), 0) << "qpdf --check fails";
    const auto written = ReadWholeFile(out);
    EXPECT_EQ(written.find("/Crypt"), std::string::npos);
    EXPECT_EQ(written.find("/Encrypt"), std::string::npos);
    auto again = openFile(out);
    ASSERT_TRUE(again);
    std::vector<std::string> attached;
    for (int n = 1; n <= 10; ++n) {
      auto o = (*again)->GetIndirectObjectByNumber(n);
      auto st = o ? core::As<core::PdfObjectStream>(*o) : nullptr;
      if (!st || core::GetNameVal(st->Get("Type")).first != "EmbeddedFile") continue;
      auto data = core::DecodeStream(*st);
      ASSERT_TRUE(data) << data.error().message();
      attached.emplace_back(data->begin(), data->end());
    }
    std::sort(attached.begin(), attached.end());  // the writer numbers objects afresh
    EXPECT_EQ(attached, payloads);
  }
  fs::remove_all(dir);
}

// A grayscale rendering at 72 dpi, one PGM per page.
std::vector<std::string> render(const fs::path& pdf, const fs::path& prefix) {
  std::vector<std::string> pages;
  if (run("/usr/bin/pdftoppm -r 72 -gray '" + pdf.string() + "' '" + prefix.string() + "'") != 0) return pages;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(prefix.parent_path())) {
    if (e.path().filename().string().rfind(prefix.filename().string() + "-", 0) == 0) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) pages.push_back(ReadWholeFile(f));
  return pages;
}

// The share of equal pixels (within 2 levels) of two PGM files of one size; 0 when they differ.
double sameShare(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  // The header is the same text when the sizes agree; the pixels follow it.
  std::size_t header = 0;
  for (int lines = 0; header < a.size() && lines < 3; ++header) {
    if (a[header] == '\n') ++lines;
  }
  std::size_t same = 0;
  for (std::size_t i = header; i < a.size(); ++i) {
    if (std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])) <= 2) ++same;
  }
  return static_cast<double>(same) / static_cast<double>(a.size() - header);
}

// Whether poppler draws every widget of the form from the appearance the file gives.
bool drawnFromAppearances(PdfReader& r) {
  if (r.AcroForm->NeedAppearances && r.AcroForm->NeedAppearances->val) return false;
  for (PdfField* f : r.AcroForm->AllFields()) {
    for (PdfAnnotationWidget* w : f->Annotations) {
      auto flags = core::GetIntVal(w->base->F);
      if (flags.second && (flags.first & 0x2)) return false;
      auto app = getAnnotationActiveAppearance(*w->base);
      if (!app || !app->form) return false;
    }
  }
  return true;
}

std::size_t widgetsOnPages(PdfReader& r, bool withField) {
  std::size_t n = 0;
  for (auto& p : r.PageList) {
    auto annots = p->GetAnnotations();
    for (auto* a : annots ? *annots : std::vector<PdfAnnotation*>{}) {
      auto* w = a->GetContext<PdfAnnotationWidget>();
      if (w && (w->parent != nullptr) == withField) ++n;
    }
  }
  return n;
}

// The words of pdftotext's text of a file, each with its count.
std::map<std::string, int> words(const fs::path& pdf, const fs::path& txt) {
  std::map<std::string, int> out;
  if (run("/usr/bin/pdftotext '" + pdf.string() + "' '" + txt.string() + "'") != 0) return out;
  std::istringstream in(ReadWholeFile(txt));
  for (std::string w; in >> w;) ++out[w];
  return out;
}

// Flattens file into dir/out.pdf and checks what every flattening must give; the pages of
// the original and of the result as rendered, when poppler draws the widgets by appearance.
void flattenAndCompare(const fs::path& file, const fs::path& dir) {
  auto original = openFile(file);
  ASSERT_TRUE(original);
  const bool compareRendering = drawnFromAppearances(**original);
  const std::size_t orphans = widgetsOnPages(**original, false);

  auto r = openFile(file);
  ASSERT_TRUE(r);
  ASSERT_TRUE((*r)->FlattenFields(false, nullptr));
  pdfprobe::WriteBackFlattened(**r);
  const auto out = dir / "out.pdf";
  ASSERT_TRUE(pdfprobe::SaveDocument((*r)->root, out.string()));
  EXPECT_EQ(run("/usr/bin/qpdf --check '" + out.string() + "'"), 0) << "qpdf --check fails";
  auto again = openFile(out);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ((*again)->AcroForm, nullptr);
  EXPECT_EQ(widgetsOnPages(**again, false), orphans);
  if (!compareRendering) return;
  auto before = render(file, dir / "a");
  auto after = render(out, dir / "b");
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_GE(sameShare(before[i], after[i]), 0.99) << "page " << i + 1;
  // poppler's text of the original holds what the widgets' appearances show; the flattened
  // pages must still show every word of it.
  auto had = words(file, dir / "before.txt");
  auto has = words(out, dir / "after.txt");
  std::string missing;
  for (const auto& [w, n] : had) {
    if (has[w] < n) missing += " " + w;
  }
  EXPECT_EQ(missing, "");
}

class Flatten : public ::testing::TestWithParam<std::string> {};

TEST_P(Flatten, DrawsTheFieldsAsPopplerDoes) {
  const auto file = doriziveze::testing::CorpusDir() / "files" / GetParam();
  auto r = openFile(file);
  if (!r) GTEST_SKIP() << "does not open: " << r.error().message();
  auto enc = (*r)->IsEncrypted();
  if (!enc || *enc || !(*r)->AcroForm || (*r)->AcroForm->AllFields().empty()) GTEST_SKIP() << "no form to flatten";
  const auto dir = fs::path(VELMORANDI_BINARY_DIR) / "fixtures" / ("flatten-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  flattenAndCompare(file, dir);
  fs::remove_all(dir);
}

// Widgets whose appearances have a /Matrix or a /BBox away from the origin.
TEST(FlattenFixtures, AppearancesMappedByTheirBoxAndMatrix) {
  if (!fs::exists("/usr/bin/pdftoppm") || !fs::exists("/usr/bin/qpdf")) GTEST_SKIP() << "poppler or qpdf missing";
  const std::string drawing = "0 0 1 rg 10 10 50 20 re f 1 0 0 rg 10 10 10 20 re f";
  const std::string doc = testing::Document(
      {"<</Type /Catalog /Pages 2 0 R /AcroForm 4 0 R>>", "<</Type /Pages /Kids [3 0 R] /Count 1>>",
       "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R 6 0 R 7 0 R]>>",
       "<</Fields [5 0 R 6 0 R 7 0 R]>>",
       "<</FT /Tx /T (box) /Subtype /Widget /Rect [20 20 70 40] /AP <</N 8 0 R>>>>",
       "<</FT /Tx /T (scaled) /Subtype /Widget /Rect [100 20 200 60] /AP <</N 8 0 R>>>>",
       "<</FT /Tx /T (turned) /Subtype /Widget /Rect [40 80 60 130] /AP <</N 9 0 R>>>>",
       testing::Stream(drawing, "/Type /XObject /Subtype /Form /BBox [10 10 60 30]"),
       testing::Stream(drawing, "/Type /XObject /Subtype /Form /BBox [10 10 60 30] /Matrix [0 1 -1 0 0 0]")});
  const auto dir = fs::path(VELMORANDI_BINARY_DIR) / "fixtures" / ("flatten-fixture-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto in = dir / "in.pdf";
  std::ofstream(in, std::ios::binary) << doc;
  flattenAndCompare(in, dir);
  fs::remove_all(dir);
}

// A value provider and an appearance generator of the test's own: each widget shows its
// field's value as text.
class Values : public FieldValueProvider {
 public:
  Result<std::map<std::string, core::PdfObjectPtr>> FieldValues() override {
    return std::map<std::string, core::PdfObjectPtr>{{"first", core::MakeString("Ada")},
                                                     {"person.last", core::MakeString("Lovelace")},
                                                     {"agree", core::MakeName("Yes")},
                                                     {"colour", core::MakeString("Green")}};
  }
};

class TextAppearance : public FieldAppearanceGenerator {
 public:
  Result<std::shared_ptr<core::PdfObjectDictionary>> GenerateAppearanceDict(PdfAcroForm&, PdfField& field,
                                                                            PdfAnnotationWidget&) override {
    auto v = core::TraceToDirectObject(field.V);
    std::string text = core::As<core::PdfObjectName>(v) ? core::As<core::PdfObjectName>(v)->val
                       : core::As<core::PdfObjectString>(v) ? core::As<core::PdfObjectString>(v)->Decoded()
                                                             : "";
    auto s = core::MakeStream(common::ByteView(std::string_view("BT /Helv 10 Tf 2 5 Td (" + text + ") Tj ET")), nullptr);
    if (!s) return s.error();
    auto font = core::MakeDict();
    font->Set("Type", core::MakeName("Font"));
    font->Set("Subtype", core::MakeName("Type1"));
    font->Set("BaseFont", core::MakeName("Helvetica"));
    auto fonts = core::MakeDict();
    fonts->Set("Helv", font);
    auto res = core::MakeDict();
    res->Set("Font", fonts);
    (*s)->Set("Type", core::MakeName("XObject"));
    (*s)->Set("Subtype", core::MakeName("Form"));
    (*s)->Set("BBox", core::MakeArray({core::MakeInteger(0), core::MakeInteger(0), core::MakeInteger(100), core::MakeInteger(20)}));
    (*s)->Set("Resources", res);
    auto ap = core::MakeDict();
    if (core::As<core::PdfObjectName>(v)) {
      auto states = core::MakeDict();
      states->Set(core::As<core::PdfObjectName>(v)->val, *s);
      ap->Set("N", states);
    } else {
      ap->Set("N", *s);
    }
    return ap;
  }
  Status WrapContentStream(PdfPage&) override { return {}; }
};

// Also on a page whose content leaves a cm in force (no Q after it): the values stay on the page.
TEST(FillAndFlatten, ValuesShowInTheTextAndFieldKeysSurvive) {
  if (!fs::exists("/usr/bin/pdftotext")) GTEST_SKIP() << "pdftotext missing";
  for (const std::string content : {"", "1 0 0 1 5000 5000 cm"}) {
    SCOPED_TRACE(content);
    const std::string doc = testing::Document(
        {"<</Type /Catalog /Pages 2 0 R /AcroForm 4 0 R>>", "<</Type /Pages /Kids [3 0 R] /Count 1>>",
         "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [5 0 R 7 0 R 8 0 R 9 0 R]" +
             std::string(content.empty() ? "" : " /Contents 10 0 R") + ">>",
         "<</Fields [5 0 R 6 0 R 8 0 R 9 0 R] /DA (/Helv 0 Tf 0 g)>>",
         "<</FT /Tx /T (first) /DA (/Helv 10 Tf 0 g) /MaxLen 30 /Subtype /Widget /Rect [10 250 110 270]>>",
         "<</T (person) /Kids [7 0 R]>>",
         "<</FT /Tx /T (last) /Parent 6 0 R /DA (/Helv 10 Tf 0 g) /Subtype /Widget /Rect [10 200 110 220]>>",
         "<</FT /Btn /T (agree) /Subtype /Widget /Rect [10 150 110 170] /AS /Off>>",
         "<</FT /Ch /T (colour) /Opt [(Red) (Green)] /Subtype /Widget /Rect [10 100 110 120]>>",
         testing::Stream(content)});
    auto r = testing::Open(doc);
    ASSERT_TRUE(r);
    Values values;
    TextAppearance gen;
    ASSERT_TRUE((*r)->AcroForm->FillWithAppearance(values, gen));
    for (int n : {5, 7}) {
      auto d = core::As<core::PdfObjectDictionary>(core::As<core::PdfIndirectObject>(*(*r)->GetIndirectObjectByNumber(n))->Inner);
      EXPECT_NE(d->Get("DA"), nullptr) << n;
    }
    ASSERT_TRUE((*r)->FlattenFields(false, nullptr));
    pdfprobe::WriteBackFlattened(**r);
    const auto dir = fs::path(VELMORANDI_BINARY_DIR) / "fixtures" / ("fill-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ASSERT_TRUE(pdfprobe::SaveDocument((*r)->root, (dir / "out.pdf").string()));
    ASSERT_EQ(run("/usr/bin/pdftotext '" + (dir / "out.pdf").string() + "' '" + (dir / "out.txt").string() + "'"), 0);
    const auto text = ReadWholeFile(dir / "out.txt");
    for (const char* v : {"Ada", "Lovelace", "Yes", "Green"}) EXPECT_NE(text.find(v), std::string::npos) << v;
    fs::remove_all(dir);
  }
}

// A PNM file of pdfimages: its size, channels (1 gray, 3 RGB; 0 for another kind) and pixels.
struct Pnm {
  int width = 0, height = 0, channels = 0;
  std::string pixels;
};

Pnm readPnm(const std::string& bytes) {
  Pnm p;
  std::size_t at = 0;
  auto token = [&]() {
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
        ++at;
      } else {
        break;
      }
    }
    std::size_t start = at;
    while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    return bytes.substr(start, at - start);
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return p;
  p.width = std::atoi(token().c_str());
  p.height = std::atoi(token().c_str());
  if (token() != "255") return Pnm{};
  ++at;
  p.channels = magic == "P5" ? 1 : 3;
  p.pixels = bytes.substr(std::min(at, bytes.size()));
  return p;
}

// Whether the raster equals the PNM pixel for pixel, each channel within tolerance.
bool samePixels(const ::doriziveze::internal::imageutil::Image& raster, const Pnm& pnm, int tolerance) {
  // pdfimages may write a gray image as PPM: each channel then holds the gray level.
  const bool gray = raster.model == ::doriziveze::internal::imageutil::ColorModel::kGray;
  const std::size_t step = gray ? 1 : 4;
  if (raster.width != pnm.width || raster.height != pnm.height || (!gray && pnm.channels != 3)) return false;
  const std::size_t n = static_cast<std::size_t>(pnm.width) * static_cast<std::size_t>(pnm.height);
  if (pnm.pixels.size() < n * static_cast<std::size_t>(pnm.channels)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    for (int c = 0; c < pnm.channels; ++c) {
      int a = raster.pix[i * step + (gray ? 0 : static_cast<std::size_t>(c))];
      int b = static_cast<unsigned char>(pnm.pixels[i * static_cast<std::size_t>(pnm.channels) + static_cast<std::size_t>(c)]);
      if (std::abs(a - b) > tolerance) return false;
    }
  }
  return true;
}

// A 100 x 50 gray image, black above and mid-gray below, put on a 612 x 792 page as a
// watermark, written out and rendered: the image covers the box its options give, its halves
// at the levels the opacity makes, and the rest of the page stays white.
TEST(Watermark, ShowsWhereItsOptionsPlaceIt) {
  if (!fs::exists("/usr/bin/pdftoppm") || !fs::exists("/usr/bin/qpdf")) GTEST_SKIP() << "poppler or qpdf missing";
  Image img;
  img.Width = 100;
  img.Height = 50;
  img.BitsPerComponent = 8;
  img.ColorComponents = 1;
  img.Data.assign(100 * 25, 0);
  img.Data.resize(100 * 50, 128);
  struct Case {
    const char* name;
    WatermarkImageOptions opt;
    int x0, y0, x1, y1;  // the image's box on the rendered page, top-down rows
    int top, bottom;     // the levels of its two halves
  };
  const Case cases[] = {
      // Its own width, centred, the page's full height.
      {"plain", {1, false, false}, 256, 0, 356, 792, 0, 128},
      // The page's width, its height by the aspect ratio, centred; half opaque over white.
      {"fit", {0.5, true, true}, 0, 243, 612, 549, 128, 192},
  };
  const auto dir = fs::path(VELMORANDI_BINARY_DIR) / "fixtures" / ("watermark-" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto o = testing::FirstPage(testing::OnePage(""));
    ASSERT_NE(o.page, nullptr);
    XObjectImage ximg;
    ximg.Filter = core::NewFlateEncoder();
    ASSERT_TRUE(ximg.SetImage(img, nullptr));
    ASSERT_TRUE(o.page->AddWatermarkImage(ximg, c.opt));
    pdfprobe::WriteBackModel(*o.reader);
    const auto out = dir / "out.pdf";
    ASSERT_TRUE(pdfprobe::SaveDocument(o.reader->root, out.string()));
    EXPECT_EQ(run("/usr/bin/qpdf --check '" + out.string() + "'"), 0) << "qpdf --check fails";
    auto pages = render(out, dir / "p");
    ASSERT_EQ(pages.size(), 1u);
    const Pnm pnm = readPnm(pages[0]);
    ASSERT_EQ(pnm.channels, 1);
    ASSERT_EQ(pnm.width, 612);
    ASSERT_EQ(pnm.height, 792);
    // Pixels next to an edge may be blended by the renderer: two are left out on each side.
    const int middle = (c.y0 + c.y1) / 2;
    auto near = [](int v, int edge) { return std::abs(v - edge) <= 2; };
    int wrong = 0;
    for (int y = 0; y < pnm.height; ++y) {
      for (int x = 0; x < pnm.width; ++x) {
        if (near(x, c.x0) || near(x, c.x1) || near(y, c.y0) || near(y, c.y1) || near(y, middle)) continue;
        const bool inside = x > c.x0 && x < c.x1 && y > c.y0 && y < c.y1;
        const int want = !inside ? 255 : y < middle ? c.top : c.bottom;
        const int got = static_cast<unsigned char>(pnm.pixels[static_cast<std::size_t>(y * pnm.width + x)]);
        if (std::abs(got - want) > 2) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  fs::remove_all(dir);
}

class Images : public ::testing::TestWithParam<std::string> {};

// The 8-bit gray and RGB image XObjects of a page's resources, without masks or decode arrays,
// as ToImage and ToRasterImage give them, equal an image pdfimages extracts from that page.
TEST_P(Images, EqualWhatPdfimagesExtracts) {
  if (!fs::exists("/usr/bin/pdfimages")) GTEST_SKIP() << "pdfimages missing";
  const auto file = doriziveze::testing::CorpusDir() / "files" / GetParam();
  auto r = openFile(file);
  if (!r) GTEST_SKIP() << "does not open";
  auto enc = (*r)->IsEncrypted();
  if (!enc || *enc) GTEST_SKIP() << "encrypted";
  const auto dir = fs::path(VELMORANDI_BINARY_DIR) / "fixtures" / ("images-" + std::to_string(::getpid()));
  int compared = 0;
  for (std::size_t p = 0; p < (*r)->PageList.size() && p < 20; ++p) {
    auto& res = (*r)->PageList[p]->Resources;
    auto xobjects = res ? core::As<core::PdfObjectDictionary>(core::TraceToDirectObject(res->XObject)) : nullptr;
    if (!xobjects) continue;
    std::vector<Pnm> extracted;
    bool extractedOnce = false;
    for (const auto& name : xobjects->Keys()) {
      auto ximg = res->GetXObjectImageByName(name);
      if (!ximg || !*ximg) continue;
      auto& x = **ximg;
      const std::string space = x.ColorSpace ? x.ColorSpace->String() : "";
      if (x.BitsPerComponent != 8 || (space != "DeviceGray" && space != "DeviceRGB") || x.SMask || x.Mask ||
          x.ImageMask || x.Decode) {
        continue;
      }
      auto img = x.ToImage();
      if (!img) continue;
      auto raster = img->ToRasterImage();
      ASSERT_TRUE(raster) << name;
      if (!extractedOnce) {
        extractedOnce = true;
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string page = std::to_string(p + 1);
        run("/usr/bin/pdfimages -f " + page + " -l " + page + " '" + file.string() + "' '" + (dir / "i").string() + "'");
        for (const auto& e : fs::directory_iterator(dir)) extracted.push_back(readPnm(ReadWholeFile(e.path())));
      }
      const int tolerance = x.Filter && x.Filter->GetFilterName().find("DCT") != std::string::npos ? 1 : 0;
      bool sized = false, matched = false;
      for (const auto& pnm : extracted) {
        if (pnm.width != raster->width || pnm.height != raster->height) continue;
        sized = true;
        matched = matched || samePixels(*raster, pnm, tolerance);
      }
      if (!sized) continue;  // not drawn on the page, so pdfimages gives nothing to compare
      EXPECT_TRUE(matched) << "page " << p + 1 << " image " << name;
      ++compared;
    }
  }
  fs::remove_all(dir);
  if (compared == 0) GTEST_SKIP() << "no image to compare";
}

INSTANTIATE_TEST_SUITE_P(Corpus, Images, ::testing::ValuesIn(filesToRewrite()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Images);

INSTANTIATE_TEST_SUITE_P(Corpus, Flatten, ::testing::ValuesIn(filesToRewrite()),
                         testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Flatten);

INSTANTIATE_TEST_SUITE_P(Corpus, Rewrite, ::testing::ValuesIn(filesToRewrite()),
                         testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Rewrite);

}  // namespace
}  // namespace doriziveze::model
