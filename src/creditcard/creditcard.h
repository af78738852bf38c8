// The card-network table and issuing-network detection by IIN prefix.
// Thread safety: the table is constant; the functions are pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace creditcard {

struct CreditCardInfo {
  const char* IssuingNetwork;
  const char* IINRanges;
  bool Active;
  const char* LengthRange;
  const char* Validation;
};

// Rows in the order they are tried.
extern const std::vector<CreditCardInfo> creditCardInfo;

// The network of the first row whose IIN ranges match, or "unknown" (also for 9 digits or
// fewer, and for a first digit 0 or 1). ccNumber is a text of decimal digits.
std::string DetectIssuingNetwork(std::string_view ccNumber);
// Whether the leading digits of numbers match one of the comma-separated prefixes or
// inclusive ranges "a-b" of pattern; false for 9 digits or fewer.
bool checkPrefix(std::string_view numbers, std::string_view pattern);
// Each value as one decimal character; empty when any value exceeds 9.
std::string digitsToString(const std::vector<int>& digits);

}  // namespace creditcard
