// Decodes arbitrary bytes with the ASCII85 filter under the fuzzing limits.
#include <cstddef>
#include <cstdint>

#include "doriziveze/core/byte_encoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  auto enc = doriziveze::core::NewASCII85Encoder();
  enc->SetLimits(doriziveze::common::Limits::Fuzzing());
  auto r = enc->DecodeBytes(doriziveze::common::ByteView(data, size));
  if (r) {
    // What decodes must survive its own encoding.
    auto again = enc->EncodeBytes(r.value());
    (void)again;
  }
  return 0;
}
