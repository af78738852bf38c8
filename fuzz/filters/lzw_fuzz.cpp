// Decodes arbitrary bytes with LZW (the code-width variant chosen by the first byte) and
// re-encodes what decodes, under the fuzzing limits.
#include <cstddef>
#include <cstdint>

#include "doriziveze/core/lzw_encoder.h"

using namespace doriziveze;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  bool early = data[0] & 1;
  auto r = core::LZWDecodeBytes(common::ByteView(data + 1, size - 1), early, common::Limits::Fuzzing().maxStreamDecodedBytes);
  if (r) {
    auto coded = core::LZWEncodeLate(*r);
    auto back = core::LZWDecodeBytes(coded, false, common::Limits::Fuzzing().maxStreamDecodedBytes);
    if (!back || *back != *r) __builtin_trap();
  }
  return 0;
}
