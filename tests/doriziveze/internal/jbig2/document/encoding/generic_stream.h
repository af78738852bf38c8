// Decodes the generic region of an embedded one-page JBIG2 stream of our encoder with our own
// generic-region decoder: the tests' and the fuzz target's check until the whole decoder is in.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "doriziveze/internal/jbig2/decoder/arithmetic/decoder.h"
#include "doriziveze/internal/jbig2/document/segments/generic_decoding.h"

namespace doriziveze::internal::jbig2::testing {

inline bitmap::BitmapPtr DecodeEmbeddedGeneric(const std::vector<std::uint8_t>& d) {
  auto be = [&](std::size_t k) -> std::uint32_t {
    return (std::uint32_t{d[k]} << 24) | (std::uint32_t{d[k + 1]} << 16) | (std::uint32_t{d[k + 2]} << 8) | d[k + 3];
  };
  std::size_t i = 0;
  while (i + 11 <= d.size()) {
    const std::uint8_t flags = d[i + 4];
    std::size_t p = i + 6 + (d[i + 5] >> 5) + ((flags & 0x40) ? 4 : 1);
    if (p + 4 > d.size()) return nullptr;
    const std::size_t len = be(p);
    p += 4;
    if (p + len > d.size()) return nullptr;
    if ((flags & 0x3F) == 38 && len >= 26) {
      segments::GenericDecodingParameters gp;
      gp.Width = be(p);
      gp.Height = be(p + 4);
      gp.IsTPGDon = (d[p + 17] & 0x08) != 0;
      gp.GBAtX = {3, -3, 2, -2};
      gp.GBAtY = {-1, -1, -2, -2};
      decoder::arithmetic::Decoder dec(std::span<const std::uint8_t>(d.data() + p + 26, len - 26));
      auto cx = decoder::arithmetic::NewStats(65536, 0);
      auto r = segments::DecodeGenericBitmap(gp, dec, cx, common::Limits::Default());
      return r ? *r : nullptr;
    }
    i = p + len;
  }
  return nullptr;
}

}  // namespace doriziveze::internal::jbig2::testing
