// Set: the string set behind the detectors' word lists, delimiter sets, deny lists and result
// de-duplication, plus two small list helpers.
// Thread safety: a set built at start-up is read-only afterwards and may be shared freely.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace strutil {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

class Set {
 public:
  Set() = default;
  Set(std::initializer_list<std::string_view> items);

  bool Has(std::string_view v) const { return items_.find(v) != items_.end(); }
  void Include(std::string_view s) { items_.emplace(s); }
  void IncludeList(const std::vector<std::string>& list);
  // Members in no fixed order.
  std::vector<std::string> List() const;
  size_t Size() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }

 private:
  std::unordered_set<std::string, StringHash, std::equal_to<>> items_;
};

Set SetFromList(const std::vector<std::string>& list);
// A copy with every entry lower-cased (simple Unicode lower case, rune by rune).
std::vector<std::string> ListToLower(const std::vector<std::string>& list);
void ReverseList(std::vector<std::string>& list);

}  // namespace strutil
