// The text of a PDF through the program's own PDF engine, page by page. A page that fails is
// logged and left empty, and the result still carries the text of every other page beside the
// error naming the failed pages.
#include "doriziveze/extractor/document_text.h"
#include "strutil/log.h"
#include "textextract/textextract.h"

namespace textextract {

FileText PDFAtPath(const std::string& path) {
  FileText out;
  auto doc = doriziveze::extractor::ExtractDocumentTextAtPath(path);
  if (!doc) {
    out.status = doc.error();
    return out;
  }
  for (const auto& f : doc->failures) strutil::Logf("{}: page {}: {}", path, f.page, f.err.message());
  out.text = std::move(doc->text);
  out.status = doc->status();
  return out;
}

}  // namespace textextract
