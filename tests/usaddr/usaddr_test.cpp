/*
 * Checks the ZIP and street suffix tables, then the grouping of city, state and ZIP hits into
 * addresses. A cluster is formed around a ZIP hit from the nearest hits of the city and state that
 * the table gives for that ZIP. Its positions are stored in the order city, state, ZIP, whatever
 * their order in the text.
 */
#include <gtest/gtest.h>

#include "usaddr/usaddr.h"

namespace usaddr {
namespace {

TEST(ZipTable, Membership) {
  auto loc = FromZip("99571");
  ASSERT_TRUE(loc.ok());
  EXPECT_EQ(loc->City, "Cold Bay");
  EXPECT_EQ(loc->State, "AK");
  EXPECT_FALSE(FromZip("00000").ok());
  EXPECT_TRUE(termsMap().at("city").Has("cold bay"));
  EXPECT_TRUE(termsMap().at("state").Has("in"));
  EXPECT_TRUE(termsMap().at("zip").Has("78701"));
  EXPECT_EQ(Cities().size(), Zips().size());
  EXPECT_EQ(States().size(), Zips().size());
}

TEST(StreetSuffixes, Membership) {
  const auto& s = StreetNameSuffixes();
  ASSERT_TRUE(s.count("AVE"));
  EXPECT_NE(std::find(s.at("AVE").begin(), s.at("AVE").end(), "AVENUE"), s.at("AVE").end());
  ASSERT_TRUE(s.count("ST"));
}

TEST(Clusters, FromHits) {
  // "Cold Bay, AK 99571" twice, and a state hit nearer to the second ZIP.
  textsearch::Hits hits = {{0, "cold bay"}, {10, "ak"}, {13, "99571"}, {30, "ak"},
                           {40, "cold bay"}, {50, "99571"}};
  // For the ZIP at 50, "ak" at 30 beats the one at 10, and "cold bay" at 40 beats the one at 0.
  Clusters c = ClustersFromHits(hits);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].City, "Cold Bay");
  EXPECT_EQ(c[0].Positions, (std::vector<int64_t>{0, 10, 13}));
  EXPECT_EQ(c[1].Positions, (std::vector<int64_t>{40, 30, 50}));
  EXPECT_EQ(c[0].PositionSpread(), 13);
  EXPECT_TRUE(ClustersFromHits({{0, "cold bay"}, {10, "ak"}}).empty());
  // 99571 belongs to Cold Bay, so a hit for another city cannot complete its cluster.
  EXPECT_TRUE(ClustersFromHits({{0, "austin"}, {10, "ak"}, {13, "99571"}}).empty());
}

TEST(Clusters, SpreadFilterAndTies) {
  Clusters c = {{"A", "B", "1", {0, 1000, 2000}}, {"A", "B", "1", {0, 1001, 2001}}, {"A", "B", "1", {0}}};
  // The limit is inclusive: a spread of 2000 stays and 2001 goes.
  EXPECT_EQ(FilterByPositionSpread(c, 2000).size(), 2u);  // the last has spread -1
  // Equal distance: the earlier position wins.
  PositionMap cities{{"cold bay", {0, 20}}}, states{{"ak", {5}}}, zips{{"99571", {10}}};
  // Both city hits lie 10 from the ZIP at 10.
  Clusters b = buildClusters(cities, states, zips);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Positions[0], 0);
  EXPECT_TRUE(allDigits(U"123"));
  // Empty text does not count as all digits.
  EXPECT_FALSE(allDigits(U""));
  EXPECT_FALSE(allDigits(U"12a"));
}

}  // namespace
}  // namespace usaddr
