/*
 * Pins the exact text that templates show for sizes, grouped integers, relative times and
 * durations. The tables sit on rounding and unit borders, where a small change in arithmetic shows
 * first. RelTime takes its reference time as an argument and is tested against a fixed instant,
 * while Ago is compared with the real clock.
 */
#include "tmplfuncs/humanize.h"

#include <gtest/gtest.h>

#include <climits>

namespace tmplfuncs {
namespace {

using namespace std::chrono_literals;

TEST(HumanizeTest, Bytes) {
  struct Case {
    uint64_t in;
    const char* want;
  };
  // One decimal is shown only while the rounded value is below ten: 9949 gives 9.9 kB, 9950 gives
  // 10 kB. Without a decimal, exact halves go to the even number: 10500 gives 10, 11500 gives 12.
  static const Case kCases[] = {
      {0, "0 B"},          {9, "9 B"},          {10, "10 B"},           {999, "999 B"},
      {1000, "1.0 kB"},    {1500, "1.5 kB"},    {1550, "1.6 kB"},       {9949, "9.9 kB"},
      {9950, "10 kB"},     {10000, "10 kB"},    {1234567, "1.2 MB"},    {15562240, "16 MB"},
      {82345678, "82 MB"}, {10500, "10 kB"},    {11500, "12 kB"},       {1000000000000000000ull, "1.0 EB"},
      {UINT64_MAX, "18 EB"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Bytes(c.in), c.want);
  }
}

TEST(HumanizeTest, Comma) {
  struct Case {
    int64_t in;
    const char* want;
  };
  // The minus sign takes no part in the grouping. INT64_MIN has no positive int64_t counterpart,
  // so negating it as a signed value would overflow.
  static const Case kCases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234, "1,234"}, {1234567, "1,234,567"}, {-1000, "-1,000"},
      {-12, "-12"}, {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Comma(c.in), c.want);
  }
}

TEST(HumanizeTest, RelTime) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  struct Case {
    std::chrono::seconds offset;  // then - now
    const char* want;
  };
  // Smaller units are cut, not rounded: 90 seconds is 1 minute and 36 hours is 1 day. Years
  // differ: 600 days already reads as 2 years.
  static const Case kCases[] = {
      {0s, "now"},
      {-1s, "1 second ago"},
      {-45s, "45 seconds ago"},
      {-90s, "1 minute ago"},
      {-3h, "3 hours ago"},
      {-36h, "1 day ago"},
      {-24h * 10, "1 week ago"},
      {-24h * 45, "1 month ago"},
      {-24h * 400, "1 year ago"},
      {-24h * 600, "2 years ago"},
      {-24h * 3650, "10 years ago"},
      {5min, "5 minutes from now"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(RelTime(now + c.offset, now), c.want);
  }
}

TEST(HumanizeTest, AgoReadsDecimalSecondsOrReturnsText) {
  EXPECT_EQ(Ago("not a number"), "not a number");
  EXPECT_EQ(Ago(""), "");
  EXPECT_EQ(Ago("12x"), "12x");
  // Twenty digits do not fit int64_t, so the text comes back as given, like other unreadable
  // input.
  EXPECT_EQ(Ago("99999999999999999999"), "99999999999999999999");
  EXPECT_EQ(Ago("0"), "a long while ago");
  EXPECT_EQ(UnixAgo(INT64_MAX), "a long while from now");
  // 3700 seconds is 100 past the hour, and a slow run can add almost another hour before the
  // answer changes.
  const int64_t hourAgo =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() - 3700;
  EXPECT_EQ(Ago(std::to_string(hourAgo)), "1 hour ago");
}

TEST(HumanizeTest, DurationText) {
  struct Case {
    std::chrono::nanoseconds in;
    const char* want;
  };
  // From one second up, hours and minutes are split off and zero units after the first stay, as in
  // 1h0m0s. Below that one unit carries the fraction: 1500us is 1.5ms.
  static const Case kCases[] = {
      {0ns, "0s"},        {150ms, "150ms"},    {1250ms, "1.25s"},   {123500ms, "2m3.5s"},
      {1h, "1h0m0s"},     {1500us, "1.5ms"},   {7ns, "7ns"},        {-2s, "-2s"},
      {61min + 1s, "1h1m1s"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(DurationText(c.in), c.want);
  }
}

}  // namespace
}  // namespace tmplfuncs
