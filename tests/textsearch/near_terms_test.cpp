/*
 * Checks the search for number tokens around term hits, and the rune indexing and windows beneath
 * it. Hits are written by hand as position and term; a search reads the text near them and reports
 * where the token itself starts. Positions count runes, so they part from byte offsets once the
 * text is not ASCII.
 */
#include <gtest/gtest.h>

#include "strutil/quote.h"
#include "textsearch/near_terms.h"

namespace textsearch {
namespace {

TEST(NearTerms, PassportWindow) {
  RuneText text("passport no X12345678 issued");
  EXPECT_EQ(FindPassportNumbersNearTerms({{0, "passport"}}, text), (Hits{{12, "X12345678"}}));
  // The window starts at the X: the leading space is not fed, so the cut token is dropped.
  std::string pad(102, 'y');
  // 102 pad runes, ten for AX12345678 and one space put "passport" at 113 and the X at 103.
  const std::string cutText = pad + "AX12345678 passport";
  RuneText cut(cutText);
  EXPECT_TRUE(FindPassportNumbersNearTerms({{113, "passport"}}, cut).empty());
  EXPECT_TRUE(FindPassportNumbersNearTerms({{0, "other"}}, text).empty());
}

TEST(NearTerms, LicenceAtTheEndOfTheText) {
  RuneText text("drivers license D1234567");
  EXPECT_EQ(FindDriversLicenseNearTerms({{0, "drivers license"}}, text), (Hits{{16, "D1234567"}}));
}

TEST(NearTerms, WindowIsOneHundredRunesEachSide) {
  std::string far(95, 'z');
  // The number's closing delimiter lies beyond the window.
  const std::string farText = "ssn " + far + " 123456789 tail";
  RuneText text(farText);
  auto make = NewNineDigitNumberFSM;
  EXPECT_TRUE(FindNearTerms({{0, "ssn"}}, text, SSNAssociatedTerms, make).empty());
  // Here the digits fill 85 to 93 and their closing space is 94; in the far text that space is
  // 109.
  const std::string nearText = "ssn " + std::string(80, 'z') + " 123456789 tail";
  RuneText near(nearText);
  EXPECT_EQ(FindNearTerms({{0, "ssn"}}, near, SSNAssociatedTerms, make),
            (Hits{{85, "123456789"}}));
}

TEST(RuneText, SlicesByRuneIndex) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "é";
  // The literal is split because a hex escape takes in every hex digit that follows, and a, b and
  // c are hex digits.
  text += "\xff" "abc";
  RuneText rt(text);
  EXPECT_EQ(rt.Size(), 304);
  // The lone 0xFF byte counts as one rune, index 300, and reads back as U+FFFD.
  EXPECT_EQ(rt.Text(299, 304), "é\xEF\xBF\xBD" "abc");
  EXPECT_EQ(rt.Runes(302, 400), U"bc");
  EXPECT_EQ(rt.Text(5, 2), "");
  RuneText ascii("plain");
  EXPECT_EQ(ascii.Text(1, 3), "la");
}

TEST(WindowProcess, CutsAtTheEnds) {
  RuneText text("0123456789");
  std::vector<std::string> got;
  // Each window includes its centre, so 5 gives runes 3 to 7; index 20 is past the ten runes and
  // gets no call.
  WindowProcessB(text, {0, 5, 9, 20}, 2, [&](std::string_view w) { got.emplace_back(w); });
  EXPECT_EQ(got, (std::vector<std::string>{"012", "34567", "789"}));
}

}  // namespace
}  // namespace textsearch
