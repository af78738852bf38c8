// The text of a whole document through the text walk and the layout, page by page, with one
// font and form cache for the document. A page that fails leaves an empty page text behind, so
// the page positions hold, and is reported; the other pages are kept.
// Thread safety: one call serves one caller; the reader is used by that call alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::extractor {

inline constexpr common::ErrorId ErrPagesFailed{"text extraction failed"};

struct PageFailure {
  int page;  // 1-based
  common::Error err;
};

struct DocumentText {
  std::string text;  // page texts joined with "\n"
  std::int64_t numChars = 0;
  std::int64_t numMisses = 0;
  std::vector<PageFailure> failures;

  // ErrPagesFailed naming the failed pages and their errors, or success.
  [[nodiscard]] common::Status status() const;
};

// Pages first to last (1-based, both included; last 0 means the last page). A page number
// outside the document is an error.
[[nodiscard]] common::Result<DocumentText> ExtractDocumentText(model::PdfReader& reader, int first = 1, int last = 0);
// The same with the text handed to `sink` piece by piece as the pages are done (the "\n"
// between pages included) instead of gathered in DocumentText::text, which stays empty: a
// caller that writes the text out need not hold the whole document's.
[[nodiscard]] common::Result<DocumentText> ExtractDocumentText(model::PdfReader& reader, int first, int last,
                                                               const std::function<void(std::string_view)>& sink);

// Opens the file with the default limits (the reader tries the empty user password itself)
// and extracts pages as above.
[[nodiscard]] common::Result<DocumentText> ExtractDocumentTextAtPath(const std::string& path, int first = 1,
                                                                     int last = 0);

}  // namespace doriziveze::extractor
