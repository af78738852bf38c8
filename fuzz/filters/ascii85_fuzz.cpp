// Decodes arbitrary bytes with the ASCII85 filter.
#include "decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzDecodeThenEncode<doriziveze::core::ASCII85Encoder>(data, size);
}
