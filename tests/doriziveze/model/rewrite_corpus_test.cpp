// Writing real documents back through the model: every unencrypted corpus file qpdf checks
// cleanly, rewritten (pages with their annotations, the outline and the form by their
// writers), passes qpdf's check, reopens with the same structure and gives pdftotext the
// same text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../corpus_manifest.h"
#include "../../../tools/pdfprobe/document_writer.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::model {
namespace {

namespace fs = std::filesystem;

int run(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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
  EXPECT_TRUE(slurp(dir / "a.txt") == slurp(dir / "b.txt")) << "pdftotext differs";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Rewrite, ::testing::ValuesIn(filesToRewrite()),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (auto& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Rewrite);

}  // namespace
}  // namespace doriziveze::model
