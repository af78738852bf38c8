// Human-readable numbers shared by the text report and the viewer pages: thousands grouping,
// byte sizes in decimal units, the relative "ago" phrase and the duration text.
// Thread safety: pure functions (the "ago" forms read the clock).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tmplfuncs {

// 1234567 -> "1,234,567"; -1000 -> "-1,000".
std::string Comma(int64_t v);

// Below 10: "7 B"; otherwise the size in the largest unit of 1000 that fits, rounded to one
// decimal (halves up), shown with one decimal below 10: "1.5 kB", "82 MB".
std::string Bytes(uint64_t v);

// The phrase for `then` relative to `now`: "now" within a second, else "3 minutes ago" or
// "2 days from now" (seconds, minutes, hours, days, weeks, months of 30 days, years).
std::string RelTime(std::chrono::system_clock::time_point then, std::chrono::system_clock::time_point now);

// Seconds since the epoch as a relative phrase from the present.
std::string UnixAgo(int64_t seconds);
// The text read as decimal seconds since the epoch; a text that is not a number comes back.
std::string Ago(std::string_view seconds);

// A duration as hours, minutes and seconds with fractions ("1.25s", "2m3.5s", "1h0m0s"),
// below one second in ms, µs or ns ("150ms"); "0s" for none.
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace tmplfuncs
