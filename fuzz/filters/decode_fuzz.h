// The body of the parameterless filter targets: decode under the fuzzing limits, and encode
// again whatever decodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "doriziveze/core/byte_encoders.h"

template <class Encoder>
int FuzzDecodeThenEncode(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  Encoder enc;
  enc.SetLimits(doriziveze::common::Limits::Fuzzing());
  auto r = enc.DecodeBytes(doriziveze::common::ByteView(data, size));
  if (r) (void)enc.EncodeBytes(r.value());
  return 0;
}
