/*
 * Turns counts, sizes, instants and durations into short English text. The relative phrases form a
 * chain: text is parsed to seconds, seconds are clamped to an instant, and RelTime picks a wording
 * by the size of the span. Comma and DurationText work on the unsigned magnitude and put the sign
 * back as text.
 */
#include "tmplfuncs/humanize.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tmplfuncs {

std::string Comma(int64_t v) {
  const bool neg = v < 0;
  // Negate in unsigned arithmetic so the most negative value does not overflow.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string digits = std::to_string(u);
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // "1234567" gets them at i = 1 and i = 4. The i > 0 test keeps "123" from starting with one.
    if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return neg ? "-" + out : out;
}

std::string Bytes(uint64_t v) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  // Handled apart because the format for values below 10 would print "7.0 B".
  if (v < 10) return std::to_string(v) + " B";
  int e = 0;
  uint64_t div = 1;
  while (e < 6 && v / div >= 1000) {
    div *= 1000;
    ++e;
  }
  // The format below is chosen by the rounded value, so 9960 becomes 10.0 and prints as "10 kB",
  // not "10.0 kB".
  const double val = std::floor(static_cast<double>(v) / static_cast<double>(div) * 10 + 0.5) / 10;
  char buf[32];
  // printf rounds an exact half to the even neighbour, which is the rule for whole numbers.
  std::snprintf(buf, sizeof buf, val < 10 ? "%.1f %s" : "%.0f %s", val, kUnits[e]);
  return buf;
}

std::string RelTime(std::chrono::system_clock::time_point then, std::chrono::system_clock::time_point now) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  const char* label = "ago";
  // The span in nanoseconds, saturated so far-off instants cannot overflow.
  int64_t diffNs = 0;
  {
    auto an = duration_cast<nanoseconds>(then.time_since_epoch()).count();
    auto bn = duration_cast<nanoseconds>(now.time_since_epoch()).count();
    if (an > bn) {
      label = "from now";
      if (__builtin_sub_overflow(an, bn, &diffNs)) diffNs = std::numeric_limits<int64_t>::max();
    } else if (__builtin_sub_overflow(bn, an, &diffNs)) {
      diffNs = std::numeric_limits<int64_t>::max();
    }
  }
  constexpr int64_t kSec = 1000000000;
  constexpr int64_t kMin = 60 * kSec, kHour = 60 * kMin, kDay = 24 * kHour, kWeek = 7 * kDay;
  constexpr int64_t kMonth = 30 * kDay, kYear = 12 * kMonth, kLong = 37 * kYear;
  struct Magnitude {
    int64_t below;  // applies while the span is below this
    const char* text;  // "%d" takes span / divBy; "%s" the label
    int64_t divBy;
  };
  // Rows must stay in ascending order of `below`, since the first limit above the span wins: 90
  // seconds takes "1 minute %s", while 150 seconds reaches "%d minutes %s" and gives 150 / 60 = 2.
  static const Magnitude kMagnitudes[] = {
      {kSec, "now", 1},
      {2 * kSec, "1 second %s", 1},
      {kMin, "%d seconds %s", kSec},
      {2 * kMin, "1 minute %s", 1},
      {kHour, "%d minutes %s", kMin},
      {2 * kHour, "1 hour %s", 1},
      {kDay, "%d hours %s", kHour},
      {2 * kDay, "1 day %s", 1},
      {kWeek, "%d days %s", kDay},
      {2 * kWeek, "1 week %s", 1},
      {kMonth, "%d weeks %s", kWeek},
      {2 * kMonth, "1 month %s", 1},
      {kYear, "%d months %s", kMonth},
      {18 * kMonth, "1 year %s", 1},
      {2 * kYear, "2 years %s", 1},
      {kLong, "%d years %s", kYear},
      {std::numeric_limits<int64_t>::max(), "a long while %s", 1},
  };
  // A saturated span equals the last row's limit and so matches no row; starting from that row
  // still gives it the "a long while" wording.
  const Magnitude* mag = &kMagnitudes[std::size(kMagnitudes) - 1];
  for (const Magnitude& m : kMagnitudes) {
    if (m.below > diffNs) {
      mag = &m;
      break;
    }
  }
  std::string out;
  for (const char* p = mag->text; *p; ++p) {
    if (*p == '%' && p[1] == 'd') {
      out += std::to_string(diffNs / mag->divBy);
      ++p;
    } else if (*p == '%' && p[1] == 's') {
      out += label;
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

std::string UnixAgo(int64_t seconds) {
  // Clamp to what a time_point can hold (about ±292 years around 1970 in nanoseconds).
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000000000;
  if (seconds > kMax) seconds = kMax;
  if (seconds < -kMax) seconds = -kMax;
  auto then = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds)));
  // A clamped instant can still lie further from now than int64_t nanoseconds can count; RelTime
  // saturates that difference.
  return RelTime(then, std::chrono::system_clock::now());
}

std::string Ago(std::string_view seconds) {
  int64_t v = 0;
  const char* first = seconds.data();
  const char* last = first + seconds.size();
  // from_chars accepts a minus sign but no plus, so a leading plus is skipped here.
  if (first != last && *first == '+') ++first;
  auto [p, ec] = std::from_chars(first, last, v);
  // Trailing characters, a lone "+" and numbers too large for int64_t return the input as it came,
  // sign included.
  if (ec != std::errc() || p != last || first == last) return std::string(seconds);
  return UnixAgo(v);
}

namespace {
// Appends v / 10^prec with trailing zeros of the fraction dropped.
void AppendFrac(std::string& out, uint64_t v, int prec) {
  uint64_t pow = 1;
  for (int i = 0; i < prec; ++i) pow *= 10;
  out += std::to_string(v / pow);
  uint64_t frac = v % pow;
  if (frac == 0) return;
  std::string f = std::to_string(frac);
  // Restores the leading zeros to_string drops: with prec 9, 1050000000 leaves frac 50000000,
  // padded to "050000000" and trimmed to "05", giving "1.05".
  f.insert(0, static_cast<size_t>(prec) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  out += "." + f;
}
}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  const bool neg = ns < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out = neg ? "-" : "";
  if (u < 1000000000ull) {
    if (u < 1000ull) {
      out += std::to_string(u) + "ns";
    } else if (u < 1000000ull) {
      AppendFrac(out, u, 3);
      out += "\xc2\xb5s";
    } else {
      AppendFrac(out, u, 6);
      out += "ms";
    }
    return out;
  }
  // 3723500000000 ns leaves 3500000000 ns here and 62 whole minutes, which split into 1 hour and 2
  // minutes: "1h2m3.5s".
  const uint64_t secNs = u % 60000000000ull;
  uint64_t mins = u / 60000000000ull;
  const uint64_t hours = mins / 60;
  mins %= 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || mins > 0) out += std::to_string(mins) + "m";
  AppendFrac(out, secNs, 9);
  out += "s";
  return out;
}

}  // namespace tmplfuncs
