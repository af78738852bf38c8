// The state one JBIG2 decoding carries through every segment it decodes: the limits, the work
// budget (MQ decisions, Huffman values, decoded and placed pixels, halftone cells), the bytes
// of bitmaps made so far, the nesting of on-demand decodings of referred-to segments, and the
// page being composed (the reference of a refinement that names no region).
// Thread safety: one decoding, one caller.
#pragma once

#include <cstdint>
#include <string_view>

#include "doriziveze/common/limits.h"
#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace doriziveze::internal::jbig2::segments {

// Referred-to segments decoded on demand inside one another.
inline constexpr int kMaxReferenceDepth = 32;
// Symbols of one dictionary or region (IAID tables are twice as large at most).
inline constexpr std::uint64_t kMaxSymbols = 1u << 20;
// Work units are decoded pixels; one step (a value decoded, a bitmap made, one placement)
// costs about as much as this many pixels beside its own pixels.
inline constexpr std::uint64_t kStepWork = 16;

class DecodingContext {
 public:
  explicit DecodingContext(const common::Limits& limits = common::Limits::Default())
      : limits_(limits), workLeft_(limits.maxJBIG2Work), bytesLeft_(limits.maxStreamDecodedBytes) {}

  const common::Limits& Limits() const { return limits_; }

  // Takes units of work from the budget; an exhausted budget fails.
  [[nodiscard]] common::Status Spend(std::uint64_t units) {
    if (units > workLeft_) return common::LimitError("JBIG2 work budget of one decoding");
    workLeft_ -= units;
    return {};
  }
  // A new clear bitmap within the pixel cap and the decoding's byte budget.
  common::Result<bitmap::BitmapPtr> NewBitmap(std::int64_t width, std::int64_t height);
  // Counts a bitmap of that size, made elsewhere, against the byte budget and its pixels
  // against the work budget; sizes beyond the pixel cap fail.
  [[nodiscard]] common::Status ForBitmap(std::int64_t width, std::int64_t height);
  // Counts bytes of a bitmap made elsewhere against the byte budget.
  [[nodiscard]] common::Status Charge(std::uint64_t bytes);

  // On-demand decoding of a referred-to segment, one level deeper while the guard lives.
  class Nesting {
   public:
    explicit Nesting(DecodingContext& ctx) : ctx_(ctx) { ++ctx_.depth_; }
    ~Nesting() { --ctx_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    [[nodiscard]] common::Status Check() const;

   private:
    DecodingContext& ctx_;
  };

  // The page bitmap while its page is composed, else null.
  bitmap::Bitmap* Page = nullptr;

 private:
  const common::Limits& limits_;
  std::uint64_t workLeft_;
  std::uint64_t bytesLeft_;
  int depth_ = 0;
};

}  // namespace doriziveze::internal::jbig2::segments
