/*
 * Builds one automaton over the terms of all groups, then decides from a single pass over a text
 * which groups are complete. Construction turns each group's terms into automaton ids; a search
 * marks the ids hit and counts them per group. The two sides meet by position, so groupTermIds
 * must follow the order of searchClusters.
 */
#include "textsearch/cluster_matcher.h"

#include <algorithm>

#include "strutil/quote.h"

namespace textsearch {

using doriziveze::common::Result;

Result<ClusterMatcher> NewClusterMatcher(
    const std::map<std::string, std::vector<std::string>>& clusters) {
  std::vector<std::string> terms;
  ClusterMatcher cm;
  for (const auto& [name, list] : clusters) {
    for (const std::string& t : list) {
      cm.termToClusterMap[t].Include(name);
      terms.push_back(t);
    }
  }
  auto m = NewMultistringMatcher(terms);
  if (!m) return m.error();
  cm.ahoMatcher = std::move(m.value());
  cm.searchClusters = clusters;
  for (const auto& [name, list] : clusters) {
    std::vector<uint32_t> ids;
    for (const std::string& t : list) {
      auto id = cm.ahoMatcher.Find(strutil::ValidUtf8(t));
      // UINT32_MAX marks a term the automaton does not know; the search skips it, so its group
      // stays short and cannot match.
      ids.push_back(id ? *id : UINT32_MAX);
    }
    cm.groupTermIds.push_back(std::move(ids));
  }
  return cm;
}

Clusters ClusterMatcher::FindClusters(std::string_view in) const {
  std::vector<IdHit> hits;
  ahoMatcher.MatchIds(in, hits);
  std::vector<bool> found(ahoMatcher.TermCount(), false);
  for (const IdHit& h : hits) found[h.Id] = true;
  Clusters out;
  size_t g = 0;
  for (const auto& [name, list] : searchClusters) {
    const std::vector<uint32_t>& ids = groupTermIds[g++];
    // Distinct found terms of the group against the length of its list.
    std::vector<uint32_t> distinct;
    for (uint32_t id : ids) {
      if (id != UINT32_MAX && found[id]) distinct.push_back(id);
    }
    // std::unique drops only neighbours that are equal, hence the sort.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (!list.empty() && distinct.size() == list.size()) out.push_back({name, list});
  }
  return out;
}

}  // namespace textsearch
