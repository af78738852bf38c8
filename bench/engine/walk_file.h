// The text walk of every page of a file as the benchmarks time it: open, pages, content, parse,
// process and marks, without the layout.
#pragma once

#include <filesystem>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/extractor/extractor.h"
#include "doriziveze/extractor/model_fonts.h"
#include "doriziveze/model/reader.h"

namespace bench {

// Walks each page that opens and hands its result (marks and counts, or the page's error) to
// onPage; a file that does not open walks nothing.
template <class F>
void WalkFile(const std::filesystem::path& file, F onPage) {
  using namespace doriziveze;
  auto src = common::FileReadSeeker::Open(file.string());
  if (!src) return;
  auto r = model::NewPdfReader(std::move(src).value());
  if (!r) return;
  auto n = (*r)->GetNumPages();
  if (!n) return;
  extractor::DocumentCache cache(&extractor::ModelFonts(), (*r)->parser->limits());
  for (int i = 1; i <= *n; ++i) {
    auto page = (*r)->GetPage(i);
    if (!page) continue;
    auto e = extractor::Extractor::New(**page, &cache);
    if (!e) continue;
    onPage((*e)->walkPage());
  }
}

}  // namespace bench
