// Hit: one detector hit, the rune index of its first rune in the searched text and the
// matched term (UTF-8).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace textsearch {

struct Hit {
  int64_t Position = 0;
  std::string Term;
  bool operator==(const Hit& o) const { return Position == o.Position && Term == o.Term; }
};
using Hits = std::vector<Hit>;

}  // namespace textsearch
