// ClusterMatcher: the exact-match groups. A group matches a text when every one of its terms
// occurs anywhere in the lower-cased text (also inside longer words).
// Thread safety: built once, then FindClusters only reads it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/common/result.h"
#include "strutil/set.h"
#include "textsearch/multistring_matcher.h"

namespace textsearch {

struct Cluster {
  std::string name;
  std::vector<std::string> terms;
};
using Clusters = std::vector<Cluster>;

class ClusterMatcher {
 public:
  // The groups all of whose terms occur in the text.
  Clusters FindClusters(std::string_view in) const;

 private:
  friend doriziveze::common::Result<ClusterMatcher> NewClusterMatcher(
      const std::map<std::string, std::vector<std::string>>& clusters);
  MultistringMatcher ahoMatcher;
  std::map<std::string, std::vector<std::string>> searchClusters;
  std::map<std::string, strutil::Set> termToClusterMap;
  // Per group, in searchClusters order: the automaton ids of its terms, one per list entry.
  std::vector<std::vector<uint32_t>> groupTermIds;
};

// Fails with "empty keywords" when the groups hold no term at all.
doriziveze::common::Result<ClusterMatcher> NewClusterMatcher(
    const std::map<std::string, std::vector<std::string>>& clusters);

}  // namespace textsearch
