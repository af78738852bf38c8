/*
 * Loads PDF functions from small documents written in the test as text, evaluates them and
 * compares the printed outputs or error texts with fixed strings. Each body becomes a numbered
 * object of a document; `load` turns one of them into a function and `eval` flattens its result to
 * one string, so a success and a failure are checked in the same way. The tests go from load
 * errors through the values of the function types to writing a function back, the load limits and
 * the amount of sample data unpacked. Error texts are compared whole, so rewording a message in
 * the library breaks these tests.
 */
#include "doriziveze/model/functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "colour_fixtures.h"
#include "doriziveze/core/errors.h"

namespace doriziveze::model {
namespace {

using testing::Doc;
using testing::StreamBody;

// The function object 1 of a document built from `bodies`.
Result<std::shared_ptr<PdfFunction>> load(Doc& d, int n = 1) { return newPdfFunctionFromPdfObject(d.Obj(n)); }

// A failed evaluation becomes "error: " plus its message and a success a bracketed list, so one
// string comparison covers both. No outputs would print as "[]". The {:g} format keeps six
// significant digits, which hides rounding noise such as that of 0.3 * 2 and lets the wanted
// values be written short.
std::string eval(PdfFunction& f, const std::vector<double>& x) {
  auto r = f.Evaluate(x);
  if (!r) return "error: " + r.error().message();
  std::string s;
  for (double v : *r) s += (s.empty() ? "" : " ") + fmt::format("{:g}", v);
  return "[" + s + "]";
}

// A table of bodies with the exact text of the load result. The same mistake can give different
// errors by function type: a Size entry of 2.0 is a type check error, while a Size of 0 is a range
// check.
TEST(Functions, LoaderDispatchAndLoadErrors) {
  struct Case {
    std::string body;
    const char* want;  // "ok" or the error text
  };
  // Types 0 and 4 need a stream and types 2 and 3 a plain dictionary; the wrong container gives
  // "invalid function type". The last row asks for 100000 * 100000 samples with two bytes of data,
  // so the refusal has to come from the declared Size and not from the data length.
  const Case kCases[] = {
      {StreamBody("/FunctionType 4/Domain[0 1]", "{ 2 mul }"), "ok"},
      {StreamBody("/FunctionType 2/Domain[0 1]/N 1", ""), "invalid function type"},
      {"<</FunctionType 0/Domain[0 1]/Range[0 1]/Size[2]/BitsPerSample 8>>", "invalid function type"},
      {"<</FunctionType 2 0 R/Domain[0 1]/N 1>>", "invalid parameter or missing"},
      {"<</Domain[0 1]/N 1>>", "invalid parameter or missing"},
      {"[1 2]", "invalid parameter or missing"},
      {"<</FunctionType 2/N 1>>", "required attribute missing or invalid"},
      {"<</FunctionType 2/Domain[0 1 2]/N 1>>", "invalid domain range"},
      {"<</FunctionType 2/Domain[0 1]/Range[0]/N 1>>", "invalid range"},
      {"<</FunctionType 2/Domain[0 1]/C0[0 0 0]/N 1>>", "range check error"},
      {"<</FunctionType 2/Domain[0 /x]/N 1>>", "type check error"},
      {"<</FunctionType 2/Domain[0 1]/N /x>>", "not a number"},
      {"<</FunctionType 2/Domain[0 1]/N 2>>", "ok"},
      {"<</FunctionType 3/Domain[0 1]/Functions[]/Bounds[]/Encode[]>>", "range check"},
      {"<</FunctionType 3/Domain[0 1 2 3]/Functions[]/Bounds[]/Encode[]>>", "invalid domain range"},
      {StreamBody("/FunctionType 4/Domain[0 1]", "2 mul"), "invalid PS Program not starting with {"},
      {StreamBody("/FunctionType 4/Domain[0 1]/Range[0 1 2]", "{ }"), "invalid range"},
      {StreamBody("/FunctionType 0/Domain[0 1]/Range[0 1]/Size[2 2]/BitsPerSample 8", "ab"), "range check"},
      {StreamBody("/FunctionType 0/Domain[0 1]/Range[0 1]/Size[2]/BitsPerSample 7", "ab"), "range check"},
      {StreamBody("/FunctionType 0/Domain[0 1]/Range[0 1]/Size[2]/BitsPerSample 8/Order 2", "ab"), "range check"},
      {StreamBody("/FunctionType 0/Domain[0 1]/Range[0 1]/BitsPerSample 8", "ab"),
       "required attribute missing or invalid"},
      {StreamBody("/FunctionType 0/Domain[0 1]/Range[0 1]/Size[2.0]/BitsPerSample 8", "ab"), "type check error"},
      // Refused at load: no inputs, a Size below 1, Encode or Decode too short to evaluate.
      {StreamBody("/FunctionType 0/Domain[]/Range[0 1]/Size[]/BitsPerSample 8", "ab"), "invalid domain range"},
      {StreamBody("/FunctionType 0/Domain[0 1]/Range[0 1]/Size[0]/BitsPerSample 8", "ab"), "range check"},
      {StreamBody("/FunctionType 0/Domain[0 1 0 1]/Range[0 1]/Size[2 2]/Encode[0 1]/BitsPerSample 8", "abcd"),
       "range check"},
      {StreamBody("/FunctionType 0/Domain[0 1]/Range[0 1 0 1]/Size[2]/Decode[0 1]/BitsPerSample 8", "abcd"),
       "range check"},
      {StreamBody("/FunctionType 0/Domain[0 1 0 1]/Range[0 1]/Size[100000 100000]/BitsPerSample 8", "ab"),
       "limit exceeded: function samples"},
  };
  // Each body gets a document of its own and is object 1 there, so a reference such as 2 0 R in
  // the FunctionType row points at nothing.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    Doc d({c.body});
    auto f = load(d);
    EXPECT_EQ(f ? "ok" : f.error().message(), c.want);
  }
  // A bare name is neither a dictionary nor a stream and gets another message than the array in
  // the table, which came through an indirect object.
  EXPECT_EQ(newPdfFunctionFromPdfObject(core::MakeName("F")).error().message(), "type error");
}

TEST(Functions, SampledNearestSampleAndClipping) {
  // The sample strings carry an explicit length because they hold zero bytes; without it
  // "\x00\xff" would end at the first byte and the table would be empty.
  Doc d({StreamBody("/FunctionType 0/Domain[0 1]/Range[0 1]/Size[2]/BitsPerSample 8", std::string("\x00\xff", 2)),
         StreamBody("/FunctionType 0/Domain[0 1]/Range[0 1]/Size[2]/BitsPerSample 8/Order 3",
                    std::string("\x00\xff", 2)),
         StreamBody("/FunctionType 0/Domain[0 1]/Range[0 1 0 1]/Size[2]/BitsPerSample 8", std::string("\x10\x20\x30", 3)),
         // 2 x 2 table, first input fastest, a Decode that inverts and an Encode that swaps.
         StreamBody("/FunctionType 0/Domain[0 1 0 1]/Range[0 1]/Size[2 2]/BitsPerSample 8/Decode[1 0]/Encode[1 0 0 1]",
                    std::string("\x00\x55\xaa\xff", 4)),
         StreamBody("/FunctionType 0/Domain[0 1]/Range[0 1]/Size[16]/BitsPerSample 1", std::string("\x80\x01", 2))});
  auto f = load(d, 1);
  ASSERT_TRUE(f);
  // Size 2 maps the input 0..1 onto sample positions 0..1, and the nearest sample is taken: 0.4
  // gives sample 0 and 0.5 already sample 1, where interpolation would print 0.4. Inputs outside
  // Domain are clipped first, so 7 acts as 1 and -3 as 0.
  for (auto [x, want] : std::vector<std::pair<double, const char*>>{{0.4, "[0]"}, {0.5, "[1]"}, {7, "[1]"}, {-3, "[0]"}}) {
    EXPECT_EQ(eval(**f, {x}), want) << x;
  }
  // The number of inputs must match Domain exactly; a surplus input is refused, not ignored.
  EXPECT_EQ(eval(**f, {0.5, 0.5}), "error: range check error");
  // NaN compares false with both ends of Domain, so clipping cannot bring it into range and it has
  // to be refused before a sample position is computed from it.
  EXPECT_EQ(eval(**f, {NAN}), "error: range check error");
  // Order 3 loads but evaluates like order 1: 0.4 and 0.6 still snap to the nearest sample.
  auto cubic = load(d, 2);
  ASSERT_TRUE(cubic);
  EXPECT_EQ(eval(**cubic, {0.4}), "[0]");
  EXPECT_EQ(eval(**cubic, {0.6}), "[1]");
  // The data holds only the first output of the last sample: the result is shortened.
  auto shortData = load(d, 3);
  ASSERT_TRUE(shortData);
  // Two samples of two 8-bit outputs need four bytes and three are there. Input 1 selects sample
  // 1, which starts at byte 2 (0x30); its second output is missing, so one value comes back
  // instead of an error.
  EXPECT_EQ(eval(**shortData, {1}), fmt::format("[{:g}]", 0x30 / 255.0));
  auto two = load(d, 4);
  ASSERT_TRUE(two);
  // Encode [1 0] on input 0: x0 = 0 picks column 1.
  EXPECT_EQ(eval(**two, {0, 0}), fmt::format("[{:g}]", 1 - 0x55 / 255.0));
  // Encode sends x0 = 1 to column 0 and leaves x1 = 1 at row 1, so the sample index is 0 + 1 * 2 =
  // 2, byte 0xaa. Decode [1 0] then gives 1 - 170/255, a third.
  EXPECT_EQ(eval(**two, {1, 1}), fmt::format("[{:g}]", 1 - 0xaa / 255.0));
  // Bits are read from the highest down: 0x80 0x01 sets samples 0 and 15 and clears the rest.
  // Input 0.5 falls at position 7.5, and samples 7 and 8 are both 0, so the check does not depend
  // on the rounding.
  auto bits = load(d, 5);
  ASSERT_TRUE(bits);
  EXPECT_EQ(eval(**bits, {0}), "[1]");
  EXPECT_EQ(eval(**bits, {0.5}), "[0]");
  EXPECT_EQ(eval(**bits, {1}), "[1]");
}

TEST(Functions, ExponentialStitchingAndCalculator) {
  Doc d({"<</FunctionType 2/Domain[0 1]/C0[0 0 0]/C1[1 0.5 0.25]/N 1>>",
         "<</FunctionType 2/Domain[0 1]/N 2>>",
         "<</FunctionType 3/Domain[0 1]/Functions[2 0 R 2 0 R]/Bounds[0.5]/Encode[0 1 0 1]>>",
         StreamBody("/FunctionType 4/Domain[0 1]/Range[0 10]", "{ 2 mul }"),
         StreamBody("/FunctionType 4/Domain[0 1]", "{ pop 1 }"),
         StreamBody("/FunctionType 4/Domain[0 1]", "{ 0.5 gt }"),
         StreamBody("/FunctionType 4/Domain[0 1]", "{ }")});
  auto f1 = load(d, 1), f2 = load(d, 2), f3 = load(d, 3);
  ASSERT_TRUE(f1 && f2 && f3);
  // Each output is C0 + x^N * (C1 - C0); with x = 2 and N = 1 this doubles C1.
  EXPECT_EQ(eval(**f1, {2}), "[2 1 0.5]");  // no clipping to Domain
  EXPECT_EQ(eval(**f1, {1, 2}), "error: range check");
  // Without C0 and C1 the defaults 0 and 1 apply, so the result is 0.5 squared.
  EXPECT_EQ(eval(**f2, {0.5}), "[0.25]");
  // A stitching function loads with its sub-functions but does not evaluate. The input count is
  // checked before that, hence the different error for no input.
  EXPECT_EQ(eval(**f3, {0.2}), "error: not implemented yet");
  EXPECT_EQ(eval(**f3, {}), "error: range check");
  // The input starts on the stack and what remains at the end is the output: an empty program
  // returns it unchanged, and "pop 1" replaces it. "0.5 gt" leaves a boolean, which is no number
  // and fails the type check.
  const std::pair<int, const char*> kCalc[] = {{4, "[0.6]"}, {5, "[1]"}, {6, "error: type check error"}, {7, "[0.3]"}};
  for (auto [n, want] : kCalc) {
    auto f = load(d, n);
    ASSERT_TRUE(f) << n;
    EXPECT_EQ(eval(**f, {0.3}), want) << n;
    EXPECT_EQ(eval(**f, {0.3}), want) << n;  // the kept executor starts afresh
  }
  auto f4 = load(d, 4);
  // With 5 clipped to Domain the result would be 2.
  EXPECT_EQ(eval(**f4, {5}), "[10]");  // neither input nor output clipped
}

// Load, write, load: the written function computes the same values.
TEST(Functions, WriteAndReloadRoundTrip) {
  Doc d({StreamBody("/FunctionType 0/Domain[0 1 0 1]/Range[0 1]/Size[2 2]/BitsPerSample 8/Decode[1 0]/Encode[1 0 0 1]"
                    "/Order 3/Filter/ASCIIHexDecode",
                    "0055aaff>"),
         "<</FunctionType 2/Domain[0 1]/C0[0 0]/C1[1 0.5]/N 2>>",
         "<</FunctionType 3/Domain[0 1]/Functions[2 0 R 2 0 R]/Bounds[0.5]/Encode[0 1 0 1]>>",
         StreamBody("/FunctionType 4/Domain[0 1 0 1]", "{ add 2 div }"),
         // One stitched function: its Bounds is empty and must still be written.
         "<</FunctionType 3/Domain[0 1]/Functions[2 0 R]/Bounds[]/Encode[0 1]>>"});
  // Entry n - 1 holds the inputs for object n, each with as many values as that function's Domain
  // has pairs.
  const std::vector<std::vector<double>> kInputs[] = {
      {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{0.5}, {2}}, {{0.5}}, {{0.25, 0.75}, {1, 1}}, {{0.5}}};
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    auto f = load(d, n);
    ASSERT_TRUE(f);
    auto written = (*f)->ToPdfObject();
    auto again = newPdfFunctionFromPdfObject(written);
    ASSERT_TRUE(again) << again.error().message();
    // For the two stitching functions both sides give the same "not implemented yet" text, so
    // there the proof lies in the reload above succeeding.
    for (const auto& x : kInputs[n - 1]) EXPECT_EQ(eval(**again, x), eval(**f, x));
  }
  auto f0 = load(d, 1);
  auto s = core::As<core::PdfObjectStream>((*f0)->ToPdfObject());
  ASSERT_TRUE(s);
  // The hex text was decoded on load and is written back unfiltered: Filter is gone and Length
  // counts the four raw bytes. Order, Encode and Decode survive.
  EXPECT_EQ(s->Dict->WriteString(),
            "<</FunctionType 0/Domain [0 1 0 1]/Range [0 1]/Size [2 2]/BitsPerSample 8/Order 3/Encode [1 0 0 1]"
            "/Decode [1 0]/Length 4>>");
  // A type 2 from a direct dictionary writes a dictionary; from an indirect object, that object.
  auto direct = newPdfFunctionFromPdfObject(d.Inner(2));
  ASSERT_TRUE(direct);
  EXPECT_TRUE(core::As<core::PdfObjectDictionary>((*direct)->ToPdfObject()));
  auto indirect = load(d, 2);
  EXPECT_EQ((*indirect)->ToPdfObject(), d.Obj(2));
}

