// Conversion between a byte stream and n-bit samples, most significant bit first and with no
// byte alignment anywhere (rows of image data run on bit after bit).
// Thread safety: stateless functions. Bit widths outside 1 to 32 give an empty result.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace doriziveze::internal::sampling {

// Cuts the bit stream of data into groups of bitsPerSample bits; trailing bits that do not
// complete a sample are dropped.
std::vector<std::uint32_t> ResampleBytes(std::string_view data, int bitsPerSample);
std::vector<std::uint32_t> ResampleBytes(const std::uint8_t* data, std::size_t n, int bitsPerSample);

// Joins the low bitsPerInputSample bits of each value into one bit stream and cuts it into
// values of bitsPerOutputSample bits. At the end, an output value that the last input value
// started but did not complete is filled with zero bits; bits left over after the last input
// value completed an output value are cut into whole values and the rest dropped.
std::vector<std::uint32_t> ResampleUint32(const std::vector<std::uint32_t>& data,
                                          int bitsPerInputSample, int bitsPerOutputSample);

}  // namespace doriziveze::internal::sampling
