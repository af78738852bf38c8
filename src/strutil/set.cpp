/*
 * Fills the string set one Include at a time, so duplicates collapse, and adds helpers for plain
 * lists.
 */
#include "strutil/set.h"

#include <algorithm>

#include "strutil/quote.h"

namespace strutil {

Set::Set(std::initializer_list<std::string_view> items) {
  for (auto s : items) Include(s);
}

void Set::IncludeList(const std::vector<std::string>& list) {
  for (const auto& s : list) Include(s);
}

std::vector<std::string> Set::List() const { return {items_.begin(), items_.end()}; }

Set SetFromList(const std::vector<std::string>& list) {
  Set s;
  s.IncludeList(list);
  return s;
}

// Keeps order and duplicates: "A", "a" becomes "a", "a".
std::vector<std::string> ListToLower(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(ToLower(s));
  return out;
}

// Works in place, on the caller's own list.
void ReverseList(std::vector<std::string>& list) { std::reverse(list.begin(), list.end()); }

}  // namespace strutil
