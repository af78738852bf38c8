// IntsMap: lists of integers by a 64-bit key, for the classifier's look-ups. Never iterated,
// so its order does not matter.
// Thread safety: plain value.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace doriziveze::internal::jbig2::basic {

class IntsMap {
 public:
  void Add(std::uint64_t key, std::int64_t value) { values_[key].push_back(value); }
  // The first value of the key's list; false when the key is absent or its list empty.
  std::pair<std::int64_t, bool> Get(std::uint64_t key) const;
  // The key's list (possibly empty) and true; an empty list and false for an absent key.
  std::pair<std::vector<std::int64_t>, bool> GetSlice(std::uint64_t key) const;
  void Delete(std::uint64_t key) { values_.erase(key); }

 private:
  std::unordered_map<std::uint64_t, std::vector<std::int64_t>> values_;
};

}  // namespace doriziveze::internal::jbig2::basic
