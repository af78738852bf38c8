/*
 * Look-ups that use find, so asking for an absent key does not insert it.
 */
#include "doriziveze/internal/jbig2/basic/hash.h"

namespace doriziveze::internal::jbig2::basic {

std::pair<std::int64_t, bool> IntsMap::Get(std::uint64_t key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.empty()) return {0, false};
  return {it->second.front(), true};
}

// The list is returned as a copy; changing it leaves the map untouched.
std::pair<std::vector<std::int64_t>, bool> IntsMap::GetSlice(std::uint64_t key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return {{}, false};
  return {it->second, true};
}

}  // namespace doriziveze::internal::jbig2::basic
