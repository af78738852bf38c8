/*
 * Formats an instant as one line of page text: it is split into calendar fields in the local zone,
 * and a layout helper shared with the no-value case puts them into words.
 */
#include "tmplfuncs/page_date.h"

#include <fmt/format.h>

#include <ctime>

namespace tmplfuncs {
namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Weekday counts from Sunday = 0 and month from January = 0, as in std::tm; both index the name
// tables unchecked.
std::string layout(int weekday, int month, int day, long long year, int hour, int minute) {
  int h12 = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{}, {}. {}, {:04} at {:02}:{:02} {}", kWeekdays[weekday], kMonths[month], day,
                     year, h12, minute, hour < 12 ? "AM" : "PM");
}

}  // namespace

std::string PageDate(std::optional<int64_t> unixMillis) {
  if (!unixMillis) return layout(1, 0, 1, 1, 0, 0);
  // Floor division, so an instant before 1970 does not round towards the epoch.
  int64_t secs = *unixMillis / 1000;
  // -1 ms divides to 0 with remainder -1, so secs becomes -1, the last second of 1969 in UTC.
  if (*unixMillis % 1000 < 0) --secs;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return "";
  return layout(tm.tm_wday, tm.tm_mon, tm.tm_mday, tm.tm_year + 1900LL, tm.tm_hour, tm.tm_min);
}

}  // namespace tmplfuncs
