/*
 * Parses and runs calculator programs and compares the outcome as text: the printed program, the
 * result stack or the error message. Most rows go through run(), which parses the text, executes
 * it on inputs turned into reals and prints what is left on the stack. The tables cover syntax and
 * operators; the later tests cover what one row cannot show, such as an executor used twice, a
 * full stack, and programs that would not end by themselves. Those bounds come from the default
 * limits and the stack itself, so changing either moves the numbers expected here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "doriziveze/ps/parser.h"
#include "doriziveze/ps/ps.h"

namespace doriziveze::ps {
namespace {

// Hands back the parser's result as it is, so a test can look at the kind of error; run() reduces
// it to text.
Result<std::shared_ptr<PSProgram>> parse(const std::string& text,
                                         const common::Limits& limits = common::Limits::Default()) {
  return NewPSParser(common::ToBytes(text), limits)->Parse();
}

// The result stack's debug text, or "error: <text>".
std::string run(const std::string& text, const std::vector<double>& inputs = {},
                const common::Limits& limits = common::Limits::Default()) {
  auto prog = parse(text, limits);
  // The prefix tells which stage refused the program: "parse error: " for the parser, "error: "
  // for the executor.
  if (!prog) return "parse error: " + prog.error().message();
  auto ex = NewPSExecutor(*prog, limits);
  std::vector<PSObject> in;
  for (double v : inputs) in.push_back(MakeReal(v));
  auto out = ex->Execute(in);
  if (!out) return "error: " + out.error().message();
  PSStack s;
  // Results are pushed in the order returned, so the top of the stack stands last in the text: { 1
  // 2 exch dup } gives [ int:2 int:1 int:1 ].
  for (auto& o : *out) EXPECT_TRUE(s.Push(o));
  return s.DebugString();
}

TEST(PSParser, Programs) {
  struct Case {
    const char* text;
    const char* want;  // String() of the program, or the error text
  };
  // Text after the outer closing brace is ignored, and braces still open at the end of the input
  // are closed: "{ 1 { 2 { 3" gives three complete levels. A lone "{" is an error all the same.
  // true is recognised by its first letters, so "truex" is the boolean followed by the name x.
  // Signs and dots without digits are read as names. Numbers are printed in one form, -1.5e1 as
  // -15.00000.
  static const Case kCases[] = {
      {"{ 1 2 add }", "{ 1 2 add }"},
      {"{3 4.5 mul}", "{ 3 4.50000 mul }"},
      {"  \n{ 1 } trailing junk", "{ 1 }"},
      {"{ 1 2 add", "{ 1 2 add }"},
      {"{ 1 2 3", "{ 1 2 3 }"},  // a last single byte before the end is an element
      {"{ 1 { 2 { 3", "{ 1 { 2 { 3 } } }"},
      {"{ true false }", "{ true false }"},
      {"{ truex }", "{ true x }"},
      {"{ -1 -1.5e1 }", "{ -1 -15.00000 }"},
      {"{ +1 .5 -.5 +.5 }", "{ 1 0.50000 -0.50000 0.50000 }"},
      {"{ - + . -x }", "{ - + . -x }"},
      {"{ 1 { 2 } if }", "{ 1 { 2 } if }"},
      {"{}", "{ }"},
      {"1 2 add", "invalid PS Program not starting with {"},
      {"{", "EOF"},
      {"   ", "EOF"},
      {"{ 1 % note }", "invalid operand (empty)"},
      {"{ 1 [ }", "invalid operand (empty)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto p = parse(c.text);
    EXPECT_EQ(p ? (*p)->String() : p.error().message(), c.want);
  }
  // String() prints a boolean and an operator of the same spelling alike; DebugString() names the
  // kinds, so this shows that true is read as a boolean and x as an operator.
  auto p = parse("{ 1 2.5 true add { x } }");
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->DebugString(), "{ int:1 real:2.50000 bool:true op:'add' { op:'x' } }");
}

TEST(PSParser, NestingIsBounded) {
  // With the default limits 100 open levels parse and the 101st fails. No closing braces are
  // needed, since the parser supplies them.
  std::string deep(100, '{');
  EXPECT_TRUE(parse(deep));
  auto p = parse(deep + "{");
  ASSERT_FALSE(p);
  EXPECT_TRUE(common::Is(p.error(), common::ErrLimitExceeded));
  // Input nested far deeper must also end in an ordinary error, not exhaust the native call stack.
  EXPECT_FALSE(parse(std::string(200000, '{')));
}

// Integer results wrap at 64 bits instead of failing or becoming real: 9223372036854775807 + 1
// gives the lowest integer, and 4611686018427387904 * 4 is 2^64, which leaves 0. One real operand
// makes a sum or product real, and div gives a real even for 4 2. The lowest integer divided by -1
// has no 64-bit quotient and is undefined behaviour in plain C++, so idiv and mod have a row each
// for it.
TEST(PSOperators, Table) {
  struct Case {
    const char* program;
    // The stack, bottom first, or the error text. A procedure nobody applies is a result like any
    // other, as in { 1 { 2 } }. An unknown name parses and fails only when executed, so it gives
    // "error: " and not "parse error: ".
    const char* want;
  };
  // Comparisons allow a small difference: 1 and 1.0000005 count as equal, so gt and lt are both
  // false while ge and le hold. Halves round upwards, 2.5 to 3 and -2.5 to -2. For cvi,
  // 9223372036854775807.0 is stored as the double 2^63, one above the largest integer, and is out
  // of range, while -2^63 is exact and converts.
  static const Case kCases[] = {
      // arithmetic and kinds
      {"{ 3 4 add }", "[ int:7 ]"},
      {"{ 3 4.0 add }", "[ real:7.00000 ]"},
      {"{ 7 2 div }", "[ real:3.50000 ]"},
      {"{ 4 2 div }", "[ real:2.00000 ]"},
      {"{ 9223372036854775807 1 add }", "[ int:-9223372036854775808 ]"},
      {"{ -9223372036854775807 3 sub }", "[ int:9223372036854775806 ]"},
      {"{ 4611686018427387904 4 mul }", "[ int:0 ]"},
      {"{ 5 3 sub 2.5 mul }", "[ real:5.00000 ]"},
      {"{ 1 0 div }", "error: undefined result error"},
      {"{ 1 0.0 div }", "error: undefined result error"},
      {"{ 1 0 idiv }", "error: undefined result error"},
      {"{ 1 0 mod }", "error: undefined result error"},
      {"{ 1.5 2 idiv }", "error: type check error"},
      {"{ 3 2.0 idiv }", "error: type check error"},
      {"{ -7 2 idiv -7 2 mod 7 -2 mod }", "[ int:-3 int:-1 int:1 ]"},
      {"{ -9223372036854775808 -1 idiv }", "[ int:-9223372036854775808 ]"},
      {"{ -9223372036854775808 -1 mod }", "[ int:0 ]"},
      {"{ -9223372036854775808 neg -9223372036854775808 abs }",
       "[ int:-9223372036854775808 int:-9223372036854775808 ]"},
      {"{ -3 abs -2.5 abs 4 neg -0.5 neg }", "[ int:3 real:2.50000 int:-4 real:0.50000 ]"},
      {"{ true abs }", "error: type check error"},
      // comparisons with a tolerance
      {"{ 0.1 0.1000005 eq }", "[ bool:true ]"},
      {"{ 1 1.0000005 gt 1 1.0000005 lt }", "[ bool:false bool:false ]"},
      {"{ 1.0000005 1 ge 1 1.0000005 le }", "[ bool:true bool:true ]"},
      {"{ 2 1 gt 1 2 lt 1 2 ge 2 1 le }", "[ bool:true bool:true bool:false bool:false ]"},
      {"{ 1 true eq true true eq 1 true ne 1 2 ne }", "[ bool:false bool:true bool:true bool:true ]"},
      {"{ { } { } eq }", "error: type check error"},
      {"{ { } 1 eq }", "error: type check error"},
      {"{ true 1 gt }", "error: type check error"},
      // maths
      {"{ 90 sin 180 cos }", "[ real:1.00000 real:-1.00000 ]"},
      {"{ 1 1 atan 1 -1 atan -1 -1 atan -1 1 atan 0 -1 atan }",
       "[ real:45.00000 real:135.00000 real:225.00000 real:315.00000 real:180.00000 ]"},
      {"{ -1 0 atan 0 0 atan }", "[ real:270.00000 real:90.00000 ]"},
      {"{ -8 0.5 exp }", "error: undefined result error"},
      {"{ -8 0 exp }", "error: undefined result error"},
      {"{ 2 -1 exp 2 10 exp -8 1.5 exp 0 -1 exp }", "[ real:0.50000 real:1024.00000 real:NaN real:+Inf ]"},
      {"{ -1 sqrt }", "error: range check error"},
      {"{ 16 sqrt }", "[ real:4.00000 ]"},
      {"{ 0 ln -1 log 100 log }", "[ real:-Inf real:NaN real:2.00000 ]"},
      // integers from reals
      {"{ 2.5 round -2.5 round 7 round }", "[ real:3.00000 real:-2.00000 int:7 ]"},
      {"{ -2.7 truncate -2.7 cvi 5 cvi 3 cvr }", "[ real:-2.00000 int:-2 int:5 real:3.00000 ]"},
      {"{ 2.5 floor -2.5 ceiling 3 floor }", "[ real:2.00000 real:-2.00000 int:3 ]"},
      {"{ 1e300 truncate 1e300 eq -1.5e300 truncate 0 lt }", "[ bool:true bool:true ]"},
      {"{ 1e300 cvi }", "error: range check error"},
      {"{ -1 ln cvi }", "error: range check error"},
      {"{ 9223372036854775807.0 cvi }", "error: range check error"},
      {"{ -9223372036854775808.0 cvi }", "[ int:-9223372036854775808 ]"},
      {"{ -1 sqrt }", "error: range check error"},
      // bits and logic
      {"{ 1 3 bitshift -16 -2 bitshift 1 64 bitshift }", "[ int:8 int:-4 int:0 ]"},
      {"{ -5 -64 bitshift 5 -64 bitshift 1 63 bitshift }", "[ int:-1 int:0 int:-9223372036854775808 ]"},
      {"{ 1 -9223372036854775808 bitshift -1 9223372036854775807 bitshift }", "[ int:0 int:0 ]"},
      {"{ true 1 and }", "error: type check error"},
      {"{ 12 10 and 12 10 or 12 10 xor 0 not }", "[ int:8 int:14 int:6 int:-1 ]"},
      {"{ true false xor true false and false not }", "[ bool:true bool:false bool:true ]"},
      {"{ 1.0 not }", "error: type check error"},
      // stack operators
      {"{ 1 2 3 3 1 roll }", "[ int:3 int:1 int:2 ]"},
      {"{ 1 2 3 3 -1 roll }", "[ int:2 int:3 int:1 ]"},
      {"{ 1 2 3 3 1000000000 roll }", "[ int:3 int:1 int:2 ]"},
      {"{ 1 2 3 3 -9223372036854775808 roll }", "[ int:3 int:1 int:2 ]"},
      {"{ 1 2 3 -1 1 roll }", "error: range check error"},
      {"{ 1 2 5 1 roll }", "error: stack underflow"},
      {"{ 1 2 1 5 roll 0 7 roll }", "[ int:1 int:2 ]"},
      {"{ 1 2 2.0 1 roll }", "error: type check error"},
      {"{ 1 2 2 copy 0 copy }", "[ int:1 int:2 int:1 int:2 ]"},
      {"{ 1 2 3 copy }", "error: range check error"},
      {"{ 1 2 -1 copy }", "error: range check error"},
      {"{ 1 2 3 2 index 0 index }", "[ int:1 int:2 int:3 int:1 int:1 ]"},
      {"{ 1 2 3 index }", "error: stack underflow"},
      {"{ 1 -1 index }", "error: range check error"},
      {"{ 1 2 exch dup }", "[ int:2 int:1 int:1 ]"},
      {"{ pop }", "error: stack underflow"},
      {"{ exch }", "error: stack underflow"},
      {"{ 1 add }", "error: stack underflow"},
      {"{ true ge }", "error: type check error"},
      // conditionals
      {"{ true { 1 } { 2 } ifelse false { 1 } if }", "[ int:1 ]"},
      {"{ false { 1 } { 2 } ifelse }", "[ int:2 ]"},
      {"{ 1 { 2 } if }", "error: type check error"},
      {"{ true 2 if }", "error: type check error"},
      {"{ 1 { 2 } }", "[ int:1 { int:2 } ]"},
      {"{ { 1 } dup }", "[ { int:1 } { int:1 } ]"},
      {"{ true { 1 0 div } if }", "error: undefined result error"},
      {"{ foo }", "error: unsupported operand"},
      {"{ 1 .x }", "error: unsupported operand"},
      {"{ 1 Add }", "error: unsupported operand"},
  };
  // Roll amounts count modulo the group size: 1000000000 leaves 1 when divided by 3, and
  // -9223372036854775808 is also 1 modulo 3, so both rows match a roll by 1. Shifts by 64 or more,
  // undefined for C++ operators, must give 0, or -1 when a negative number is shifted right. The
  // lowest integer as a shift count is tested because it cannot be negated.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(run(c.program), c.want);
  }
}

TEST(PSExecutor, InputsResultsAndStackBounds) {
  EXPECT_EQ(run("{ 2 mul }", {0.3}), "[ real:0.60000 ]");
  EXPECT_EQ(run("{ }", {1, 2}), "[ real:1.00000 real:2.00000 ]");
  EXPECT_EQ(run("{ pop 1 }", {0.3}), "[ int:1 ]");
  // The stack takes 101 objects: that many inputs pass through an empty program, but one literal
  // more overflows, and so do 102 inputs.
  std::vector<double> in(101, 1.0);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_NE(run("{ }", in).rfind("[ real:1.00000", 0), std::string::npos);
  EXPECT_EQ(run("{ 1 }", in), "error: stack overflow");
  in.push_back(1);
  EXPECT_EQ(run("{ }", in), "error: stack overflow");
  std::vector<double> hundred(100, 0.0);
  // The literal 2 is the 101st object and still fits; copy takes it off and would then bring the
  // 100 zeros to 102. In the next line the first dup fits and the second does not.
  EXPECT_EQ(run("{ 2 copy }", hundred), "error: stack overflow");
  EXPECT_EQ(run("{ dup dup }", std::vector<double>(100, 0.0)), "error: stack overflow");

  // A failed call leaves nothing for the next one.
  auto prog = parse("{ add }");
  ASSERT_TRUE(prog);
  auto ex = NewPSExecutor(*prog);
  auto bad = ex->Execute({MakeReal(1)});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "stack underflow");
  EXPECT_EQ(ex->Stack.Size(), 0u);
  // Passed as integers, unlike the inputs of run(), so the sum is an integer and Int() applies. An
  // operand left from the failed call would show up as a second result.
  auto good = ex->Execute({MakeInteger(1), MakeInteger(2)});
  ASSERT_TRUE(good);
  ASSERT_EQ(good->size(), 1u);
  EXPECT_EQ((*good)[0].Int(), 3);
  // Success empties the stack as well: the results are handed out and not kept for the next call.
  EXPECT_EQ(ex->Stack.Size(), 0u);

  auto floats = PSObjectArrayToFloat64Array({MakeInteger(2), MakeReal(0.5)});
  ASSERT_TRUE(floats);
  EXPECT_EQ(*floats, (std::vector<double>{2, 0.5}));
  // One object that is not a number fails the whole conversion.
  EXPECT_FALSE(PSObjectArrayToFloat64Array({MakeBool(true)}));
}

TEST(PSStack, PopsAndTexts) {
  PSStack s;
  EXPECT_EQ(s.DebugString(), "[ ]");
  ASSERT_TRUE(s.Push(MakeInteger(1)));
  ASSERT_TRUE(s.Push(MakeInteger(2)));
  EXPECT_EQ(s.DebugString(), "[ int:1 int:2 ]");
  ASSERT_TRUE(s.Push(MakeReal(1.5)));
  // The top is the real 1.5. The pop fails on its kind but still removes it, so two objects remain
  // and the next pop meets the integer 2, which PopNumberAsFloat64 accepts and widens.
  auto i = s.PopInteger();
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error().message(), "type check error");
  EXPECT_EQ(s.Size(), 2u);
  EXPECT_EQ(*s.PopNumberAsFloat64(), 2.0);
  // Empty() clears the stack, it does not ask about it: the integer 1 is still there before this
  // call.
  s.Empty();
  EXPECT_TRUE(common::Is(s.Pop().error(), ErrStackUnderflow));
}

// Programs a file controls that would run away: each ends at once with a limit error.
TEST(PSExecutor, RunawayProgramsStopAtTheirBounds) {
  // A procedure that applies itself: three objects on the stack, endless nesting.
  EXPECT_EQ(run("{ { dup true exch if } dup true exch if }"), "error: limit exceeded: calculator procedure nesting");
  // Doubling recursion: 40 levels stay under the nesting bound but take 2^40 steps.
  const char* kDoubling = "{ dup 0 gt { 1 sub 1 index 1 index 1 index true exch if 1 index true exch if } { pop pop } ifelse }";
  // Each call takes a copy of the procedure and a count n off the stack; while n is above 0 it
  // calls itself twice with n - 1. Starting from 5 that makes 1 + 2 + 4 + 8 + 16 + 32 = 63 calls,
  // and the pairs are all consumed, so the stack ends empty. This shows the program is valid
  // before the same recursion is tried from 40.
  EXPECT_EQ(run(std::string("{ ") + kDoubling + " 5 1 index true exch if }"), "[ ]");
  auto r = run("{ { dup 0 gt { 1 sub 1 index 1 index 1 index true exch if 1 index true exch if } { pop pop } ifelse } "
               "40 1 index true exch if }");
  // The message must name operations, not nesting. The procedure itself is short, so the bound can
  // be met only because steps are counted over the whole run and not per procedure.
  EXPECT_EQ(r, "error: limit exceeded: calculator operations");
}

}  // namespace
}  // namespace doriziveze::ps
