// Opens arbitrary bytes as a document under the fuzzing limits and asks every page what the
// text road asks: the media box, the joined content, the fonts, XObjects and forms of its
// resources, and the colour-space map. Then the interactive parts: each page's annotations with
// the actions of its links, the outline views, the fields' names and flags, and signature
// validation with a handler that only counts the signed bytes. Last every page, annotation,
// field, form and outline writer, flattening of every annotation, and the test serialiser.
#include <cstddef>
#include <cstdint>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/model/annotation.h"
#include "doriziveze/model/form.h"
#include "doriziveze/model/reader.h"
#include "doriziveze/model/signature.h"
#include "../../tools/pdfprobe/document_writer.h"

using namespace doriziveze;

namespace {

void walkResources(model::PdfPageResources& res, int depth) {
  if (auto fonts = core::As<core::PdfObjectDictionary>(core::TraceToDirectObject(res.Font))) {
    for (const auto& name : fonts->Keys()) (void)res.GetFontByName(name);
  }
  (void)res.GetColorspaces();
  if (auto spaces = core::As<core::PdfObjectDictionary>(core::TraceToDirectObject(res.ColorSpace))) {
    for (const auto& name : spaces->Keys()) (void)res.GetColorspaceByName(name);
  }
  auto xobjects = core::As<core::PdfObjectDictionary>(core::TraceToDirectObject(res.XObject));
  if (!xobjects) return;
  for (const auto& name : xobjects->Keys()) {
    auto [stream, kind] = res.GetXObjectByName(name);
    if (kind == model::XObjectTypeImage) (void)res.GetXObjectImageByName(name);
    if (kind != model::XObjectTypeForm) continue;
    auto form = res.GetXObjectFormByName(name);
    if (!form || !*form) continue;
    (void)(*form)->GetContentStream();
    // One level of nested forms is enough to reach the form's own resources.
    if ((*form)->Resources && depth == 0) walkResources(*(*form)->Resources, depth + 1);
  }
}

void walkAnnotations(model::PdfPage& page) {
  auto list = page.GetAnnotations();
  if (!list) return;
  for (auto* an : *list) {
    if (auto* link = an->GetContext<model::PdfAnnotationLink>()) (void)link->GetAction();
  }
}

class countingDigest final : public model::Hasher {
 public:
  common::Result<std::size_t> Write(common::ByteView p) override {
    fed += p.size();
    return p.size();
  }
  std::size_t fed = 0;
};

class digestOnly final : public model::SignatureHandler {
 public:
  common::Status InitSignature(model::PdfSignature&) override { return {}; }
  bool IsApplicable(const model::PdfSignature&) override { return true; }
  common::Result<std::unique_ptr<model::Hasher>> NewDigest(const model::PdfSignature&) override {
    return std::unique_ptr<model::Hasher>(new countingDigest());
  }
  common::Status Sign(model::PdfSignature&, model::Hasher&) override { return {}; }
  common::Result<model::SignatureValidationResult> Validate(const model::PdfSignature&, model::Hasher&) override {
    model::SignatureValidationResult r;
    r.IsSigned = true;
    return r;
  }
};

void walkInteractive(model::PdfReader& r) {
  (void)r.GetOutlines();
  (void)r.GetOutlinesFlattened();
  if (r.AcroForm) {
    for (auto* f : r.AcroForm->AllFields()) {
      (void)f->FullName();
      (void)f->Flags();
    }
  }
  digestOnly h;
  (void)r.ValidateSignatures({&h});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto r = model::NewPdfReader(common::MemoryReadSeeker::View(common::ByteView(data, size)), common::Limits::Fuzzing());
  if (!r) return 0;
  auto n = (*r)->GetNumPages();
  for (int i = 1; n && i <= *n && i <= 64; ++i) {
    auto page = (*r)->GetPage(i);
    if (!page) continue;
    (void)(*page)->GetMediaBox();
    (void)(*page)->GetAllContentStreams();
    walkResources(*(*page)->Resources, 0);
    walkAnnotations(**page);
  }
  walkInteractive(**r);
  model::PdfReader& reader = **r;
  for (auto& page : reader.PageList) {
    auto annots = page->GetAnnotations();
    if (annots) {
      for (auto* a : *annots) {
        if (a->context) (void)a->context->ToPdfObject();
        (void)a->String();
      }
    }
    (void)page->GetPageDict();
  }
  if (reader.AcroForm) {
    for (auto* f : reader.AcroForm->AllFields()) (void)f->String();
    (void)reader.AcroForm->ToPdfObject();
  }
  if (auto* tree = reader.GetOutlineTree()) (void)tree->ToPdfObject();
  (void)reader.FlattenFields(true, nullptr);
  pdfprobe::WriteBackFlattened(reader);
  (void)pdfprobe::SerializeDocument(reader.root);
  return 0;
}
