// The JBIG2 MMR decoder: width (1 to 4096) and height (1 to 256) from the first three bytes,
// then two bitmaps decoded one after the other from the rest.
#include <cstddef>
#include <cstdint>
#include <span>

#include "doriziveze/internal/jbig2/decoder/mmr/mmr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::int64_t width = 1 + (((std::int64_t{data[0]} << 8) | data[1]) % 4096);
  const std::int64_t height = 1 + data[2];
  doriziveze::internal::jbig2::decoder::mmr::Decoder d(std::span<const std::uint8_t>(data + 3, size - 3), width, height);
  for (int i = 0; i < 2; ++i) {
    if (!d.UncompressMMR(doriziveze::common::Limits::Fuzzing()).ok()) break;
  }
  return 0;
}
