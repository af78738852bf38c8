/*
 * Extracts the text of a page range, carrying on past pages that fail. The path overload opens a
 * reader and calls the string overload, which gathers the text through an appending sink; the sink
 * overload holds the page loop and shares one DocumentCache among the pages. Page failures go into
 * the result, so a successful Result can still lack pages: status() turns them into an error.
 */
#include "doriziveze/extractor/document_text.h"

#include <fmt/format.h>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/extractor/extractor.h"
#include "doriziveze/extractor/model_fonts.h"

namespace doriziveze::extractor {

using common::Error;
using common::Result;

common::Status DocumentText::status() const {
  if (failures.empty()) return {};
  // The message names every failed page but quotes only the first errors.
  constexpr std::size_t kQuoted = 5;
  std::string msg = fmt::format("{}: {} of the pages failed:", ErrPagesFailed.text, failures.size());
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i < kQuoted) msg += fmt::format(" page {} ({});", failures[i].page, failures[i].err.message());
    else msg += fmt::format(" page {};", failures[i].page);
  }
  // Every entry ends in a semicolon; this drops the last one.
  msg.pop_back();
  return Error(ErrPagesFailed, std::move(msg));
}

Result<DocumentText> ExtractDocumentText(model::PdfReader& reader, int first, int last) {
  std::string text;
  auto r = ExtractDocumentText(reader, first, last, [&text](std::string_view s) { text += s; });
  // On error the text gathered so far is discarded with the local string.
  if (r) r->text = std::move(text);
  return r;
}

Result<DocumentText> ExtractDocumentText(model::PdfReader& reader, int first, int last,
                                         const std::function<void(std::string_view)>& sink) {
  auto n = reader.GetNumPages();
  if (!n) return n.error();
  // Resolved before the range check: with no pages, last stays 0 and the default first of 1 is
  // rejected as greater than last.
  if (last == 0) last = *n;
  if (first < 1 || last > *n || first > last) {
    return Error(fmt::format("page range {}-{} outside the document's {} pages", first, last, *n));
  }
  const common::Limits& limits = reader.parser ? reader.parser->limits() : common::Limits::Default();
  DocumentCache cache(&ModelFonts(), limits);
  DocumentText out;
  for (int i = first; i <= last; ++i) {
    // Sent before the page is tried, so a failed page keeps its place: if page 2 of 3 fails, the
    // sink gets text 1, two newlines, text 3.
    if (i > first) sink("\n");
    auto page = reader.GetPage(i);
    if (!page) {
      out.failures.push_back({i, page.error()});
      continue;
    }
    auto e = Extractor::New(**page, &cache);
    if (!e) {
      out.failures.push_back({i, e.error()});
      continue;
    }
    auto t = (*e)->ExtractTextWithStats();
    if (!t) {
      out.failures.push_back({i, t.error()});
      continue;
    }
    sink(t->text);
    out.numChars += t->numChars;
    out.numMisses += t->numMisses;
  }
  return out;
}

Result<DocumentText> ExtractDocumentTextAtPath(const std::string& path, int first, int last) {
  auto src = common::FileReadSeeker::Open(path);
  if (!src) return src.error();
  auto reader = model::NewPdfReader(std::move(src).value(), common::Limits::Default());
  if (!reader) return reader.error();
  return ExtractDocumentText(**reader, first, last);
}

}  // namespace doriziveze::extractor
