// pdfprobe commands over the document model:
//   pages FILE   "pages: N", then per page "P: mediabox LLX LLY URX URY content BYTES" (the
//                inherited media box as stored, the length of the joined content), or
//                "P: error: TEXT" when a step fails
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/model/reader.h"
#include "probe.h"

namespace pdfprobe {
namespace {

using namespace doriziveze;

int pages(const Args& a) {
  if (a.words.size() != 1) return Fail("usage: pdfprobe pages FILE");
  auto r = OpenReader(a.words[0], a.password);
  if (!r) return Fail(r.error().message());
  auto& reader = **r;
  auto n = reader.GetNumPages();
  if (!n) return Fail(n.error().message());
  std::printf("pages: %d\n", *n);
  for (int i = 1; i <= *n; ++i) {
    auto page = reader.GetPage(i);
    if (!page) {
      std::printf("%d: error: %s\n", i, page.error().message().c_str());
      continue;
    }
    auto box = (*page)->GetMediaBox();
    if (!box) {
      std::printf("%d: error: %s\n", i, box.error().message().c_str());
      continue;
    }
    auto content = (*page)->GetAllContentStreams();
    if (!content) {
      std::printf("%d: error: %s\n", i, content.error().message().c_str());
      continue;
    }
    std::fputs(fmt::format("{}: mediabox {} {} {} {} content {}\n", i, box->Llx, box->Lly, box->Urx, box->Ury,
                           content->size())
                   .c_str(),
               stdout);
  }
  return 0;
}

Registration rPages{{"pages", "pages FILE", &pages}};

}  // namespace
}  // namespace pdfprobe
