// Small growable lists of numbers for the JBIG2 encoder's classifier and the points code:
// IntSlice (64-bit integers) and NumSlice (32-bit floats read back as integers).
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <vector>

#include "doriziveze/common/result.h"

namespace doriziveze::internal::jbig2::basic {

// A float as a 64-bit integer, truncated toward zero; NaN gives 0 and values beyond the
// integer range saturate.
std::int64_t TruncToInt(double v);

class IntSlice {
 public:
  IntSlice() = default;
  explicit IntSlice(std::vector<std::int64_t> values) : values_(std::move(values)) {}

  void Add(std::int64_t v) { values_.push_back(v); }
  IntSlice Copy() const { return *this; }
  common::Result<std::int64_t> Get(std::int64_t index) const;
  std::int64_t Size() const { return static_cast<std::int64_t>(values_.size()); }

  std::vector<std::int64_t>& Values() { return values_; }
  const std::vector<std::int64_t>& Values() const { return values_; }

 private:
  std::vector<std::int64_t> values_;
};

class NumSlice {
 public:
  void Add(float v) { values_.push_back(v); }
  void AddInt(std::int64_t v) { values_.push_back(static_cast<float>(v)); }
  common::Result<float> Get(std::int64_t index) const;
  // Rounded half away from zero (the half added in single precision).
  common::Result<std::int64_t> GetInt(std::int64_t index) const;
  // Each element truncated toward zero.
  std::vector<std::int64_t> GetIntSlice() const;
  std::int64_t Size() const { return static_cast<std::int64_t>(values_.size()); }

 private:
  std::vector<float> values_;
};

inline NumSlice NewNumSlice() { return NumSlice(); }

}  // namespace doriziveze::internal::jbig2::basic
