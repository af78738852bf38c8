// Lexes and parses arbitrary bytes as PDF objects and indirect objects under the fuzzing limits.
#include <cstddef>
#include <cstdint>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/parser.h"

using namespace doriziveze;

// Makes two passes over the same bytes, first for direct objects, which are also written back,
// then for indirect ones; each pass ends at its first parse failure or its count limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  common::ByteView view(data, size);
  {
    auto p = core::NewLexingParser(common::MemoryReadSeeker::View(view), common::Limits::Fuzzing());
    for (int i = 0; i < 64; ++i) {
      auto o = p->parseObject();
      if (!o) break;
      (void)(*o)->WriteString();
      (void)(*o)->String();
    }
  }
  // A new parser over the same view, so this pass starts at the first byte wherever the first one
  // stopped.
  auto p = core::NewLexingParser(common::MemoryReadSeeker::View(view), common::Limits::Fuzzing());
  for (int i = 0; i < 16; ++i) {
    auto o = p->ParseIndirectObject();
    if (!o) break;
    (void)(*o)->String();
  }
  return 0;
}
