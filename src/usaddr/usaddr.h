// US city-state-ZIP data and grouping: the embedded ZIP table (place names, state codes, ZIP
// codes), the street-suffix table, and clusters of a place, its state and its ZIP code from
// term hits.
// Thread safety: the tables are parsed on first use (thread-safe) and read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "doriziveze/common/result.h"
#include "strutil/set.h"
#include "textsearch/hit.h"

namespace usaddr {

struct Location {
  std::string City;
  std::string State;
  std::string Zip;
};

// One entry per table row, in row order.
const std::vector<std::string>& Cities();
const std::vector<std::string>& States();
const std::vector<std::string>& Zips();
// ZIP code -> its row; the later row wins.
const std::unordered_map<std::string, Location>& zipMap();
// "city", "state", "zip" -> the lower-cased names, codes and ZIP codes.
const std::map<std::string, strutil::Set>& termsMap();

doriziveze::common::Result<Location> FromZip(std::string_view zip);

// Standard suffix abbreviation (upper case) -> its other forms.
const std::map<std::string, std::vector<std::string>>& StreetNameSuffixes();

struct Cluster {
  std::string City;
  std::string State;
  std::string Zip;
  std::vector<int64_t> Positions;  // city, state, ZIP hit positions
  int64_t PositionSpread() const;
};
using Clusters = std::vector<Cluster>;

Clusters FilterByPositionSpread(const Clusters& clusters, int64_t maxSpread);

// Term -> its hit positions, ascending.
using PositionMap = std::unordered_map<std::string, std::vector<int64_t>>;

Clusters ClustersFromHits(const textsearch::Hits& hits);
Clusters buildClusters(const PositionMap& cities, const PositionMap& states,
                       const PositionMap& zips);

// Not empty and every rune a decimal digit.
bool allDigits(std::u32string_view rr);

}  // namespace usaddr
