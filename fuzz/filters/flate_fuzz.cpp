// Inflates arbitrary bytes and undoes a predictor chosen by the first bytes, under the
// fuzzing limits.
#include <cstddef>
#include <cstdint>

#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/core/predictor.h"

using namespace doriziveze;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 16)) return 0;
  auto enc = core::NewFlateEncoder();
  enc->SetLimits(common::Limits::Fuzzing());
  enc->Predictor = data[0] % 16;
  enc->Columns = static_cast<int8_t>(data[1]);
  enc->Colors = data[2] % 5;
  auto r = enc->DecodeBytes(common::ByteView(data + 3, size - 3));
  if (r) (void)enc->postDecodePredict(std::move(r).value());
  return 0;
}
