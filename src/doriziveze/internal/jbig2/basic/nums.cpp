/*
 * Reads numbers from lists with bounds checks and turns floats into 64-bit integers. An index
 * outside the list yields an error instead of a value. Both integer readers of NumSlice end in
 * TruncToInt, but only GetInt rounds first.
 */
#include "doriziveze/internal/jbig2/basic/nums.h"

#include <cmath>
#include <limits>

#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::basic {

std::int64_t TruncToInt(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exact in double; anything at or beyond it does not fit.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // Both limits are tested before the cast because converting an out-of-range double to an integer
  // is undefined behaviour.
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

common::Result<std::int64_t> IntSlice::Get(std::int64_t index) const {
  if (index < 0 || index >= Size()) return errors::Errorf("IntSlice.Get", "index: {} out of range", index);
  return values_[static_cast<std::size_t>(index)];
}

common::Result<float> NumSlice::Get(std::int64_t index) const {
  if (index < 0 || index >= Size()) return errors::Errorf("NumSlice.Get", "index: '{}' out of range", index);
  return values_[static_cast<std::size_t>(index)];
}

common::Result<std::int64_t> NumSlice::GetInt(std::int64_t index) const {
  if (index < 0 || index >= Size()) return errors::Errorf("GetInt", "index: '{}' out of range", index);
  float x = values_[static_cast<std::size_t>(index)];
  // The half takes the sign of x, so truncation rounds away from zero: 2.5 gives 3 and -2.5 gives
  // -3.
  float r = x >= 0 ? x + 0.5f : x - 0.5f;
  return TruncToInt(static_cast<double>(r));
}

// No half is added here: 2.7 gives 2, where GetInt gives 3.
std::vector<std::int64_t> NumSlice::GetIntSlice() const {
  std::vector<std::int64_t> out;
  out.reserve(values_.size());
  for (float v : values_) out.push_back(TruncToInt(static_cast<double>(v)));
  return out;
}

}  // namespace doriziveze::internal::jbig2::basic
