/*
 * Parses the embedded ZIP and street suffix tables once, on first use, and matches text search
 * hits against them. Hits are sorted by term into city, state and ZIP positions; each ZIP hit is
 * then joined with the nearest hits of the city and state its table row names. The resulting
 * clusters can be filtered by how far apart their three positions lie. The accessors return
 * references to static tables that last for the rest of the program.
 */
#include "usaddr/usaddr.h"

#include <algorithm>
#include <cstdlib>

#include "doriziveze/common/embed.h"
#include "strutil/lines.h"
#include "strutil/log.h"
#include "strutil/quote.h"
#include "strutil/runes.h"

DZ_EMBEDDED(velmorandi_us_zip)
DZ_EMBEDDED(velmorandi_street_suffixes)

namespace usaddr {

namespace {

// The three vectors run in parallel, one element per row with duplicates kept, whereas byZip holds
// one row per ZIP code.
struct ZipTable {
  std::vector<std::string> cities, states, zips;
  std::unordered_map<std::string, Location> byZip;
  std::map<std::string, strutil::Set> terms;
};

// Splits one line at TAB; fields are not quoted.
std::vector<std::string_view> fields(std::string_view line) {
  // Empty fields are kept, so column numbers stay fixed: "a", two TABs and "b" give three fields.
  std::vector<std::string_view> out;
  while (true) {
    size_t tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return out;
}

const ZipTable& table() {
  static const ZipTable t = [] {
    ZipTable z;
    size_t row = 0;
    for (std::string_view line : strutil::NonEmptyLines(velmorandi_us_zip_view())) {
      ++row;
      auto f = fields(line);
      if (f.size() < 5) strutil::Fatalf("ZIP table row {}: {} fields, want at least 5", row, f.size());
      Location loc{std::string(f[2]), std::string(f[4]), std::string(f[1])};
      // The copies into the vectors must come before loc is moved into byZip, which leaves its
      // strings unspecified.
      z.cities.push_back(loc.City);
      z.states.push_back(loc.State);
      z.zips.push_back(loc.Zip);
      z.byZip[loc.Zip] = std::move(loc);
    }
    // City and state terms are stored in lower case, so hit terms must be in lower case to match;
    // buildClusters lowers the row's names for the same reason.
    z.terms["city"].IncludeList(strutil::ListToLower(z.cities));
    z.terms["state"].IncludeList(strutil::ListToLower(z.states));
    z.terms["zip"].IncludeList(z.zips);
    return z;
  }();
  return t;
}

}  // namespace

const std::vector<std::string>& Cities() { return table().cities; }
const std::vector<std::string>& States() { return table().states; }
const std::vector<std::string>& Zips() { return table().zips; }
const std::unordered_map<std::string, Location>& zipMap() { return table().byZip; }
const std::map<std::string, strutil::Set>& termsMap() { return table().terms; }

doriziveze::common::Result<Location> FromZip(std::string_view zip) {
  auto it = zipMap().find(std::string(zip));
  if (it == zipMap().end()) {
    return doriziveze::common::Error("no location for ZIP code " + std::string(zip));
  }
  return it->second;
}

const std::map<std::string, std::vector<std::string>>& StreetNameSuffixes() {
  static const std::map<std::string, std::vector<std::string>> m = [] {
    std::map<std::string, std::vector<std::string>> out;
    for (std::string_view line : strutil::NonEmptyLines(velmorandi_street_suffixes_view())) {
      size_t tab = line.find('\t');
      // A key that appears on several lines gathers all their variants in one list, and a line
      // without a TAB still creates its key with an empty list.
      auto& variants = out[std::string(line.substr(0, tab))];
      if (tab == std::string_view::npos) continue;
      std::string_view rest = line.substr(tab + 1);
      while (!rest.empty()) {
        size_t comma = rest.find(',');
        // A comma at position 0 marks an empty item, which is skipped: "A,,B" yields "A" and "B".
        if (comma != 0) variants.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    return out;
  }();
  return m;
}

int64_t Cluster::PositionSpread() const {
  // -1 marks a cluster without exactly three positions. Otherwise the two gaps are added:
  // positions 4, 6 and 9 give 2 + 3 = 5.
  if (Positions.size() != 3) return -1;
  return std::llabs(Positions[1] - Positions[0]) + std::llabs(Positions[2] - Positions[1]);
}

Clusters FilterByPositionSpread(const Clusters& clusters, int64_t maxSpread) {
  Clusters out;
  for (const Cluster& c : clusters) {
    if (c.PositionSpread() <= maxSpread) out.push_back(c);
  }
  return out;
}

Clusters ClustersFromHits(const textsearch::Hits& hits) {
  const auto& t = termsMap();
  const strutil::Set& city = t.at("city");
  const strutil::Set& state = t.at("state");
  const strutil::Set& zip = t.at("zip");
  PositionMap cities, states, zips;
  for (const textsearch::Hit& h : hits) {
    // The three tests are independent, so a term found in several sets counts in each. Hits of one
    // term must arrive in ascending position, because closest searches these lists by bisection.
    if (city.Has(h.Term)) cities[h.Term].push_back(h.Position);
    if (state.Has(h.Term)) states[h.Term].push_back(h.Position);
    if (zip.Has(h.Term)) zips[h.Term].push_back(h.Position);
  }
  return buildClusters(cities, states, zips);
}

// The position nearest to p (the earlier one on a tie); positions are ascending.
static int64_t closest(const std::vector<int64_t>& positions, int64_t p) {
  auto it = std::lower_bound(positions.begin(), positions.end(), p);
  if (it == positions.end()) return positions.back();
  // Returning at begin() ensures that an earlier element exists for the comparison below. For
  // positions 3 and 10 with p = 6, the distances are 3 and 4, so 3 is chosen.
  if (*it == p || it == positions.begin()) return *it;
  int64_t after = *it, before = *(it - 1);
  return (p - before) <= (after - p) ? before : after;
}

Clusters buildClusters(const PositionMap& cities, const PositionMap& states,
                       const PositionMap& zips) {
  Clusters out;
  // The map is unordered, so the order of clusters between different ZIP codes is unspecified;
  // within one ZIP code they follow its positions.
  for (const auto& [zip, positions] : zips) {
    auto loc = zipMap().find(zip);
    if (loc == zipMap().end()) continue;
    auto c = cities.find(strutil::ToLower(loc->second.City));
    auto s = states.find(strutil::ToLower(loc->second.State));
    // The empty checks matter because closest calls back() on the list, which needs at least one
    // element.
    if (c == cities.end() || s == states.end() || c->second.empty() || s->second.empty()) continue;
    for (int64_t p : positions) {
      out.push_back({loc->second.City, loc->second.State, loc->second.Zip,
                     {closest(c->second, p), closest(s->second, p), p}});
    }
  }
  return out;
}

bool allDigits(std::u32string_view rr) {
  // Without this test the loop would accept empty text.
  if (rr.empty()) return false;
  for (char32_t r : rr) {
    if (!strutil::IsDigit(r)) return false;
  }
  return true;
}

}  // namespace usaddr
