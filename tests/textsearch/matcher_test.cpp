#include <gtest/gtest.h>

#include <random>

#include "strutil/quote.h"
#include "textsearch/cluster_matcher.h"
#include "textsearch/delimiters.h"
#include "textsearch/multistring_matcher.h"

namespace textsearch {
namespace {

MultistringMatcher delimited(const std::vector<std::string>& terms) {
  auto m = NewMultistringMatcher(terms);
  EXPECT_TRUE(m.ok());
  MultistringMatcher out = std::move(m).value();
  out.MustHaveDelimeter = true;
  out.SetDelimeters(delimters);
  return out;
}

TEST(MultistringMatcher, DelimiterRule) {
  const std::vector<std::string> terms = {"in", "austin", "tx", "78701", "cold bay", "bay", "new york", "york"};
  MultistringMatcher full = delimited(terms);
  auto trieOnly = NewDelimitedMatcher(terms, delimters);
  ASSERT_TRUE(trieOnly.ok());
  struct Case {
    const char* name;
    const char* text;
    Hits want;
  };
  static const Case kCases[] = {
      {"standing alone", "born in 1990", {{5, "in"}}},
      {"inside a word", "Indiana", {}},
      {"start of text", "in a", {{0, "in"}}},
      {"end of text", "go in", {{3, "in"}}},
      {"one non-delimiter after at the end", "go inx", {}},
      {"upper case text", "AUSTIN, TX 78701", {{0, "austin"}, {8, "tx"}, {11, "78701"}}},
      {"term with a space", "Cold Bay, AK", {{5, "bay"}, {0, "cold bay"}}},
      {"after =", "zip=78701\r\n", {{4, "78701"}}},
      {"CR ends a term", "tx\r\n", {{0, "tx"}}},
      {"invalid UTF-8 is one rune per byte", "\xff\xfe in", {{3, "in"}}},
      {"multi-byte runes before", "É Ü IN", {{4, "in"}}},
      {"nested terms, shorter first at the same end", "New York, Cold Bay",
       {{4, "york"}, {0, "new york"}, {15, "bay"}, {10, "cold bay"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(full.Matches(c.text), c.want);
    EXPECT_EQ(trieOnly->Matches(c.text), c.want);
  }
}

// The occurrences of the undelimited search that stand between delimiters: what the
// delimited search must find.
Hits filteredPlainSearch(const std::vector<std::string>& terms, std::string_view text) {
  auto plain = NewMultistringMatcher(terms);
  EXPECT_TRUE(plain.ok());
  const std::u32string runes = strutil::ToRunes(text);
  Hits want;
  for (const Hit& h : plain->Matches(text)) {
    const size_t end = h.Position + strutil::ToRunes(h.Term).size();
    const bool before = h.Position == 0 || IsDelimiter(runes[h.Position - 1]);
    const bool after = end == runes.size() || IsDelimiter(runes[end]);
    if (before && after) want.push_back(h);
  }
  return want;
}

TEST(MultistringMatcher, LongTextAgreesWithTheFilteredPlainSearch) {
  // Long enough to be searched in two interleaved halves.
  const std::vector<std::string> terms = {"in", "new york", "york", "cold bay", "bay", "é"};
  std::string text;
  const char* pieces[] = {"born in New York", "Cold Bay, AK", "inx", "\xff in é", "bayou bay",
                          "york\tin"};
  for (int i = 0; text.size() < 300000; ++i) {
    text += pieces[i % std::size(pieces)];
    text += (i % 3 == 0) ? "\n" : (i % 3 == 1 ? " " : ", ");
  }
  auto delimited = NewDelimitedMatcher(terms, delimters);
  ASSERT_TRUE(delimited.ok());
  const Hits want = filteredPlainSearch(terms, text);
  EXPECT_GT(want.size(), 10000u);
  EXPECT_EQ(delimited->Matches(text), want);
}

TEST(MultistringMatcher, CompactStatesMoveAsFullRows) {
  // Terms that share prefixes, contain delimiters (so failure moves lead into other terms)
  // and runes beyond ASCII; words of the text run past, stop short of and repeat them.
  const std::vector<std::string> terms = {"a", "ab", "abc", "abcd", "b c", "c", "bc d", "new york",
                                          "york", "york city", "new", "café", "é", "1234", "23",
                                          "@mail.com", "mail"};
  std::mt19937 rng(3);
  const char* words[] = {"a", "ab", "abc", "abcd", "abcde", "b", "c", "d", "new", "york", "city",
                         "newyork", "café", "CAFÉ", "é", "1234", "12345", "23", "@mail.com",
                         "mail", "\xff", "x"};
  const char* gaps[] = {" ", ", ", ".", "\n", "-", "", "\xef\xbf\xbd"};
  std::string text;
  while (text.size() < 100000) {
    text += words[rng() % std::size(words)];
    text += gaps[rng() % std::size(gaps)];
  }
  EXPECT_GT(filteredPlainSearch(terms, text).size(), 5000u);
  std::vector<MultistringMatcher> matchers;
  for (size_t dense : {size_t{1}, size_t{2}, size_t{5}, size_t{20}, size_t{1} << 20}) {
    auto m = NewDelimitedMatcher(terms, delimters, dense);
    ASSERT_TRUE(m.ok());
    matchers.push_back(std::move(m).value());
  }
  // Long texts are searched in two halves at once: cuts of the text move the place where the
  // halves meet over multi-word terms and runes beyond ASCII.
  for (size_t cut = MultistringMatcher::kSplitBytes - 1; cut < text.size(); cut = cut * 5 / 4 + 7) {
    SCOPED_TRACE(cut);
    const std::string_view part = std::string_view(text).substr(0, cut);
    const Hits want = filteredPlainSearch(terms, part);
    for (const MultistringMatcher& m : matchers) EXPECT_EQ(m.Matches(part), want);
  }
}

TEST(MultistringMatcher, OrderShorterFirstAtTheSameEnd) {
  auto built = NewMultistringMatcher({"abc", "bc", "c", "ab", "x"});
  ASSERT_TRUE(built.ok());
  // Undelimited: every occurrence, by end rune, shorter first.
  EXPECT_EQ(built->Matches("xabc"),
            (Hits{{0, "x"}, {1, "ab"}, {3, "c"}, {2, "bc"}, {1, "abc"}}));
}

TEST(MultistringMatcher, RepeatedTermsAndUnicodeCase) {
  auto built = NewMultistringMatcher({"straße", "straße", "ÉCOLE", "école"});
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->TermCount(), 3u);
  // The text is lower-cased, the terms are kept as given (an upper-case term never matches).
  EXPECT_EQ(built->Matches("STRAßE École"), (Hits{{0, "straße"}, {7, "école"}}));
}

TEST(MultistringMatcher, EmptyKeywords) {
  for (const auto& terms : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    auto m = NewMultistringMatcher(terms);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message(), "empty keywords");
  }
}

TEST(ClusterMatcher, AllTermsAnywhere) {
  auto cm = NewClusterMatcher({{"project", {"falcon", "budget"}}, {"solo", {"zeta"}}});
  ASSERT_TRUE(cm.ok());
  auto found = cm->FindClusters("the FALCONS had a budgetary issue");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "project");
  EXPECT_TRUE(cm->FindClusters("falcon only").empty());
  auto dup = NewClusterMatcher({{"twice", {"a", "a"}}});
  ASSERT_TRUE(dup.ok());
  EXPECT_TRUE(dup->FindClusters("a").empty());  // a group that lists a term twice never completes
  EXPECT_FALSE(NewClusterMatcher({}).ok());
}

}  // namespace
}  // namespace textsearch
