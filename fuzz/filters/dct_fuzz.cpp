// Reads the header of arbitrary bytes as a DCT stream and decodes them under the fuzzing limits.
#include <cstddef>
#include <cstdint>

#include "doriziveze/core/dct_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doriziveze;
  if (size > (1u << 18)) return 0;
  core::PdfObjectStream s;
  s.Dict = core::MakeDict();
  s.Stream.assign(data, data + size);
  auto enc = core::newDCTEncoderFromStream(&s, nullptr);
  if (!enc) return 0;
  enc.value()->SetLimits(common::Limits::Fuzzing());
  auto r = enc.value()->DecodeStream(s);
  (void)r;
  return 0;
}
