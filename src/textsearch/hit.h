// Hit: one detector hit, the rune index of its first rune in the searched text and the
// matched term (UTF-8).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace textsearch {

struct Hit {
  int64_t Position = 0;
  std::string Term;
  bool operator==(const Hit& o) const { return Position == o.Position && Term == o.Term; }
};
using Hits = std::vector<Hit>;

// For test failure messages.
inline void PrintTo(const Hit& h, std::ostream* os) { *os << "{" << h.Position << ", \"" << h.Term << "\"}"; }

}  // namespace textsearch
