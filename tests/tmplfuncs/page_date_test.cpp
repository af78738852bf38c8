/*
 * Checks that milliseconds since the Unix epoch become a page's date text in the process's local
 * zone. The fixture sets TZ to UTC before each test, so a zone set by one test does not reach the
 * next.
 */
#include "tmplfuncs/page_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tmplfuncs {
namespace {

class PageDateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(PageDateTest, FormatsWithTheTwelveHourLayout) {
  struct Case {
    const char* name;
    std::optional<int64_t> millis;
    const char* want;
  };
  // -1 must round down to the second before the epoch; cutting toward zero would give 1970.
  static const Case kCases[] = {
      {"afternoon", 1726844640000, "Fri, Sep. 20, 2024 at 03:04 PM"},
      {"May also gets a period", 1715731200000, "Wed, May. 15, 2024 at 12:00 AM"},
      {"noon", 1715774400000, "Wed, May. 15, 2024 at 12:00 PM"},
      {"epoch", 0, "Thu, Jan. 1, 1970 at 12:00 AM"},
      {"before the epoch", -1, "Wed, Dec. 31, 1969 at 11:59 PM"},
      {"zero instant", std::nullopt, "Mon, Jan. 1, 0001 at 12:00 AM"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PageDate(c.millis), c.want);
  }
}

TEST_F(PageDateTest, UsesTheLocalZone) {
  setenv("TZ", "America/New_York", 1);
  // tzset makes the C library reread TZ; New York is four hours behind UTC on this date.
  tzset();
  EXPECT_EQ(PageDate(1726844640000), "Fri, Sep. 20, 2024 at 11:04 AM");
}

}  // namespace
}  // namespace tmplfuncs
