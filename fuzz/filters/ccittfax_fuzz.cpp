// Decodes arbitrary bytes as fax data, the parameters taken from the first bytes, under the
// fuzzing limits; whatever decodes is coded again and must decode to the same rows, and the
// decoding that keeps rows before damage agrees with the strict one.
#include <cstddef>
#include <cstdint>
#include <algorithm>

#include "doriziveze/internal/ccittfax/encoder.h"

using namespace doriziveze;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 16)) return 0;
  internal::ccittfax::Encoder e;
  e.K = static_cast<int>(data[0] % 6) - 1;  // -1 to 4
  e.EndOfLine = data[1] & 1;
  e.EncodedByteAlign = data[1] & 2;
  e.EndOfBlock = data[1] & 4;
  e.BlackIs1 = data[1] & 8;
  e.Rows = (data[1] >> 4) * 4;
  e.Columns = 1 + static_cast<int>((data[2] | (data[3] << 8)) % 2048);
  const std::uint64_t maxPixels = common::Limits::Fuzzing().maxImagePixels;
  auto rows = e.Decode({data + 4, size - 4}, maxPixels);
  // Keeping the rows before damage changes nothing for data that decode, and keeps rows only
  // with the damage recorded.
  auto kept = e.DecodeChanges({data + 4, size - 4}, maxPixels, true);
  if (rows && (!kept || kept->damage || kept->rows.size() != rows->size())) __builtin_trap();
  if (!rows && kept && (!kept->damage || kept->rows.empty())) __builtin_trap();
  if (!rows) return 0;
  // The rows cut or padded with white to Columns, as the filter delivers them: valid data,
  // which must come back unchanged.
  std::vector<std::vector<std::uint8_t>> in;
  for (std::size_t r = 0; r < rows->size(); ++r) {
    auto row = (*rows)[r];
    std::vector<std::uint8_t> v(row.begin(), row.end());
    v.resize(static_cast<std::size_t>(e.Columns), e.White());
    in.push_back(std::move(v));
  }
  internal::ccittfax::Encoder again = e;
  again.Rows = 0;
  again.EndOfBlock = true;
  // Our Group 4 rows carry no line ends; under EndOfLine, aligned rows would be searched for them.
  if (again.K < 0) again.EndOfLine = false;
  // The filter's sample bytes (255 is the value 1) code as the rows do.
  std::vector<std::uint8_t> samples;
  for (const auto& r : in) {
    for (std::uint8_t px : r) samples.push_back(px == 1 ? 255 : 0);
  }
  const auto coded = again.Encode(in);
  if (again.EncodeSamples(samples) != coded) __builtin_trap();
  auto back = again.Decode(coded, maxPixels);
  if (!back || back->size() != in.size()) __builtin_trap();
  for (std::size_t r = 0; r < in.size(); ++r) {
    auto got = (*back)[r];
    if (!std::equal(got.begin(), got.end(), in[r].begin(), in[r].end())) __builtin_trap();
  }
  return 0;
}
