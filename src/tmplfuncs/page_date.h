// The date layout of the viewer's pages: abbreviated weekday, month with a period, day, year,
// "at" and the 12-hour clock, as in "Fri, Sep. 20, 2024 at 03:04 PM".
// Thread safety: pure functions (the local zone is read through localtime_r).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tmplfuncs {

// The instant `unixMillis` (milliseconds since 1970-01-01 UTC) in the local time zone. No value
// stands for the zero instant, midnight UTC of 1 January of the year 1, printed in UTC as
// "Mon, Jan. 1, 0001 at 12:00 AM".
std::string PageDate(std::optional<int64_t> unixMillis);

}  // namespace tmplfuncs
