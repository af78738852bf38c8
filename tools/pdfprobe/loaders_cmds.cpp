// pdfprobe commands over the document's outline, form, annotations and signatures:
//   outlines FILE    per outline item in reading order: its level (1 for the top), title, and
//                    destination page counted from 1 or "-"
//   fields FILE      per field: object number, full name or "error: TEXT", flags in decimal,
//                    own /FT or "-", and the value (a string's text, a name's text, or "-")
//   annots FILE      per page annotation: page number, object number, subtype or "-"
//   signatures FILE  per signature: field name, /ByteRange, SHA-256 of the signed bytes, and
//                    the Name, Reason and Date of the result, then "  error: TEXT" per error
// outlines, fields and signatures write one line per entry, its columns separated by tabs and
// each text escaped as Column does (probe.h), so that no text can break a line or a column.
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/security/crypt/digest.h"
#include "doriziveze/model/reader.h"
#include "probe.h"

namespace pdfprobe {
namespace {

using namespace doriziveze;

common::Result<std::unique_ptr<model::PdfReader>> openReader(const Args& a, const char* usage) {
  if (a.words.size() != 1) return common::Error(std::string("usage: pdfprobe ") + usage);
  return OpenReader(a.words[0], a.password);
}

void print(const std::string& s) { std::fputs(s.c_str(), stdout); }

int outlines(const Args& a) {
  auto r = openReader(a, "outlines FILE");
  if (!r) return Fail(r.error().message());
  // The reading order of the flattened outline: an item, its children, then its next sibling.
  std::vector<std::pair<model::PdfOutlineTreeNode*, std::size_t>> stack;
  if (auto* tree = (*r)->GetOutlineTree()) stack.emplace_back(tree, 0);
  while (!stack.empty()) {
    auto [n, level] = stack.back();
    stack.pop_back();
    if (auto* item = dynamic_cast<model::PdfOutlineItem*>(n->context)) {
      std::string page = "-";
      if (auto d = model::outlineDestinationObject(*item); d && !core::IsNullObject(d)) {
        auto dest = model::newOutlineDestFromPdfObject(d, **r);
        if (dest && dest->PageObj) page = std::to_string(dest->Page + 1);
      }
      print(fmt::format("{}\t{}\t{}\n", level, Column(item->Title ? item->Title->Decoded() : ""), page));
      if (item->Next) stack.emplace_back(item->Next, level);
    } else if (!n->context) {
      continue;
    }
    if (n->First) stack.emplace_back(n->First, level + 1);
  }
  return 0;
}

int fields(const Args& a) {
  auto r = openReader(a, "fields FILE");
  if (!r) return Fail(r.error().message());
  if (!(*r)->AcroForm) return 0;
  for (auto* f : (*r)->AcroForm->AllFields()) {
    auto name = f->FullName();
    std::string value = "-";
    auto v = core::TraceToDirectObject(f->V);
    if (auto s = core::As<core::PdfObjectString>(v)) value = s->Decoded();
    if (auto n = core::As<core::PdfObjectName>(v)) value = n->val;
    print(fmt::format("{}\t{}\t{}\t{}\t{}\n", f->container ? f->container->ObjectNumber : 0,
                      Column(name ? *name : "error: " + name.error().message()), f->Flags().Mask(),
                      Column(f->FT ? f->FT->val : "-"), Column(value)));
  }
  return 0;
}

int annots(const Args& a) {
  auto r = openReader(a, "annots FILE");
  if (!r) return Fail(r.error().message());
  auto n = (*r)->GetNumPages();
  if (!n) return Fail(n.error().message());
  for (int i = 1; i <= *n; ++i) {
    auto page = (*r)->GetPage(i);
    if (!page) continue;
    auto list = (*page)->GetAnnotations();
    if (!list) {
      print(fmt::format("{} error: {}\n", i, list.error().message()));
      continue;
    }
    for (auto* an : *list) {
      auto* sub = dynamic_cast<model::PdfAnnotationSubtype*>(an->GetContext());
      print(fmt::format("{} {} {}\n", i, an->container ? an->container->ObjectNumber : 0,
                        sub && sub->kind ? std::string(sub->kind->subtype) : "-"));
    }
  }
  return 0;
}

// Digests the signed bytes with SHA-256 and judges nothing.
class sha256Digest final : public model::Hasher {
 public:
  common::Result<std::size_t> Write(common::ByteView p) override {
    auto st = h.Write(p.data(), p.size());
    if (!st) return st.error();
    return p.size();
  }
  core::security::crypt::Hasher h{core::security::crypt::HashKind::kSha256};
};

class digestOnly final : public model::SignatureHandler {
 public:
  common::Status InitSignature(model::PdfSignature&) override { return {}; }
  bool IsApplicable(const model::PdfSignature&) override { return true; }
  common::Result<std::unique_ptr<model::Hasher>> NewDigest(const model::PdfSignature&) override {
    auto d = std::make_unique<sha256Digest>();
    auto st = d->h.Reset();
    if (!st) return st.error();
    return std::unique_ptr<model::Hasher>(std::move(d));
  }
  common::Status Sign(model::PdfSignature&, model::Hasher&) override { return {}; }
  common::Result<model::SignatureValidationResult> Validate(const model::PdfSignature& sig, model::Hasher& d) override {
    std::uint8_t out[32];
    auto st = static_cast<sha256Digest&>(d).h.Finish(out);
    if (!st) return st.error();
    std::string hex;
    for (auto b : out) hex += fmt::format("{:02x}", b);
    digests.push_back(hex);
    ranges.push_back(sig.ByteRange ? sig.ByteRange->WriteString() : "-");
    model::SignatureValidationResult r;
    r.IsSigned = true;
    return r;
  }
  std::vector<std::string> digests, ranges;
};

int signatures(const Args& a) {
  auto r = openReader(a, "signatures FILE");
  if (!r) return Fail(r.error().message());
  digestOnly h;
  auto res = (*r)->ValidateSignatures({&h});
  if (!res) return Fail(res.error().message());
  std::size_t k = 0;
  for (const auto& v : *res) {
    std::string name = "-";
    if (!v.Fields.empty()) {
      auto n = v.Fields[0]->FullName();
      name = n ? *n : "error: " + n.error().message();
    }
    std::string range = "-", digest = "-";
    if (v.Errors.empty() && k < h.digests.size()) {
      range = h.ranges[k];
      digest = h.digests[k];
      ++k;
    }
    std::string date = v.Date.year > 0 ? fmt::format("{:04d}-{:02d}-{:02d}", v.Date.year, v.Date.month, v.Date.day) : "-";
    print(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", Column(name), range, digest, Column(v.Name), Column(v.Reason),
                      date));
    for (const auto& e : v.Errors) print("  error: " + Column(e) + "\n");
  }
  return 0;
}

Registration rOutlines{{"outlines", "outlines FILE", &outlines}};
Registration rFields{{"fields", "fields FILE", &fields}};
Registration rAnnots{{"annots", "annots FILE", &annots}};
Registration rSignatures{{"signatures", "signatures FILE", &signatures}};

}  // namespace
}  // namespace pdfprobe
