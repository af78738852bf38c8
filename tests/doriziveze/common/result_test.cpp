/*
 * Checks the result type that holds a value or an error, and the identity of errors. Sentinels are
 * recognised by Is, even after being wrapped twice, while the text grows with each wrap.
 */
#include "doriziveze/common/result.h"

#include <gtest/gtest.h>

namespace doriziveze::common {
namespace {

inline constexpr ErrorId kErrSentinel{"sentinel failure"};
inline constexpr ErrorId kErrOther{"other failure"};

Result<int> half(int v) {
  // Comparing with 0 also catches negative odd numbers, since -3 % 2 is -1.
  if (v % 2 != 0) return Error("odd");
  return v / 2;
}

TEST(Result, HoldsValueOrError) {
  auto ok = half(4);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.value(), 2);
  auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "odd");
}

TEST(Result, VoidAndSentinels) {
  Result<void> fine;
  EXPECT_TRUE(fine);
  Result<void> failed = kErrSentinel;
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), kErrSentinel));
  EXPECT_FALSE(Is(failed.error(), kErrOther));
}

TEST(Error, WrapKeepsCauseIdentityAndJoinsText) {
  Error inner(kErrSentinel);
  Error outer = Error::Wrap(inner, "reading object 5");
  // New context goes in front, so the text reads from the outermost step to the cause.
  EXPECT_EQ(outer.message(), "reading object 5: sentinel failure");
  EXPECT_TRUE(Is(outer, kErrSentinel));
  Error twice = Error::Wrap(outer, "page 2");
  EXPECT_TRUE(Is(twice, kErrSentinel));
  EXPECT_EQ(twice.message(), "page 2: reading object 5: sentinel failure");
}

}  // namespace
}  // namespace doriziveze::common
