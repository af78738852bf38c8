// Test helpers of package model: small documents built from object bodies, opened as readers.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../core/pdf_builder.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/model/image.h"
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

// Catalog 1 with /AcroForm `form`, page-tree root 2, one page 3 (with pageExtra); `more` are
// objects 4, 5, ...
inline std::string FormDoc(const std::string& form, const std::vector<std::string>& more,
                           const std::string& pageExtra = "") {
  std::vector<std::string> bodies = {"<</Type /Catalog /Pages 2 0 R /AcroForm " + form + ">>",
                                     "<</Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792]>>",
                                     "<</Type /Page /Parent 2 0 R " + pageExtra + ">>"};
  bodies.insert(bodies.end(), more.begin(), more.end());
  return Document(bodies);
}

// FormDoc with the form as object 4.
inline std::string WithAcroForm(const std::string& pageExtra, const std::vector<std::string>& more) {
  return FormDoc("4 0 R", more, pageExtra);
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

// A file of the temporary folder, its name made unique to the test process, removed at the
// end of the scope: what the tools a test runs read or write.
struct TempFile {
  explicit TempFile(const std::string& name)
      : path(std::filesystem::temp_directory_path() / ("dz_" + std::to_string(::getpid()) + "_" + name)) {}
  TempFile(const std::string& name, const std::string& bytes) : TempFile(name) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  std::filesystem::path path;
};

// A dictionary of the entries, in their order.
inline std::shared_ptr<core::PdfObjectDictionary> Dict(
    const std::vector<std::pair<std::string, core::PdfObjectPtr>>& entries) {
  auto d = core::MakeDict();
  for (const auto& [k, v] : entries) d->Set(k, v);
  return d;
}

// An image of the geometry with data as its samples.
inline Image MakeImage(std::int64_t w, std::int64_t h, std::int64_t bpc, int comps, common::Bytes data) {
  Image img;
  img.Width = w;
  img.Height = h;
  img.BitsPerComponent = bpc;
  img.ColorComponents = comps;
  img.Data = std::move(data);
  return img;
}

}  // namespace doriziveze::model::testing
