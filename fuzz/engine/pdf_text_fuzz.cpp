// Bytes as a whole document through the reader, the text walk and the layout of every page,
// under the fuzzing limits.
#include <cstddef>
#include <cstdint>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/extractor/document_text.h"

using namespace doriziveze;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto r = model::NewPdfReader(common::MemoryReadSeeker::View(common::ByteView(data, size)), common::Limits::Fuzzing());
  if (!r) return 0;
  auto n = (*r)->GetNumPages();
  if (!n || *n < 1) return 0;
  auto doc = extractor::ExtractDocumentText(**r, 1, *n < 16 ? *n : 16);
  if (doc) (void)doc->status();
  return 0;
}
