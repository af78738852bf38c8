/*
 * Maps card numbers to their issuer names in a table test and calls the helpers checkPrefix and
 * digitsToString directly. The rows pin both named networks and numbers that must stay "unknown".
 */
#include <gtest/gtest.h>

#include "creditcard/creditcard.h"

namespace creditcard {
namespace {

TEST(DetectIssuingNetwork, Prefixes) {
  struct Case {
    const char* number;
    const char* want;
  };
  static const Case kCases[] = {
      {"378282246310005", "American Express"},
      {"5610591081018250", "Bankcard"},
      {"5602221234567890", "Bankcard"},
      {"6200000000000005", "China UnionPay"},
      {"5555555555554444", "Diners Club United States & Canada"},
      {"6011111111111117", "Discover Card"},
      {"6451111111111111", "Discover Card"},
      {"2221000000000009", "Master Card"},
      {"2720990000000007", "Master Card"},
      {"5105105105105100", "Master Card"},
      {"4111111111111111", "Visa"},
      {"1111111111111111", "unknown"},
      {"0411111111111111", "unknown"},
      {"9111111111111111", "unknown"},
      {"411111111", "unknown"},  // nine digits
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(DetectIssuingNetwork(c.number), c.want);
  }
}

TEST(CheckPrefix, RangesAndBadParts) {
  // 644 is the lower end of 644-649, so a range includes its bounds, and the space after the comma
  // must not spoil the part that follows; 643 falls just below.
  EXPECT_TRUE(checkPrefix("6449999999", "6011, 644-649"));
  EXPECT_FALSE(checkPrefix("6439999999", "6011, 644-649"));
  EXPECT_FALSE(checkPrefix("644999999", "644-649"));  // nine digits
  // Parts that are not numbers match nothing.
  EXPECT_FALSE(checkPrefix("5000000000", "x, y-z"));
  EXPECT_EQ(digitsToString({4, 1, 0}), "410");
  // 10 is not a single digit, so the whole result is empty, not "4".
  EXPECT_EQ(digitsToString({4, 10}), "");
}

}  // namespace
}  // namespace creditcard
