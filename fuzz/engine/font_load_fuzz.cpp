// Bytes as a small PDF: every font of its first page is loaded and its shown strings go through
// the text road, as `pdfprobe fonttext` walks them.
#include <cstddef>
#include <cstdint>

#include "../../tools/pdfprobe/fonts_walk.h"
#include "doriziveze/common/byte_source.h"

using namespace doriziveze;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = model::NewPdfReader(std::make_unique<common::MemoryReadSeeker>(common::Bytes(data, data + size)),
                               common::Limits::Fuzzing());
  if (!r) return 0;
  auto n = (*r)->GetNumPages();
  if (!n || *n < 1) return 0;
  pdfprobe::FontWalker w(**r);
  w.CollectPageFonts(1);
  (void)w.WalkPage(1, [](const pdfprobe::ShownCode&) {});
  return 0;
}
