/*
 * Prices a bitmap before it is allocated: the size checks come first, then bytes and work are
 * taken from budgets that nothing here refills.
 */
#include "doriziveze/internal/jbig2/document/segments/context.h"

namespace doriziveze::internal::jbig2::segments {

common::Status DecodingContext::ForBitmap(std::int64_t width, std::int64_t height) {
  if (width < 0 || height < 0) return common::LimitError("negative JBIG2 bitmap size");
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  // Dividing keeps w * h from overflowing; a 10 by 3 bitmap then costs 6 bytes and 30 + 16 work
  // units.
  if (w != 0 && h > limits_.maxImagePixels / w) return common::LimitError("JBIG2 bitmap pixels (maxImagePixels)");
  if (auto st = Charge((w + 7) / 8 * h); !st.ok()) return st;
  return Spend(w * h + kStepWork);
}

common::Result<bitmap::BitmapPtr> DecodingContext::NewBitmap(std::int64_t width, std::int64_t height) {
  if (auto st = ForBitmap(width, height); !st.ok()) return st.error();
  return bitmap::New(width, height, limits_);
}

common::Status DecodingContext::Charge(std::uint64_t bytes) {
  if (bytes > bytesLeft_) return common::LimitError("bitmaps of one JBIG2 decoding (maxStreamDecodedBytes)");
  bytesLeft_ -= bytes;
  return {};
}

common::Status DecodingContext::Nesting::Check() const {
  // The guard's constructor has already counted this level, so 32 nested guards pass and the 33rd
  // fails.
  if (ctx_.depth_ > kMaxReferenceDepth) return common::LimitError("referred-to JBIG2 segments nested too deep");
  return {};
}

}  // namespace doriziveze::internal::jbig2::segments
