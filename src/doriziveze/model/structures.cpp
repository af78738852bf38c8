/*
 * Converts rectangles and date strings between their PDF objects and plain values, and does the
 * calendar arithmetic for dates. NewPdfDate searches a string for a date and fills the fields as
 * written, without range checks. ToTime then carries out-of-range fields into a real calendar date
 * by going through a count of days since 1970, and Unix uses the same day count to give seconds in
 * UTC.
 */
#include "doriziveze/model/structures.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace doriziveze::model {

// The corners are kept in the order given, so the absolute value is needed: x values 100 and 20
// give a width of 80.
double PdfRectangle::Width() const { return std::abs(Urx - Llx); }
double PdfRectangle::Height() const { return std::abs(Ury - Lly); }

std::shared_ptr<core::PdfObjectArray> PdfRectangle::ToPdfObject() const {
  return core::MakeArray({core::MakeFloat(Llx), core::MakeFloat(Lly), core::MakeFloat(Urx), core::MakeFloat(Ury)});
}

Result<PdfRectangle> NewPdfRectangle(const std::vector<core::PdfObjectPtr>& arr) {
  if (arr.size() != 4) return Error("invalid rectangle array, len != 4");
  double v[4];
  for (int i = 0; i < 4; ++i) {
    auto n = core::GetNumberAsFloat(arr[static_cast<std::size_t>(i)]);
    if (!n) return n.error();
    v[i] = *n;
  }
  return PdfRectangle{v[0], v[1], v[2], v[3]};
}

namespace {

// The blanks of the date expression (\s of leftmost-first regular expressions).
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The caller must already have checked that n digits exist from `at`; there is no check here.
std::int64_t digits(std::string_view s, std::size_t at, std::size_t n) {
  std::int64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[at + i] - '0');
  return v;
}

// The date whose "D" is at `at`, or false. Blanks before the "D" change no group, so only
// the positions of a "D" need trying, and each blank is then looked at a bounded number of times.
bool matchAt(std::string_view s, std::size_t at, PdfDate* d) {
  std::size_t i = at + 1;
  while (i < s.size() && isBlank(s[i])) ++i;
  if (i >= s.size() || s[i] != ':') return false;
  ++i;
  while (i < s.size() && isBlank(s[i])) ++i;
  // All fourteen digits from year to second are required. Checking the length first keeps the loop
  // in bounds, and nothing is written to d until the digits pass, so a failed attempt leaves it
  // untouched for the next one.
  if (s.size() - i < 14) return false;
  for (std::size_t k = 0; k < 14; ++k) {
    if (!isDigit(s[i + k])) return false;
  }
  d->year = digits(s, i, 4);
  d->month = digits(s, i + 4, 2);
  d->day = digits(s, i + 6, 2);
  d->hour = digits(s, i + 8, 2);
  d->minute = digits(s, i + 10, 2);
  d->second = digits(s, i + 12, 2);
  i += 14;
  d->utOffsetSign = '+';
  if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == 'Z')) d->utOffsetSign = s[i++];
  // Without two digits at the position, neither the field nor the position changes, which makes
  // both offset parts optional. An ending of +05'30' gives sign +, hours 5 and minutes 30.
  auto twoDigits = [&](std::int64_t* out) {
    if (s.size() - i >= 2 && isDigit(s[i]) && isDigit(s[i + 1])) {
      *out = digits(s, i, 2);
      i += 2;
    }
  };
  twoDigits(&d->utOffsetHours);
  if (i < s.size() && s[i] == '\'') ++i;
  twoDigits(&d->utOffsetMins);
  return true;
}

// Zero-padded to `width` digits after the sign, as printf's %.Nd.
std::string padded(std::int64_t v, int width) {
  std::string sign = v < 0 ? "-" : "";
  // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose magnitude does
  // not fit the signed type.
  auto mag = v < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return sign + fmt::format("{:0{}}", mag, width);
}

// Rounds toward negative infinity for negative values, where plain division rounds toward zero: -1
// over 12 gives -1, not 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Days before the month, counted from March: May is month 2, and (153 * 2 + 2) / 5 = 61, the 31
  // days of March plus the 30 of April.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days. For 1970-01-01 the sum is 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, also valid for days before 1970.
void civilFromDays(std::int64_t z, std::int64_t* y, int* m, int* d) {
  z += 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

}  // namespace

Result<PdfDate> NewPdfDate(std::string_view dateStr) {
  PdfDate d;
  // Text before the date is skipped, and a D that starts no valid date does not stop the search.
  for (std::size_t at = 0; at < dateStr.size(); ++at) {
    if (dateStr[at] == 'D' && matchAt(dateStr, at, &d)) return d;
  }
  return Error(fmt::format("invalid date string ({})", dateStr));
}

std::shared_ptr<core::PdfObjectString> PdfDate::ToPdfObject() const {
  std::string s = "D:" + padded(year, 4) + padded(month, 2) + padded(day, 2) + padded(hour, 2) + padded(minute, 2) +
                  padded(second, 2);
  s += utOffsetSign;
  s += padded(utOffsetHours, 2) + "'" + padded(utOffsetMins, 2) + "'";
  return core::MakeString(s);
}

std::int64_t FixedZoneTime::Unix() const {
  return daysFromCivil(Year, Month, Day) * 86400 + Hour * 3600 + Minute * 60 + Second - OffsetSeconds;
}

FixedZoneTime PdfDate::ToTime() const {
  FixedZoneTime t;
  // The fields are at most four and two digits when read, but callers may set any value:
  // the carries below stay far from overflow for anything a date string can hold.
  std::int64_t offset = utOffsetHours * 3600 + utOffsetMins * 60;
  // The sign is held apart from the digits, so it is applied here; Z forces UTC whatever digits
  // follow it.
  if (utOffsetSign == '-') offset = -offset;
  if (utOffsetSign == 'Z') offset = 0;
  t.OffsetSeconds = offset;
  t.ZoneName = "UTC";
  t.ZoneName += utOffsetSign;
  t.ZoneName += padded(utOffsetHours, 2) + padded(utOffsetMins, 2);

  // Months outside 1 to 12 move the year: month 14 of 2023 becomes February 2024, and month 0
  // becomes December of the year before.
  const std::int64_t m0 = month - 1;
  const std::int64_t y = year + floorDiv(m0, 12);
  const std::int64_t m = m0 - floorDiv(m0, 12) * 12 + 1;
  // Counting from the first of the month lets excess days, hours, minutes and seconds carry by
  // themselves: February 30, 2023 becomes March 2.
  const std::int64_t secs = (daysFromCivil(y, m, 1) + day - 1) * 86400 + hour * 3600 + minute * 60 + second;
  // Floor division keeps the remainder between 0 and 86399 even before 1970, so the time of day is
  // never negative.
  const std::int64_t days = floorDiv(secs, 86400);
  const std::int64_t rem = secs - days * 86400;
  civilFromDays(days, &t.Year, &t.Month, &t.Day);
  t.Hour = static_cast<int>(rem / 3600);
  t.Minute = static_cast<int>(rem % 3600 / 60);
  t.Second = static_cast<int>(rem % 60);
  return t;
}

}  // namespace doriziveze::model
