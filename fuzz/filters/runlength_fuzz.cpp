// Decodes arbitrary bytes with the RunLength filter.
#include "decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzDecodeThenEncode<doriziveze::core::RunLengthEncoder>(data, size);
}
