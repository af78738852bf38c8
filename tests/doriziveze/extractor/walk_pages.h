// The tests' road from a document to its page texts.
#pragma once

#include <memory>
#include <string>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/extractor/extractor.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::extractor::testing {

// A document held in memory.
inline Result<std::unique_ptr<model::PdfReader>> ReadPdf(const std::string& bytes,
                                                          const Limits& limits = Limits::Default()) {
  return model::NewPdfReader(std::make_unique<common::MemoryReadSeeker>(common::Bytes(bytes.begin(), bytes.end())),
                             limits);
}

// Page p (from 1) walked: its text, or the error of the page, of the extractor or of the walk.
inline Result<PageTextResult> WalkPage(model::PdfReader& reader, int p, DocumentCache& cache) {
  auto page = reader.GetPage(p);
  if (!page) return page.error();
  auto e = Extractor::New(**page, &cache);
  if (!e) return e.error();
  return (*e)->ExtractPageText();
}

}  // namespace doriziveze::extractor::testing
