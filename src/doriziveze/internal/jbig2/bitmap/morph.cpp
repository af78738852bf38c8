/*
 * Tabulates the number of set bits of each byte value: entry 0xB0 holds 3.
 */
#include <bit>

#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace doriziveze::internal::jbig2::bitmap {

std::array<int, 256> makePixelSumTab8() {
  std::array<int, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = std::popcount(i);
  return t;
}

}  // namespace doriziveze::internal::jbig2::bitmap
