// The generic region decoding procedure over MQ-coded data: templates 0 to 3, the extended
// template 0 with twelve AT pixels, AT pixels off their nominal places, and typical
// prediction. Rows are decoded a byte at a time with the template context kept in one
// integer; only AT pixels off their nominal places read pixels back.
// Thread safety: none needed; a call works on its own bitmap and the caller's decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/decoder/arithmetic/decoder.h"

namespace doriziveze::internal::jbig2::segments {

struct GenericDecodingParameters {
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::uint8_t GBTemplate = 0;
  bool UseExtTemplates = false;  // only with template 0
  bool IsTPGDon = false;
  // AT offsets in data order; at least as many as the template uses (4, 12 or 1).
  std::vector<std::int16_t> GBAtX;
  std::vector<std::int16_t> GBAtY;
  // USESKIP: pixels set here are not coded and decode as 0 (halftone grids).
  const bitmap::Bitmap* Skip = nullptr;
};

// Context bits of each template's typical-prediction decision.
inline constexpr std::uint32_t kSLTPContext[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

// Decodes one bitmap with the caller's decoder and statistics (at least 65,536 contexts),
// which carry on into whatever the caller decodes next.
common::Result<bitmap::BitmapPtr> DecodeGenericBitmap(const GenericDecodingParameters& p,
                                                      decoder::arithmetic::Decoder& d,
                                                      decoder::arithmetic::DecoderStats& cx,
                                                      const common::Limits& limits);

}  // namespace doriziveze::internal::jbig2::segments
