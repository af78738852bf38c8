/*
 * Maps a card number to its issuer by comparing the leading digits with a fixed table.
 * DetectIssuingNetwork walks the rows from the top and hands each row's pattern to checkPrefix,
 * which splits it at commas and tests single prefixes before ranges. The static helpers turn
 * pieces of text into integers, with 0 or -1 marking unusable input.
 */
#include "creditcard/creditcard.h"

#include <cstdint>

namespace creditcard {

// Row order settles overlaps: 55 is in both the Diners Club row and the Master Card range 51-55,
// so a number starting with 55 is reported as Diners Club.
const std::vector<CreditCardInfo> creditCardInfo = {
    {"American Express", "34, 37", true, "15", "luhn"},
    {"Bankcard", "5610, 560221-560225", false, "16", "luhn"},
    {"China T-Union", "31", true, "19", "luhn"},
    {"China UnionPay", "62", true, "16-19", "luhn"},
    {"Diners Club United States & Canada", "55", true, "16", "luhn"},
    {"Discover Card", "6011,644-649,65", true, "16-19", "luhn"},
    {"Master Card", "2221-2720, 51-55", true, "16", "luhn"},
    {"Visa", "4", true, "13, 16, 19", "luhn"},
};

static std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The decimal value of s, or 0 when s is not a number (or too long to be an IIN).
static int64_t toNumber(std::string_view s) {
  // At most 18 digits always fit in int64_t, so the sum below cannot overflow.
  if (s.empty() || s.size() > 18) return 0;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The number formed by the first `width` characters of numbers (0 when not a number).
static int64_t leading(std::string_view numbers, size_t width) {
  if (width > numbers.size()) return -1;
  return toNumber(numbers.substr(0, width));
}

static size_t decimalWidth(int64_t v) {
  size_t w = 1;
  while (v >= 10) {
    v /= 10;
    ++w;
  }
  return w;
}

bool checkPrefix(std::string_view numbers, std::string_view pattern) {
  if (numbers.size() <= 9) return false;
  std::vector<std::string_view> parts;
  while (true) {
    size_t comma = pattern.find(',');
    parts.push_back(trimSpaces(pattern.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    pattern.remove_prefix(comma + 1);
  }
  for (std::string_view part : parts) {
    if (part.find('-') != std::string_view::npos) continue;
    int64_t p = toNumber(part);
    size_t w = decimalWidth(p);
    // The text comparison matters when p is 0: toNumber also gives 0 for a non-digit, so a leading
    // 'x' equals p by value but not as text.
    if (w <= numbers.size() && leading(numbers, w) == p && numbers.substr(0, w) == std::to_string(p)) {
      return true;
    }
  }
  for (std::string_view part : parts) {
    size_t dash = part.find('-');
    if (dash == std::string_view::npos) continue;
    int64_t a = toNumber(trimSpaces(part.substr(0, dash)));
    int64_t b = toNumber(trimSpaces(part.substr(dash + 1)));
    // The lower bound sets how many digits are compared, so both bounds need the same width: for
    // 2221-2720, a number starting 2300 gives v = 2300 and matches.
    int64_t v = leading(numbers, decimalWidth(a));
    if (v >= a && v <= b) return true;
  }
  return false;
}

std::string DetectIssuingNetwork(std::string_view ccNumber) {
  if (ccNumber.size() > 9 && ccNumber[0] != '0' && ccNumber[0] != '1') {
    for (const auto& row : creditCardInfo) {
      if (checkPrefix(ccNumber, row.IINRanges)) return row.IssuingNetwork;
    }
  }
  return "unknown";
}

std::string digitsToString(const std::vector<int>& digits) {
  std::string out;
  out.reserve(digits.size());
  for (int d : digits) {
    // One value outside 0 to 9, negatives included, discards the digits gathered so far.
    if (d < 0 || d > 9) return "";
    out.push_back(static_cast<char>('0' + d));
  }
  return out;
}

}  // namespace creditcard
