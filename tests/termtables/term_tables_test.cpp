/*
 * Compares two forms of the same term tables: the ones built at run time from the term lists and
 * the ones embedded as bytes and searched in place. The bytes must be identical, and both forms
 * must give the same matches, ids and categories. Cut copies of the bytes must fail to load.
 */
#include "termtables/term_tables.h"

#include <gtest/gtest.h>

#include <cstring>

#include "textsearch/delimiters.h"

namespace termtables {
namespace {

// Built once: the run-time build of the full tables takes a noticeable part of a second.
const TermTables& built() {
  static const TermTables t = [] {
    auto b = BuildTermTables();
    EXPECT_TRUE(b.ok());
    return std::move(b.value());
  }();
  return t;
}

TEST(TermTables, EmbeddedTablesEqualTheRunTimeBuild) {
  const std::string bytes = SerializeTermTables(built());
  const std::string_view embedded = EmbeddedTermTableBytes();
  ASSERT_EQ(bytes.size(), embedded.size());
  // Compared inside EXPECT_TRUE so that a mismatch prints this message and not the whole tables.
  EXPECT_TRUE(bytes == embedded) << "the embedded tables differ from the lists they are made of";
}

TEST(TermTables, InPlaceSearchAgreesWithTheBuiltMatcher) {
  const TermTables& in = EmbeddedTermTables();
  const TermTables& b = built();
  ASSERT_EQ(in.m.TermCount(), b.m.TermCount());
  ASSERT_EQ(in.categories.size(), b.categories.size());
  // std::equal reads as many elements of the second range as the first has, so the sizes are
  // asserted equal beforehand.
  EXPECT_TRUE(std::equal(in.categories.begin(), in.categories.end(), b.categories.begin()));
  EXPECT_EQ(in.m.Delimeters.Size(), textsearch::delimters.Size());
  std::string text;
  const char* pieces[] = {"James Smith", "Austin, TX 78701", "123 Main St.", "New York NY 10001",
                          "SSN: 078-05-1120", "passport", "drivers license", "write @gmail.com",
                          "Ünïcödé ÉCOLE", "\xff\xfe bad", "Cold Bay, AK 99571", "Springfield IL",
                          "tax id", "avenue", "BLVD", "inx"};
  // The index goes 0, 7, 14, 5 and so on; 7 shares no factor with the 16 pieces, so all are used
  // before the text repeats.
  for (int i = 0; text.size() < 200000; ++i) {
    text += pieces[(i * 7) % std::size(pieces)];
    text += (i % 4 == 0) ? "\n" : (i % 4 == 1 ? " " : ", ");
  }
  const auto hits = in.m.Matches(text);
  // Two matchers that found nothing would also agree, so a large number of hits is required first.
  EXPECT_GT(hits.size(), 10000u);
  EXPECT_EQ(hits, b.m.Matches(text));
  EXPECT_EQ(in.addrMatcher.Matches(text), b.addrMatcher.Matches(text));
  for (const char* t : {"smith", "austin", "78701", "tx", "@gmail.com", "drivers license"}) {
    SCOPED_TRACE(t);
    auto id = in.m.Find(t);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(in.m.Term(*id), t);
    EXPECT_EQ(in.categories[*id], b.categories[*b.m.Find(t)]);
  }
  EXPECT_FALSE(in.m.Find("no such term").has_value());
}

TEST(TermTables, DamagedBytesAreRefused) {
  const std::string bytes = SerializeTermTables(built());
  // Aligned copies, as the embedded bytes are.
  for (size_t keep : {size_t{0}, size_t{8}, size_t{100}, bytes.size() / 2, bytes.size() - 8}) {
    SCOPED_TRACE(keep);
    // Whole 64-bit words keep the copy aligned, and the extra one leaves room for a partial word:
    // 100 bytes take 13 words, and 0 bytes still take one.
    std::vector<uint64_t> copy(keep / 8 + 1);
    std::memcpy(copy.data(), bytes.data(), keep);
    EXPECT_FALSE(LoadTermTables({reinterpret_cast<const char*>(copy.data()), keep}).ok());
  }
  std::vector<uint64_t> copy((bytes.size() + 7) / 8);
  std::memcpy(copy.data(), bytes.data(), bytes.size());
  // The uncut copy loads, so the refusals above come from the missing bytes and not from the
  // copying.
  EXPECT_TRUE(LoadTermTables({reinterpret_cast<const char*>(copy.data()), bytes.size()}).ok());
}

}  // namespace
}  // namespace termtables
