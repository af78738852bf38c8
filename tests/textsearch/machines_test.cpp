#include <gtest/gtest.h>

#include "strutil/circular_buffer.h"
#include "strutil/runes.h"
#include "textsearch/machines.h"

namespace textsearch {
namespace {

struct Case {
  const char* name;
  std::string text;
  Hits want;
};

Hits run(std::unique_ptr<Machine> m, std::string_view text, bool leading = true,
         bool trailing = true) {
  std::vector<Machine*> ms{m.get()};
  auto found = SingleRuneMachineMatcherB(ms, text, leading, trailing);
  auto it = found.find(m->Name());
  return it == found.end() ? Hits{} : it->second;
}

void expectCases(const Case* cases, size_t n, std::unique_ptr<Machine> (*make)()) {
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(run(make(), cases[i].text), cases[i].want);
  }
}

TEST(CircularBuffer, KeepsTheLastRunesOldestFirst) {
  strutil::CircularBuffer cb(3);
  for (char32_t c : std::u32string(U"abcdé")) cb.Append(c);
  EXPECT_EQ(cb.String(), "cdé");
  EXPECT_EQ(cb.Count(), 3u);
  cb.Reset();
  EXPECT_EQ(cb.String(), "");
  cb.Append(U'x');
  EXPECT_EQ(cb.String(), "x");
}

TEST(Runes, DigitRatioCountsAllRunes) {
  EXPECT_DOUBLE_EQ(strutil::NumberToNonNumberRatio("ab12"), 0.5);
  EXPECT_DOUBLE_EQ(strutil::NumberToNonNumberRatio("١٢ab"), 0.5);  // Arabic-Indic digits are Nd
  EXPECT_DOUBLE_EQ(strutil::NumberToNonNumberRatio(""), 0.0);
  EXPECT_TRUE(strutil::IsSpace(0x3000));
  EXPECT_TRUE(strutil::IsUpper(U'É'));
  EXPECT_FALSE(strutil::IsLetter(U'1'));
}

TEST(Delimiters, TrimAndMembership) {
  EXPECT_TRUE(IsDelimiter('\r'));
  EXPECT_TRUE(IsDelimiter('='));
  EXPECT_TRUE(IsDelimiter(0xFFFD));
  EXPECT_FALSE(IsDelimiter('a'));
  EXPECT_TRUE(delimters.Has("\r"));
  EXPECT_EQ(trimDelimsStr(" -12-3_ "), "12-3");
}

TEST(SSNMachine, Cases) {
  static const Case kCases[] = {
      {"framed by spaces", "my 123-45-6789 x", {{3, "123-45-6789"}}},
      {"glued to a letter", "my a123-45-6789 x", {}},
      {"one space between two", "a 123-45-6789 234-56-7890 b",
       {{2, "123-45-6789"}, {14, "234-56-7890"}}},
      {"opens the text", "123-45-6789 is it", {{0, "123-45-6789"}}},
      {"ends the text", "it is 123-45-6789", {{6, "123-45-6789"}}},
      {"CR LF line end", "a 123-45-6789\r\nb", {{2, "123-45-6789"}}},
      {"after =", "SSN=123-45-6789\n", {{4, "123-45-6789"}}},
      {"ten digits", " 123-45-67890 ", {}},
      {"invalid UTF-8 counts one rune per byte", "\xff\xfe 123-45-6789 ", {{3, "123-45-6789"}}},
  };
  expectCases(kCases, std::size(kCases), NewSSNFSM);
}

TEST(NineDigitMachine, Cases) {
  static const Case kCases[] = {
      {"framed", "x 123456789 y", {{2, "123456789"}}},
      {"ten digits", "x 1234567890 y", {}},
      {"NUL bytes around", std::string("\0 123456789 \0", 13), {{2, "123456789"}}},
  };
  expectCases(kCases, std::size(kCases), NewNineDigitNumberFSM);
}

TEST(PassportMachine, Cases) {
  static const Case kCases[] = {
      {"letter and eight digits", "no X12345678 here", {{3, "X12345678"}}},
      {"two letters", "no AX12345678 here", {}},
      {"seven digits", "no X1234567 here", {}},
      {"opens the text", "X12345678 here", {{0, "X12345678"}}},
      {"closing delimiter opens the next", " A12345678 B12345678 ", {{1, "A12345678"}, {11, "B12345678"}}},
  };
  expectCases(kCases, std::size(kCases), NewPassportFSM);
  // A window that starts inside a token gets no leading space.
  EXPECT_TRUE(run(NewPassportFSM(), "X12345678 passport", false, true).empty());
}

TEST(LicenceMachine, Cases) {
  static const Case kCases[] = {
      {"letter and seven digits", "lic A1234567 ok", {{4, "A1234567"}}},
      {"eight digits", "lic 12345678 ok", {{4, "12345678"}}},
      {"letters, hyphens, digits", "lic AB-1234-567 ok", {{4, "AB-1234-567"}}},
      {"too few digits", "lic ABCDE12 ok", {}},
      {"bracket", "lic (1234567 ok", {}},
      {"full stop", "lic 1234.567 ok", {}},
      {"colon", "lic no:1234567 ok", {}},
      {"first token of a text", "A1234567 ok", {{0, "A1234567"}}},
      {"last token of a text", "lic A1234567", {{4, "A1234567"}}},
      {"last token before a newline", "lic A1234567\n", {{4, "A1234567"}}},
      {"token longer than the ring", "lic A12345678901234567890123456 ok", {}},
  };
  expectCases(kCases, std::size(kCases), NewDLNumberFSM);
  // A window cut inside a token never tests the cut tokens.
  EXPECT_TRUE(run(NewDLNumberFSM(), "1234567 x 7654321", false, false).size() == 0);
}

TEST(EmailMachine, Cases) {
  const std::string local50(50, 'a'), local51(51, 'a');
  static const Case kCases[] = {
      {"plain", "to jane.doe@example.com now", {{3, "jane.doe@example.com"}}},
      {"ends a sentence", "to jane@example.com. Then", {{3, "jane@example.com"}}},
      {"ends the text", "to jane@example.com", {{3, "jane@example.com"}}},
      {"plus in the local part", "to jane+hr@example.org ok", {{3, "jane+hr@example.org"}}},
      {"unknown top-level domain", "to jane@example.invalidtld ok", {}},
      {"one label", "to jane@localhost ok", {}},
      {"empty label", "to jane@example..com ok", {}},
      {"second @ restarts the domain", "a@b@example.com ", {{2, "a@example.com"}}},
      {"upper-case domain", "X@EXAMPLE.DE ", {{0, "X@EXAMPLE.DE"}}},
  };
  expectCases(kCases, std::size(kCases), NewEmailFSM);
  EXPECT_EQ(run(NewEmailFSM(), local50 + "@example.com "), (Hits{{0, local50 + "@example.com"}}));
  EXPECT_TRUE(run(NewEmailFSM(), local51 + "@example.com ").empty());
}

TEST(AWSMachine, Cases) {
  static const Case kCases[] = {
      {"framed by spaces", "key AKIAIOSFODNN7EXAMPLE ok", {{4, "AKIAIOSFODNN7EXAMPLE"}}},
      {"lower case", "key akiaiosfodnn7example ok", {}},
      {"fifteen runes", "key AKIAIOSFODNN7EX ok", {}},
      {"KEY=VALUE", "AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE\r\n", {{18, "AKIAIOSFODNN7EXAMPLE"}}},
      {"opens the text", "AKIAIOSFODNN7EXAMPLE ok", {{0, "AKIAIOSFODNN7EXAMPLE"}}},
      {"two in a row", " AKIAIOSFODNN7EXAMPLE ASIAIOSFODNN7EXAMPL ",
       {{1, "AKIAIOSFODNN7EXAMPLE"}, {22, "ASIAIOSFODNN7EXAMPL"}}},
      {"unknown prefix", " ABCDIOSFODNN7EXAMPLE ", {}},
  };
  expectCases(kCases, std::size(kCases), NewAWSCredFSM);
}

TEST(CardMachine, Cases) {
  static const Case kCases[] = {
      {"four groups", "card 4111 1111 1111 1111 ok", {{5, "4111111111111111"}}},
      {"closed by a newline", "card 4111 1111 1111 1111\nok", {{5, "4111111111111111"}}},
      {"closed by the end of the text", "card 4111111111111111", {{5, "4111111111111111"}}},
      {"hyphens", "card 5500-0000-0000-0004 ok", {{5, "5500000000000004"}}},
      {"check digit 0", "card 4000000000000010 ok", {{5, "4000000000000010"}}},
      {"separators before the first digit", "card -- - - - - 4111111111111111 ok",
       {{16, "4111111111111111"}}},
      {"Luhn fails", "card 4111111111111112 ok", {}},
      {"first digit 1", "card 1111111111111117 ok", {}},
      {"unknown prefix", "card 9111111111111115 ok", {}},
      {"closed by a letter", "card 4111111111111111x ok", {}},
      {"seventeen digits", "card 41111111111111110 ok", {}},
      {"six separators", "card 4 1 1 1 1 111 1111 1111 ok", {}},
      {"Amex", "card 378282246310005 ok", {{5, "378282246310005"}}},
      {"Amex grouped", "card 3782 822463 10005 ok", {{5, "378282246310005"}}},
      {"Amex ends the text", "card 378282246310005", {{5, "378282246310005"}}},
      {"15 digits with another prefix", "card 411111111111116 ok", {}},
      {"Amex followed by a letter", "card 378282246310005x ok", {}},
      {"opens the text", "4111111111111111 ok", {{0, "4111111111111111"}}},
  };
  expectCases(kCases, std::size(kCases), NewCreditCardFSM);
}

TEST(CardMachine, AmexDigitsAndASixteenthAreOneCandidate) {
  // The first 15 digits are a valid Amex number; with a sixteenth they are judged as 16.
  EXPECT_EQ(run(NewCreditCardFSM(), "x 3782822463100052 y"), (Hits{{2, "3782822463100052"}}));
  EXPECT_TRUE(run(NewCreditCardFSM(), "x 3782822463100051 y").empty());
}

TEST(CardMachine, DigitDenseTextIsSilenced) {
  std::string table;
  for (int i = 0; i < 10; ++i) table += "12345678 ";
  EXPECT_TRUE(run(NewCreditCardFSM(), table + "4111111111111111 ").empty());
  EXPECT_FALSE(run(NewCreditCardFSM(), "4111111111111111 " + table).empty());
}

TEST(SSNPrefix, Areas) {
  struct P {
    const char* in;
    bool want;
  };
  static const P kCases[] = {{"000-12-3456", false}, {"666123456", false}, {"912345678", false},
                             {"12345678", false},    {"123456789", true},  {"001-23-4567", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SSNHasValidPrefix(c.in), c.want);
  }
}

TEST(Driver, RunsEveryMachineAndFilesByName) {
  auto ssn = NewSSNFSM();
  auto email = NewEmailFSM();
  std::vector<Machine*> ms{ssn.get(), email.get()};
  auto found = SingleRuneMachineMatcherB(ms, "é 123-45-6789 a@b.fr");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found["ssn"], (Hits{{2, "123-45-6789"}}));
  EXPECT_EQ(found["email"], (Hits{{14, "a@b.fr"}}));
}

}  // namespace
}  // namespace textsearch
