// Page 1 of an embedded JBIG2 stream as our decoder gives it, turned into a bitmap's padded
// rows with 1 = black and pad bits 0: the encoder tests' and fuzz target's round trip.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "doriziveze/internal/jbig2/jbig2.h"

namespace doriziveze::internal::jbig2::testing {

// Empty when the stream does not decode.
inline std::vector<std::uint8_t> DecodedPageRows(const std::vector<std::uint8_t>& data, std::int64_t width) {
  auto r = DecodeBytes(std::span<const std::uint8_t>(data.data(), data.size()), decoder::Parameters{}, nullptr);
  if (!r) return {};
  std::vector<std::uint8_t> rows = std::move(*r);
  const auto stride = static_cast<std::size_t>((width + 7) / 8);
  const auto mask = static_cast<std::uint8_t>(width % 8 == 0 ? 0xFF : 0xFF << (8 - width % 8));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i] = static_cast<std::uint8_t>(~rows[i]);
    if (i % stride == stride - 1) rows[i] &= mask;
  }
  return rows;
}

}  // namespace doriziveze::internal::jbig2::testing