// Functions that list themselves, and shared sub-functions that multiply, stop at the bounds.
TEST(Functions, CyclesAndFanOutStopAtTheLimits) {
  // Object 1 contains itself. Objects 2 to 6 each name the next one twice, so the number of loads
  // doubles at every level down to object 7.
  Doc d({"<</FunctionType 3/Domain[0 1]/Functions[1 0 R]/Bounds[]/Encode[0 1]>>",
         "<</FunctionType 3/Domain[0 1]/Functions[3 0 R 3 0 R]/Bounds[0.5]/Encode[0 1 0 1]>>",
         "<</FunctionType 3/Domain[0 1]/Functions[4 0 R 4 0 R]/Bounds[0.5]/Encode[0 1 0 1]>>",
         "<</FunctionType 3/Domain[0 1]/Functions[5 0 R 5 0 R]/Bounds[0.5]/Encode[0 1 0 1]>>",
         "<</FunctionType 3/Domain[0 1]/Functions[6 0 R 6 0 R]/Bounds[0.5]/Encode[0 1 0 1]>>",
         "<</FunctionType 3/Domain[0 1]/Functions[7 0 R 7 0 R]/Bounds[0.5]/Encode[0 1 0 1]>>",
         "<</FunctionType 2/Domain[0 1]/N 1>>"},
        common::Limits::Fuzzing());
  auto cycle = load(d, 1);
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().message(), "limit exceeded: colour space and function nesting");
  // A shared object counts once per reference, not once per document: 1 + 2 + 4 + 8 + 16 + 32 =
  // 63.
  EXPECT_TRUE(load(d, 2));  // 63 records
  common::Limits tight = common::Limits::Default();
  // 40 lies below those 63 loads, while the chain is just six deep, so the count stops the load
  // and not the nesting. The count lives in the context handed down through the sub-functions.
  tight.maxColorLoadObjects = 40;
  colorLoadContext ctx(tight);
  auto fan = newPdfFunctionFromPdfObject(d.Obj(2), ctx);
  ASSERT_FALSE(fan);
  EXPECT_EQ(fan.error().message(), "limit exceeded: colour space and function objects per load");
}

TEST(Functions, SampledUnpacksOnlyTheTable) {
  // One output, 4 samples of 1 bit: a long stream behind them is not unpacked.
  Doc d({StreamBody("/FunctionType 0/Domain[0 1]/Range[0 1]/Size[4]/BitsPerSample 1", std::string(100000, '\xa0'))});
  auto f = load(d);
  ASSERT_TRUE(f);
  EXPECT_EQ(eval(**f, {0}), "[1]");
  // Four 1-bit samples fit in one byte, and that byte is unpacked whole into 8 entries. Unpacking
  // the full stream would give 800000.
  EXPECT_EQ(static_cast<PdfFunctionType0&>(**f).data.size(), 8u);
}

}  // namespace
}  // namespace doriziveze::model
