/*
 * Feeds short content strings to the content stream parser and compares a text dump of the
 * operations, where each one prints as its operands, its operator and a semicolon. The dump marks
 * integers with i, reals with r and hex strings with h, so a wrong operand type fails as well as a
 * wrong value. Besides plain parses, the same grammar is read cut at each length, split into
 * pieces, in batches and under limits, and held against a whole parse or a fixed dump. Where input
 * fails, the operations completed before the failure must come back along with the error.
 */
#include "doriziveze/contentstream/parser.h"

#include <gtest/gtest.h>

#include "doriziveze/core/errors.h"
#include "ops_dump.h"

namespace doriziveze::contentstream {
namespace {

TEST(ContentStreamParser, Parses) {
  // Each row is a name, the content and its dump. In the octal row \101 is A, \005 stops after
  // three digits so the 3 stays a character, and \777 (511) keeps only its low byte 0xff. In the
  // hex row a lone 4 is padded to 0x40 (@), and 4G1 skips the G to give 0x41 (A). In the last row
  // 5E is taken as one malformed real, which leaves T as the operator.
  static const ParseCase cases[] = {
      {"empty", "", ""},
      {"spaces and comments", "  % one\n%two\r\n ", ""},
      {"operands without operator dropped", "1 0 0", ""},
      {"operator ends operands", "1 0 0 cm q", "i1 i0 i0 cm;q;"},
      {"no operands", "q Q xyz", "q;Q;xyz;"},
      {"integer and real", "/F1 12 Tf /F1 12.0 Tf", "/F1 i12 Tf;/F1 r12 Tf;"},
      {"escaped parens", "(a\\(b\\)c) Tj", "(a(b)c) Tj;"},
      {"nested parens", "(a(b)c) Tj", "(a(b)c) Tj;"},
      {"octal escapes", "(\\101\\0053\\777) Tj", "(A\x05" "3\xff) Tj;"},
      {"unknown escape dropped", "(x\\ay) Tj", "(xy) Tj;"},
      {"open string at end", "q (abc", "q;"},
      {"array with operator word", "[1 (x) foo /N] TJ", "[i1 (x) (foo) /N ] TJ;"},
      {"comment between elements", "[1 %c\n 2] TJ", "[i1 i2 ] TJ;"},
      {"dict order", "<</A 1 /B [2 3]>> BDC", "<</A i1 /B [i2 i3 ] >> BDC;"},
      {"null-suffixed key", "<</Anull/B 1>> BDC", "<</A null /B i1 >> BDC;"},
      {"null-suffixed key with value", "<</Anull 5>> BDC", "<</Anull i5 >> BDC;"},
      {"repeated key", "<</A 1 /A 2>> BDC", "<</A i2 >> BDC;"},
      {"hex strings", "<48656C6C6F> <4> <4G1> Tj", "h(Hello) h(@) h(A) Tj;"},
      {"name escape", "/A#20B Do", "/A B Do;"},
      {"name with high byte", "/R\xe9s Do", "/R\xe9s Do;"},
      // Kept literally, as the object layer's tokenizer keeps it, so /A#zz still names its resource.
      {"bad name escape kept", "/A#zz Do", "/A#zz Do;"},
      {"name escape cut by end", "q /A#4", "q;"},
      {"minus point", "-.5 x", "r-0.5 x;"},
      {"plus starts a number", "+72 +700 Td +.5 w", "i72 i700 Td;r0.5 w;"},
      {"minus word is operator", "-x", "-x;"},
      {"keywords need no delimiter", "nullx trueQ false", "null x;true Q;"},
      {"malformed number is 0", "1-2 5ET", "i0 r0 T;"},
  };
  for (const auto& c : cases) ExpectParses(c);
}

// Handlers read operands without objects; what they read must survive the operations being
// moved and shrunk (forms are cached so), and agree with the objects made on demand.
TEST(ContentOperands, ReadInPlaceAfterMoveAndShrink) {
  // Declared outside the inner block so that the operations outlive the parser, which is gone
  // before any operand is read.
  ContentStreamOperations ops;
  {
    ContentStreamParser p("/F1 -3.5 Tf [(ab) 120 <6364> [7]] TJ <</K [1 /N]>> BDC 9 Tr "
                          "BI /W 1 /H 1 /BPC 8 /CS /G ID \x7f EI");
    auto r = p.Parse();
    ASSERT_TRUE(r.err.ok());
    ops = std::move(r.ops);
  }
  ops.ShrinkToFit();
  ASSERT_EQ(ops.size(), 5u);
  const auto& tf = ops[0].Params;
  // Name, Str and Int return the value with a flag that tells whether the operand is of that kind;
  // Float returns a result that carries an error instead.
  EXPECT_EQ(tf[0].Name(), std::make_pair(std::string_view("F1"), true));
  EXPECT_FALSE(tf[0].Str().second);
  EXPECT_DOUBLE_EQ(*tf[1].Float(), -3.5);
  // A real is not truncated to an integer: -3.5 reports no match.
  EXPECT_FALSE(tf[1].Int().second);
  EXPECT_TRUE(common::Is(tf[0].Float().error(), core::ErrNotANumber));

  // Elements lists direct children only, so the nested [7] counts as one of the four.
  auto tj = ops[1].Params[0].Elements();
  ASSERT_EQ(tj.size(), 4u);
  EXPECT_EQ(tj[0].Str().first, "ab");
  EXPECT_EQ(tj[1].Int(), std::make_pair(std::int64_t{120}, true));
  // The hex digits 63 64 are already decoded to the bytes of "cd"; IsHex alone tells that they
  // were written in hex.
  EXPECT_EQ(tj[2].Str().first, "cd");
  EXPECT_TRUE(tj[2].IsHex());
  EXPECT_EQ(tj[3].Elements().size(), 1u);
  EXPECT_EQ(DumpObject(ops[1].Params[0].ToObject()), "[(ab) i120 h(cd) [i7 ] ]");

  auto dict = ops[2].Params[0];
  EXPECT_EQ(dict.Kind(), core::PdfObjectKind::Dictionary);
  EXPECT_EQ(dict.Elements().size(), 2u);  // key, value
  EXPECT_EQ(DumpObject(dict.ToObject()), "<</K [i1 /N ] >>");
  EXPECT_EQ(ops[3].Params[0].Int().first, 9);

  ASSERT_NE(ops[4].Params.back().InlineImage(), nullptr);
  // One pixel of 8 bits is one byte, so the space before EI must not be counted as image data.
  EXPECT_EQ(ops[4].Params.back().InlineImage()->stream.size(), 1u);
  EXPECT_EQ(ops[1].Params[0].InlineImage(), nullptr);
  // The array has room for exactly the two operands of Tf, so it is the name /F1 that makes the
  // conversion fail, not the count.
  double v[2];
  EXPECT_FALSE(ops[0].Params.Floats(v).ok());
}

TEST(ContentStreamParser, FailsKeepingEarlierOperations) {
  // A row gives the dump expected from the operations before the error, and the exact message. A
  // comment is accepted between array elements, but not right before the closing bracket or in
  // place of a dictionary key.
  static const struct {
    const char* name;
    std::string content;
    const char* before;
    const char* err;
  } cases[] = {
      {"lone close paren", "q ) Q", "q;", "invalid operand"},
      {"comment before array end", "q [1 %c\n] TJ", "q;", "invalid operand"},
      {"dict key not a name", "q << 1 2 >> x", "q;", "invalid name: (1)"},
      {"comment as dict key", "<< %x\n/A 1 >> x", "", "invalid name: (%)"},
      {"bad inline image drops its BI", "q BI /Foo 1 ID a EI", "q;", "unknown inline image parameter Foo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContentStreamParser p(c.content);
    auto r = p.Parse();
    ASSERT_FALSE(r.err.ok());
    EXPECT_EQ(r.err.error().message(), c.err);
    EXPECT_EQ(DumpOps(r.ops), c.before);
  }
}

TEST(ContentStreamParser, NestingIsBounded) {
  // The brackets are never closed, yet the error must be the limit error, with the q before them
  // kept.
  std::string deep(100000, '[');
  ContentStreamParser p("q " + deep + " TJ");
  auto r = p.Parse();
  ASSERT_FALSE(r.err.ok());
  EXPECT_TRUE(common::Is(r.err.error(), common::ErrLimitExceeded));
  EXPECT_EQ(DumpOps(r.ops), "q;");
}

// A cut content gives the operations complete before the cut.
TEST(ContentStreamParser, EveryPrefixGivesTheOperationsBeforeIt) {
  const std::string full = "BT /F1 12 Tf 72 700 Td [(Hel) -20 (lo)] TJ <</A [1 2]>> BDC (x\\101) ' ET";
  ContentStreamParser whole(full);
  const std::string all = DumpOps(whole.Parse().ops);
  // Runs through the empty prefix and the full text. Cut after "BD", the parse ends in an operator
  // BD that the whole dump lacks; with it popped, the rest must be a leading part of that dump.
  // The error is not checked, since a cut may fall inside an operand.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    ContentStreamParser p(full.substr(0, n));
    auto r = p.Parse();
    // The last operator may itself be cut ("BD" of "BDC").
    if (!r.ops.empty()) r.ops.pop_back();
    std::string got = DumpOps(r.ops);
    EXPECT_EQ(all.compare(0, got.size(), got), 0) << n;
  }
}

// Content given as pieces reads as the pieces joined with one space, wherever they are split:
// inside strings, comments, arrays, dictionaries, names, escapes and inline images too.
TEST(ContentStreamParser, PiecesReadAsJoinedWithOneSpace) {
  const std::string full =
      "BT /F1 12 Tf 72 700 Td [(Hel\\101) -20 <6C 6f>] TJ %note\n<</A [1 /B#20C]>> BDC (a(b)c) ' "
      "null true false -.5 BI /W 1 /H 1 /BPC 8 /CS /G ID x EI ET";
  for (std::size_t a = 0; a <= full.size(); ++a) {
    // The first cut visits each position and the second moves in steps of 7, which keeps the
    // number of parses down; a equal to b makes the middle piece empty.
    for (std::size_t b = a; b <= full.size(); b += 7) {
      // The pieces are passed as string_views, which own nothing, so these strings must stay alive
      // until the parse is over.
      const std::string p0 = full.substr(0, a), p1 = full.substr(a, b - a), p2 = full.substr(b);
      ContentStreamParser joined(p0 + " " + p1 + " " + p2);
      auto want = joined.Parse();
      ContentStreamParser pieces(std::vector<std::string_view>{p0, p1, p2});
      auto got = pieces.Parse();
      ASSERT_EQ(DumpOps(got.ops), DumpOps(want.ops)) << a << " " << b;
      // A split can make the content invalid, in which case both parses have to fail.
      ASSERT_EQ(got.err.ok(), want.err.ok()) << a << " " << b;
    }
  }
}

// Batches give the operations of one whole parse, and an error after the operations before it.
TEST(ContentStreamParser, BatchesGiveTheWholeParse) {
  for (const std::string& content : {std::string("q 1 0 0 1 5 5 cm [(a) 1] TJ Q BT (x) Tj ET /P <</K 1>> BDC EMC"),
                                     std::string("q Q q ) Q")}) {
    ContentStreamParser whole(content);
    auto want = whole.Parse();
    for (std::size_t batch : {1u, 2u, 5u}) {
      ContentStreamParser p(content);
      // The same object goes into each call. Its size stays within the batch and the joined dumps
      // equal the whole parse, so a call has to replace the earlier operations, not append to
      // them.
      ContentStreamOperations ops;
      std::string got;
      ContentStreamParser::Batch b;
      // An error has to set done as well, or the second content would keep this loop running.
      while (!b.done) {
        b = p.ParseBatch(ops, batch);
        EXPECT_LE(ops.size(), batch);
        got += DumpOps(ops);
      }
      EXPECT_EQ(got, DumpOps(want.ops)) << content << " " << batch;
      EXPECT_EQ(b.err.ok(), want.err.ok());
    }
  }
}

// Operations and the operands still waiting for their operator count against the budget while
// parsing, so a stream of operands without an operator stops too.
TEST(ContentStreamParser, StopsAtTheOperationBudget) {
  common::Limits limits;
  limits.maxContentOperandsPerOperation = 50;
  // Operands and operators add up: "1 2 3 m" uses exactly the 4 allowed, and reaching the budget
  // is still accepted. The nested row has a single outer array, so it passes 4 only because the
  // values inside it count too.
  static const struct {
    const char* name;
    std::string content;
    std::int64_t budget;
    bool limited;
  } cases[] = {
      {"operations within", "q Q q Q", 4, false},
      {"operations past", "q Q q Q q", 4, true},
      {"operands within", "1 2 3 m", 4, false},
      {"pending operands past the budget", "1 2 3 4 5", 4, true},
      {"nested operands past the budget", "[1 [2 3] <</A 4>>]", 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContentStreamParser p(c.content, limits);
    p.SetOperationBudget(&c.budget);
    auto r = p.Parse();
    EXPECT_EQ(!r.err.ok() && common::Is(r.err.error(), common::ErrLimitExceeded), c.limited);
  }
  // No budget is set here: 60 operands exceed the separate limit of 50 for one operation.
  std::string many;
  for (int i = 0; i < 60; ++i) many += "1 ";
  ContentStreamParser p(many + "re", limits);
  auto r = p.Parse();
  ASSERT_FALSE(r.err.ok());
  EXPECT_EQ(r.err.error().message(), "limit exceeded: content operands of one operation");
}

TEST(ValidOperands, KnownAndUnknown) {
  for (const char* op : {"b", "B*", "BDC", "d0", "Do", "EMC", "scn", "SCN", "T*", "'", "\"", "y", "W*"}) {
    EXPECT_TRUE(isValidOperand(op)) << op;
  }
  // The names checked are those of operators, and case matters; the empty string is not one.
  for (const char* op : {"", "Tx", "bt", "xyz", "QQ"}) EXPECT_FALSE(isValidOperand(op)) << op;
}

}  // namespace
}  // namespace doriziveze::contentstream
