#include <gtest/gtest.h>

#include "strutil/quote.h"
#include "textsearch/near_terms.h"

namespace textsearch {
namespace {

TEST(NearTerms, PassportWindow) {
  std::u32string text = strutil::ToRunes("passport no X12345678 issued");
  EXPECT_EQ(FindPassportNumbersNearTerms({{0, "passport"}}, text), (Hits{{12, "X12345678"}}));
  // The window starts at the X: the leading space is not fed, so the cut token is dropped.
  std::string pad(102, 'y');
  std::u32string cut = strutil::ToRunes(pad + "AX12345678 passport");
  EXPECT_TRUE(FindPassportNumbersNearTerms({{113, "passport"}}, cut).empty());
  EXPECT_TRUE(FindPassportNumbersNearTerms({{0, "other"}}, text).empty());
}

TEST(NearTerms, LicenceAtTheEndOfTheText) {
  std::u32string text = strutil::ToRunes("drivers license D1234567");
  EXPECT_EQ(FindDriversLicenseNearTerms({{0, "drivers license"}}, text), (Hits{{16, "D1234567"}}));
}

TEST(NearTerms, WindowIsOneHundredRunesEachSide) {
  std::string far(95, 'z');
  // The number's closing delimiter lies beyond the window.
  std::u32string text = strutil::ToRunes("ssn " + far + " 123456789 tail");
  auto make = NewNineDigitNumberFSM;
  EXPECT_TRUE(FindNearTerms({{0, "ssn"}}, text, SSNAssociatedTerms, make).empty());
  std::u32string near = strutil::ToRunes("ssn " + std::string(80, 'z') + " 123456789 tail");
  EXPECT_EQ(FindNearTerms({{0, "ssn"}}, near, SSNAssociatedTerms, make),
            (Hits{{85, "123456789"}}));
}

TEST(WindowProcess, CutsAtTheEnds) {
  std::u32string text = strutil::ToRunes("0123456789");
  std::vector<std::string> got;
  WindowProcessB(text, {0, 5, 9, 20}, 2, [&](std::string_view w) { got.emplace_back(w); });
  EXPECT_EQ(got, (std::vector<std::string>{"012", "34567", "789"}));
}

}  // namespace
}  // namespace textsearch
