// pdfprobe commands over the text layout:
//   text FILE [--page N]   the own engine's text of the document as `textextract` takes it
//                          (page texts joined with "\n"), or of page N alone; failed pages
//                          go to standard error and give exit status 1
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "doriziveze/extractor/document_text.h"
#include "probe.h"

namespace pdfprobe {
namespace {

using namespace doriziveze;

int text(const Args& a) {
  const char* usage = "usage: pdfprobe text FILE [--page N]";
  int page = 0;
  if (a.words.size() == 3 && a.words[1] == "--page") {
    char* end = nullptr;
    long n = std::strtol(a.words[2].c_str(), &end, 10);
    if (end == a.words[2].c_str() || *end != '\0' || n < 1 || n > 1 << 30) return Fail(usage);
    page = static_cast<int>(n);
  } else if (a.words.size() != 1) {
    return Fail(usage);
  }
  // velmorandi's processes run with these allocator settings (see ocr::PrepareProcess); without
  // them every page's marks are handed back to the system and faulted in again.
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  auto r = OpenReader(a.words[0], a.password);
  if (!r) return Fail(r.error().message());
  // Written page by page, so the document's text is never held whole.
  auto doc = extractor::ExtractDocumentText(**r, page == 0 ? 1 : page, page,
                                            [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); });
  if (!doc) return Fail(doc.error().message());
  for (const auto& f : doc->failures) std::fprintf(stderr, "pdfprobe: page %d: %s\n", f.page, f.err.message().c_str());
  return doc->failures.empty() ? 0 : 1;
}

Registration rText{{"text", "text FILE [--page N]", &text}};

}  // namespace
}  // namespace pdfprobe
