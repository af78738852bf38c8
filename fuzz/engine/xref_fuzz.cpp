// Opens arbitrary bytes as a PDF document (cross-reference loading and repair), then looks
// up, deep-resolves and decodes its objects under the fuzzing limits.
#include <cstddef>
#include <cstdint>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/stream_encoder.h"

using namespace doriziveze;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto p = core::NewParser(common::MemoryReadSeeker::View(common::ByteView(data, size)), common::Limits::Fuzzing());
  if (!p) return 0;
  (void)(*p)->IsEncrypted();
  int budget = 256;
  core::TraversedSet seen;
  for (auto n : (*p)->GetObjectNums()) {
    if (--budget < 0) break;
    auto o = (*p)->LookupByNumber(n);
    if (!o) continue;
    (void)core::ResolveReferencesDeep(*o, &seen);
    (void)(*o)->WriteString();
    if (auto s = core::As<core::PdfObjectStream>(*o)) (void)core::DecodeStream(*s);
  }
  return 0;
}
