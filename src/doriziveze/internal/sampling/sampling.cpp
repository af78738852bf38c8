/*
 * Regroups a bit stream through a 64-bit accumulator: input enters at the low end, finished
 * samples leave from the high end, and the bits already used are masked off before more input
 * comes in. ResampleBytes feeds it whole bytes and ResampleUint32 the low bits of each value. They
 * differ at the end of the input, where only the second may pad an unfinished sample.
 */
#include "doriziveze/internal/sampling/sampling.h"

namespace doriziveze::internal::sampling {
namespace {

bool validBits(int bits) { return bits >= 1 && bits <= 32; }

// The 64-bit one keeps a shift by 32 defined; bits = 0 gives 0, which empties the accumulator when
// nothing is left over.
std::uint64_t lowMask(int bits) { return (std::uint64_t{1} << bits) - 1; }

}  // namespace

std::vector<std::uint32_t> ResampleBytes(const std::uint8_t* data, std::size_t n,
                                         int bitsPerSample) {
  std::vector<std::uint32_t> out;
  if (!validBits(bitsPerSample)) return out;
  const auto bits = static_cast<unsigned>(bitsPerSample);
  out.reserve(n / bits * 8 + 8);
  std::uint64_t acc = 0;
  unsigned accBits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    acc = (acc << 8) | data[i];
    accBits += 8;
    while (accBits >= bits) {
      accBits -= bits;
      // With 12-bit samples, bytes AB CD EF give 0xABC after the second byte, keep 0xD, then give
      // 0xDEF.
      out.push_back(static_cast<std::uint32_t>((acc >> accBits) & lowMask(bitsPerSample)));
    }
    acc &= lowMask(static_cast<int>(accBits));
  }
  return out;
}

std::vector<std::uint32_t> ResampleBytes(std::string_view data, int bitsPerSample) {
  return ResampleBytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                       bitsPerSample);
}

std::vector<std::uint32_t> ResampleUint32(const std::vector<std::uint32_t>& data,
                                          int bitsPerInputSample, int bitsPerOutputSample) {
  std::vector<std::uint32_t> out;
  if (!validBits(bitsPerInputSample) || !validBits(bitsPerOutputSample)) return out;
  const auto in = static_cast<unsigned>(bitsPerInputSample);
  const auto bits = static_cast<unsigned>(bitsPerOutputSample);
  // Holds fewer than `bits` bits between values, so at most 31 + 32 bits at once.
  std::uint64_t acc = 0;
  unsigned accBits = 0;
  bool lastEmitted = false;
  for (std::uint32_t v : data) {
    acc = (acc << in) | (v & lowMask(bitsPerInputSample));
    accBits += in;
    lastEmitted = false;
    while (accBits >= bits) {
      accBits -= bits;
      out.push_back(static_cast<std::uint32_t>((acc >> accBits) & lowMask(bitsPerOutputSample)));
      lastEmitted = true;
    }
    acc &= lowMask(static_cast<int>(accBits));
  }
  // One 8-bit 0xFF cut to 12 bits gives 0xFF0 here; cut to 6 bits it gives 0x3F and the two bits
  // left are dropped.
  if (accBits > 0 && !lastEmitted) {
    out.push_back(static_cast<std::uint32_t>((acc << (bits - accBits)) & lowMask(bitsPerOutputSample)));
  }
  return out;
}

}  // namespace doriziveze::internal::sampling
