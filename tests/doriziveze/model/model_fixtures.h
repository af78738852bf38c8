// Test helpers of package model: small documents built from object bodies, opened as readers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../core/pdf_builder.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::model::testing {

using core::testing::BuildPdf;

// A stream object body with a correct /Length.
inline std::string Stream(const std::string& data, const std::string& dictExtra = "") {
  return "<</Length " + std::to_string(data.size()) + dictExtra + ">>\nstream\n" + data + "\nendstream";
}

// A Flate-compressed stream object body.
inline std::string FlateStream(const std::string& data, const std::string& dictExtra = "") {
  auto enc = core::NewFlateEncoder()->EncodeBytes(common::ToBytes(data));
  return Stream(std::string(enc->begin(), enc->end()), "/Filter /FlateDecode" + dictExtra);
}

// Objects numbered from 1, with object 1 as the catalog (/Root 1 0 R).
inline std::string Document(const std::vector<std::string>& bodies) {
  return BuildPdf(bodies, "/Root 1 0 R").bytes;
}

// Catalog 1, page-tree root 2 (with pagesExtra), one page 3 (with pageExtra); `more` are
// objects 4, 5, ...
inline std::string OnePage(const std::string& pageExtra, const std::vector<std::string>& more = {},
                           const std::string& pagesExtra = "/MediaBox [0 0 612 792]") {
  std::vector<std::string> bodies = {"<</Type /Catalog /Pages 2 0 R>>",
                                     "<</Type /Pages /Kids [3 0 R] /Count 1 " + pagesExtra + ">>",
                                     "<</Type /Page /Parent 2 0 R " + pageExtra + ">>"};
  bodies.insert(bodies.end(), more.begin(), more.end());
  return Document(bodies);
}

// Catalog 1 with /AcroForm 4 0 R, page-tree root 2, one page 3 (with pageExtra); `more` are
// objects 4, 5, ...
inline std::string WithAcroForm(const std::string& pageExtra, const std::vector<std::string>& more) {
  std::vector<std::string> bodies = {"<</Type /Catalog /Pages 2 0 R /AcroForm 4 0 R>>",
                                     "<</Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792]>>",
                                     "<</Type /Page /Parent 2 0 R " + pageExtra + ">>"};
  bodies.insert(bodies.end(), more.begin(), more.end());
  return Document(bodies);
}

inline Result<std::unique_ptr<PdfReader>> Open(const std::string& bytes,
                                               const common::Limits& limits = common::Limits::Default()) {
  return NewPdfReader(std::make_unique<common::MemoryReadSeeker>(common::ToBytes(bytes)), limits);
}

// The only page of a document that must open.
struct OpenedPage {
  std::unique_ptr<PdfReader> reader;
  PdfPage* page = nullptr;
};
inline OpenedPage FirstPage(const std::string& bytes) {
  OpenedPage o;
  auto r = Open(bytes);
  if (!r) return o;
  o.reader = std::move(*r);
  auto p = o.reader->GetPage(1);
  if (p) o.page = *p;
  return o;
}

}  // namespace doriziveze::model::testing
