/*
 * Builds small PDF documents in memory, loads object 1 of each as a colour space, and checks the
 * loader, the colour conversions and the writer across the colour space families. Most tests are
 * tables: bodies go through Loaded, colours through convert, and the outcome is flattened to text,
 * so that a value and an error message are compared by the same string equality. The later tests
 * look at operands and pattern colours, name detection, writing and reloading, stored profile
 * data, and spaces that refer to themselves.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "colour_fixtures.h"
#include "doriziveze/model/colorspace.h"

namespace doriziveze::model {
namespace {

using core::MakeName;
using core::PdfObjectPtr;
using testing::Doc;
using testing::StreamBody;

// Flattens a conversion to one string, so a table can expect a colour or an error in the same
// column. A colour of another type gives "not rgb" instead of being read as RGB. Six decimals
// leave out differences in the last bits of the arithmetic.
std::string rgbText(const Result<PdfColorPtr>& c) {
  if (!c) return "error: " + c.error().message();
  auto* rgb = AsColor<PdfColorDeviceRGB>(*c);
  if (!rgb) return "not rgb";
  return fmt::format("rgb {:.6f} {:.6f} {:.6f}", rgb->R(), rgb->G(), rgb->B());
}

// ColorToRGB of ColorFromFloats, or the first error.
std::string convert(const PdfColorspace& cs, const std::vector<double>& vals) {
  // Either step can fail and both report as "error: ...", so an expected error text does not tell
  // whether making the colour or converting it refused the values.
  auto c = cs.ColorFromFloats(vals);
  if (!c) return "error: " + c.error().message();
  return rgbText(cs.ColorToRGB(*c));
}

// Object 1 of a document of these bodies, loaded as a colour space.
struct Loaded {
  // Members are initialised in the order they are declared, not in the order of this list, so doc
  // has to stay declared above cs: the initialiser of cs reads object 1 from it. The load result
  // is kept even when it is an error, as several tests check the message.
  explicit Loaded(const std::vector<std::string>& bodies) : doc(bodies), cs(NewPdfColorspaceFromPdfObject(doc.Obj(1))) {}
  Doc doc;
  Result<std::shared_ptr<PdfColorspace>> cs;
};

// With N 1 the function runs linearly from C0 to C1, so a tint t becomes the CMYK colour t 0 0 0:
// tint 0.5 gives 0.5 0 0 0, which converts to RGB 0.5 1 1. The tables pass it as the second body,
// which is why their spaces refer to 2 0 R.
const char* kType2Cyan = "<</FunctionType 2/Domain[0 1]/C0[0 0 0 0]/C1[1 0 0 0]/N 1>>";

// Pins what the loader accepts, and the exact message when it refuses. Callers and other tests can
// match these texts, so changing a message means changing its row here.
TEST(ColorspaceFamilies, LoadsAndFixedAnswers) {
  struct Case {
    std::vector<std::string> bodies;
    const char* want;  // "Family components [decode]" or the error text
  };
  // The first body is the space and the next one becomes object 2. Some rows differ in a single
  // detail: /N 3.0 counts as missing because N has to be an integer object, while an Indexed hival
  // of 1.7 is accepted and cut to 1. The first DeviceN row has two colorants but a function with
  // one input and still loads, so loading does not compare the two counts.
  const Case kCases[] = {
      {{"/DeviceCMYK"}, "DeviceCMYK 4 [0 1 0 1 0 1 0 1]"},
      {{"[/DeviceCMYK]"}, "DeviceCMYK 4 [0 1 0 1 0 1 0 1]"},
      {{"[/DeviceCMYK /X]"}, "type check"},
      {{"/CalRGB"}, "range check error"},
      {{"/Indexed"}, "range check error"},
      {{"[/Foo]"}, "type check"},
      {{"/Pattern"}, "Pattern 0 []"},
      {{"[/CalGray <</WhitePoint [0.9505 1 1.089]>>]"}, "CalGray 1 [0 1]"},
      {{"[/CalGray <<>>]"}, "CalGray: Invalid WhitePoint"},
      {{"[/CalGray <</WhitePoint [1 1]>>]"}, "CalGray: Invalid WhitePoint array"},
      {{"[/CalGray <</WhitePoint [1 1 1] /Gamma /X>>]"}, "CalGray: gamma not a number"},
      {{"[/CalGray <</WhitePoint [1 1 /X]>>]"}, "array element not a number"},
      {{"[/CalGray 5]"}, "CalGray dict not a Dictionary object"},
      {{"[/CalRGB <</WhitePoint [1 1 1] /Matrix [1 0 0]>>]"}, "CalRGB: Invalid Matrix array"},
      {{"[/CalRGB <</WhitePoint [1 1 1]>> /X]"}, "invalid CalRGB colorspace"},
      {{"[/CalRGB <</WhitePoint [1 1 1] /Gamma 2>>]"}, "CalRGB: Invalid Gamma"},
      {{"[/Lab <</WhitePoint [1 1 1] /Range [-128 127]>>]"}, "lab: Range error"},
      {{"[/Lab <</WhitePoint [1 1 1] /Range [-128 127 -128 127]>>]"}, "Lab 3 [0 100 -128 127 -128 127]"},
      {{"[/Lab <</WhitePoint [1 1 1]>>]"}, "Lab 3 [0 100 -100 100 -100 100]"},
      {{"[/ICCBased 2 0 R]", StreamBody("/N 3", "profile")}, "ICCBased 3 [0 1 0 1 0 1]"},
      {{"[/ICCBased 2 0 R]", StreamBody("/N 2", "profile")}, "ICCBased colorspace invalid N (not 1,3,4)"},
      {{"[/ICCBased 2 0 R]", StreamBody("/N 3.0", "profile")}, "ICCBased missing N from stream dict"},
      {{"[/ICCBased 2 0 R]", StreamBody("", "profile")}, "ICCBased missing N from stream dict"},
      {{"[/ICCBased 2 0 R]", StreamBody("/N 3/Range[0 1 0 1 0]", "p")}, "ICCBased Range wrong number of elements"},
      {{"[/ICCBased]"}, "invalid ICCBased colorspace"},
      {{"[/ICCBased <</N 3>>]"}, "ICCBased stream invalid"},
      {{"[/ICCBased 2 0 R]", StreamBody("/N 3/Alternate/DeviceCMYK", "p")}, "ICCBased 3 [0 1 0 1 0 1]"},
      {{"[/ICCBased 2 0 R]", StreamBody("/N 1/Metadata 5", "p")}, "ICCBased Metadata not a stream"},
      {{"[/Pattern /DeviceRGB]"}, "Pattern 3 []"},
      {{"[/Pattern /DeviceRGB /X]"}, "invalid Pattern CS array"},
      {{"[/Indexed /DeviceRGB 1 <FF000000FF00>]"}, "Indexed 1 [0 1]"},
      {{"[/Indexed /DeviceRGB 256 <FF>]"}, "indexed CS: Invalid hival"},
      {{"[/Indexed /DeviceRGB 1.7 <FF000000FF00>]"}, "Indexed 1 [0 1]"},
      {{"[/Indexed [/Indexed /DeviceRGB 1 <00>] 1 <00>]"}, "range check error"},
      {{"[/Indexed /Pattern 1 <00>]"}, "range check error"},
      {{"[/Indexed /DeviceRGB 1 5]"}, "indexed CS: Invalid table format"},
      {{"[/Separation /Spot /DeviceCMYK 2 0 R]", kType2Cyan}, "Separation 1 [0 1]"},
      {{"[/Separation (Spot) /DeviceCMYK 2 0 R]", kType2Cyan}, "separation CS: Invalid colorant name"},
      {{"[/Separation /Spot /DeviceCMYK 5]"}, "type error"},
      {{"[/DeviceN [/Cyan /Magenta] /DeviceCMYK 2 0 R]", kType2Cyan}, "DeviceN 2 [0 1 0 1]"},
      {{"[/DeviceN [/Cyan] /DeviceCMYK 2 0 R <<>> 5]", kType2Cyan}, "deviceN CS: Incorrect array length"},
      {{"[/DeviceN [/Cyan] /DeviceCMYK 2 0 R <</Subtype (x)>>]", kType2Cyan}, "type error"},
      {{"[/DeviceN [/Cyan] /DeviceCMYK 2 0 R <</Subtype /NChannel /Colorants <<>>>>]", kType2Cyan},
       "DeviceN 1 [0 1]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bodies[0]);
    Loaded l(c.bodies);
    std::string got;
    // The message is stored without the "error: " prefix that convert adds, so the errors in this
    // table are written bare.
    if (!l.cs) {
      got = l.cs.error().message();
    } else {
      // The decode array is printed as a whole, which checks its length as well as its values: an
      // Indexed space with hival 1 gives 0 1, and a Lab space without Range gives 0 100 and then
      // -100 100 twice.
      got = fmt::format("{} {} [{}]", (*l.cs)->String(), (*l.cs)->GetNumComponents(),
                        fmt::join((*l.cs)->DecodeArray(), " "));
    }
    EXPECT_EQ(got, c.want);
  }
}

// Runs values through both conversion steps at the edges of their ranges: just outside, NaN, too
// many values, and indexes past the table.
TEST(ColorspaceFamilies, ColoursToRGB) {
  struct Case {
    std::vector<std::string> bodies;
    std::vector<double> vals;
    const char* want;
  };
  // Every ordered comparison with NaN is false, so a check written as "below the minimum or above
  // the maximum" lets it through. The NaN rows hold the range checks to a form that refuses it.
  const double nan = NAN;
  // Out of range values do not fare alike: DeviceGray 1.5 and a one-component ICCBased 1.3 come
  // out as white, while DeviceRGB and a three-component ICCBased space refuse 1.5. Indexed drops
  // the fraction, so 1.9 selects entry 1. With hival 3 but only six table bytes, index 2 would
  // need bytes 6 to 8 and is refused. In the DeviceN row, 0.2 and 0.4 stay on the stack beneath
  // their mean, which gives 0.2 0.4 0.3.
  const Case kCases[] = {
      {{"/DeviceGray"}, {1.5}, "rgb 1.000000 1.000000 1.000000"},
      {{"/DeviceGray"}, {nan}, "error: range check"},
      {{"/DeviceGray"}, {0.5, 0.5}, "error: range check"},
      {{"/DeviceRGB"}, {1.5, 0, 0}, "error: range check"},
      {{"/DeviceRGB"}, {0.2, nan, 0}, "error: range check"},
      {{"/DeviceCMYK"}, {0, 0, 0, 0}, "rgb 1.000000 1.000000 1.000000"},
      {{"/DeviceCMYK"}, {0, 0, 0, 1}, "rgb 0.000000 0.000000 0.000000"},
      {{"/DeviceCMYK"}, {1, 0, 0, 0}, "rgb 0.000000 1.000000 1.000000"},
      {{"/DeviceCMYK"}, {0, 0, nan, 0}, "error: range check"},
      {{"[/CalGray <</WhitePoint [1 1 1]>>]"}, {1}, "rgb 1.000000 0.948292 0.908916"},
      {{"[/CalGray <</WhitePoint [1 1 1]>>]"}, {-0.1}, "error: range check"},
      {{"[/CalGray <</WhitePoint [1 1 1]>>]"}, {nan}, "error: range check"},
      {{"[/CalRGB <</WhitePoint [1 1 1]>>]"}, {0.5, 0.5, 1.2}, "error: range check"},
      {{"[/CalRGB <</WhitePoint [1 1 1] /Gamma [2 2 2]>>]"}, {0, 0, 0}, "rgb 0.000000 0.000000 0.000000"},
      {{"[/Lab <</WhitePoint [0.9505 1 1.089]>>]"}, {0, 0, 0}, "rgb 0.000000 0.000000 0.000000"},
      {{"[/Lab <</WhitePoint [0.9505 1 1.089]>>]"}, {100, 0, 0}, "rgb 1.000000 0.999969 1.000000"},
      {{"[/Lab <</WhitePoint [0.9505 1 1.089]>>]"}, {101, 0, 0}, "error: range check"},
      {{"[/Lab <</WhitePoint [0.9505 1 1.089]>>]"}, {50, -101, 0}, "error: range check"},
      {{"[/Lab <</WhitePoint [0.9505 1 1.089]>>]"}, {50, 0, nan}, "error: range check"},
      {{"[/ICCBased 2 0 R]", StreamBody("/N 3", "p")}, {0.2, 0.4, 0.6}, "rgb 0.200000 0.400000 0.600000"},
      {{"[/ICCBased 2 0 R]", StreamBody("/N 3", "p")}, {0.2, 0.4, 1.5}, "error: range check"},
      {{"[/ICCBased 2 0 R]", StreamBody("/N 1", "p")}, {1.3}, "rgb 1.000000 1.000000 1.000000"},
      {{"[/ICCBased 2 0 R]", StreamBody("/N 4", "p")}, {0, 0, 0, 1}, "rgb 0.000000 0.000000 0.000000"},
      {{"[/ICCBased 2 0 R]", StreamBody("/N 3/Alternate/DeviceCMYK", "p")}, {1, 0, 0, 0}, "rgb 0.000000 1.000000 1.000000"},
      {{"[/Indexed /DeviceRGB 1 <FF000000FF00>]"}, {1}, "rgb 0.000000 1.000000 0.000000"},
      {{"[/Indexed /DeviceRGB 1 <FF000000FF00>]"}, {1.9}, "rgb 0.000000 1.000000 0.000000"},
      {{"[/Indexed /DeviceRGB 1 <FF000000FF00>]"}, {2}, "error: outside range"},
      {{"[/Indexed /DeviceRGB 1 <FF000000FF00>]"}, {-1}, "error: outside range"},
      {{"[/Indexed /DeviceRGB 1 <FF000000FF00>]"}, {nan}, "error: outside range"},
      {{"[/Indexed /DeviceRGB 1 <FF000000FF00>]"}, {1e300}, "error: outside range"},
      {{"[/Indexed /DeviceRGB 3 <FF000000FF00>]"}, {2}, "error: outside range"},  // short table
      {{"[/Separation /Spot /DeviceCMYK 2 0 R]", kType2Cyan}, {0.5}, "rgb 0.500000 1.000000 1.000000"},
      {{"[/Separation /Spot /DeviceCMYK 2 0 R]", kType2Cyan}, {2}, "error: range check"},
      {{"[/Separation /Spot /DeviceCMYK 2 0 R]", kType2Cyan}, {nan}, "error: range check"},
      {{"[/Separation /Spot /DeviceGray 2 0 R]", StreamBody("/FunctionType 4/Domain[0 1]", "{ 0 exp }")},
       {0.5}, "rgb 1.000000 1.000000 1.000000"},
      {{"[/DeviceN [/Cyan /Magenta] /DeviceCMYK 2 0 R]", "<</FunctionType 2/Domain[0 1]/N 1>>"}, {0.1, 0.2, 0.3},
       "error: range check"},
      {{"[/DeviceN [/C /M] /DeviceRGB 2 0 R]", StreamBody("/FunctionType 4/Domain[0 1 0 1]", "{ 2 copy add 2 div }")},
       {0.2, 0.4}, "rgb 0.200000 0.400000 0.300000"},
      {{"[/DeviceN [/C /M] /DeviceRGB 2 0 R]", StreamBody("/FunctionType 4/Domain[0 1 0 1]", "{ 0 div }")},
       {0.2, 0.4}, "error: undefined result error"},
      // A Pattern space converts pattern colours only; its ColorFromFloats makes underlying ones.
      {{"[/Pattern /DeviceRGB]"}, {0.1, 0.2, 0.3}, "error: type check"},
      {{"/Pattern"}, {0.5}, "error: underlying CS not specified"},
  };
  for (const auto& c : kCases) {
    // The values belong in the trace because the same space appears in several rows, and its text
    // alone would not identify the failing one.
    SCOPED_TRACE(c.bodies[0] + fmt::format(" [{}]", fmt::join(c.vals, " ")));
    Loaded l(c.bodies);
    // The space is dereferenced below, so a failed load has to end the test here; the rows after
    // it then do not run.
    ASSERT_TRUE(l.cs) << l.cs.error().message();
    EXPECT_EQ(convert(**l.cs, c.vals), c.want);
  }
}

// Table bytes of an Indexed space are scaled to the decode range of each base component, not to 0
// to 1. The test converts the single entry and compares it with the same colour given directly to
// a Lab space.
TEST(ColorspaceFamilies, IndexedBytesMapOntoTheBaseRanges) {
  // L* runs 0 to 100: the byte FF is L* 100, not 1.
  Loaded l({"[/Indexed [/Lab <</WhitePoint [0.9505 1 1.089]>>] 0 <FF8000>]"});
  ASSERT_TRUE(l.cs);
  auto lab = NewPdfColorspaceLab();
  lab->WhitePoint = {0.9505, 1, 1.089};
  // With the default range of -100 to 100, byte 80 is 128 and gives -100 + 200 * 128 / 255, about
  // 0.392, and byte 00 gives -100. The 255.0 keeps the division in floating point; an integer
  // division would give exactly 0.
  EXPECT_EQ(convert(**l.cs, {0}), convert(*lab, {100, -100 + 200 * 128 / 255.0, -100}));
}

// Covers colours made from content stream operands, where a Pattern space takes a pattern name
// last and, if it has an underlying space, that space's components before it.
TEST(ColorspaceFamilies, OperandsAndPatternColours) {
  auto rgb = NewPdfColorspaceDeviceRGB();
  EXPECT_EQ(rgbText(rgb->ColorFromPdfObjects({core::MakeFloat(0.1), core::MakeFloat(0.2)})), "error: range check");
  EXPECT_EQ(rgbText(rgb->ColorFromPdfObjects({core::MakeFloat(0.1), core::MakeInteger(1), MakeName("x")})),
            "error: not a number");
  // A space converts only its own kind of colour: DeviceRGB refuses a DeviceGray colour instead of
  // converting it.
  EXPECT_EQ(rgbText(rgb->ColorToRGB(NewPdfColorDeviceGray(0.5))), "error: type check error");

  Loaded plain({"/Pattern"});
  ASSERT_TRUE(plain.cs);
  // Without an underlying space the name is the only operand, and the resulting colour carries no
  // underlying colour.
  auto p = (*plain.cs)->ColorFromPdfObjects({MakeName("P1")});
  ASSERT_TRUE(p);
  auto* pc = AsColor<PdfColorPattern>(*p);
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->PatternName->val, "P1");
  EXPECT_FALSE(pc->Color);
  auto same = (*plain.cs)->ColorToRGB(*p);
  ASSERT_TRUE(same);
  // There is nothing to convert in a plain pattern colour, so ColorToRGB hands back the same
  // colour object and a caller must be ready for a result that is not RGB.
  EXPECT_EQ(*same, *p);
  EXPECT_EQ((*plain.cs)->ColorFromPdfObjects({core::MakeFloat(0.5), MakeName("P1")}).error().message(),
            "underlying CS not defined");

  Loaded under({"[/Pattern /DeviceRGB]"});
  ASSERT_TRUE(under.cs);
  auto& cs = **under.cs;
  // The three numbers go to the underlying DeviceRGB and the name selects the pattern. Converting
  // the result yields the underlying colour, so here the pattern name does not reach the RGB
  // value.
  auto c = cs.ColorFromPdfObjects({core::MakeFloat(0.1), core::MakeFloat(0.2), core::MakeFloat(0.3), MakeName("P1")});
  EXPECT_EQ(rgbText(cs.ColorToRGB(*c)), "rgb 0.100000 0.200000 0.300000");
  // The numbers before the name must match the component count of the underlying space: one
  // instead of three is a range check. A last operand that is not a name is a type check, even
  // when the count is right.
  EXPECT_EQ(cs.ColorFromPdfObjects({core::MakeFloat(0.1), MakeName("P1")}).error().message(), "range check");
  EXPECT_EQ(cs.ColorFromPdfObjects({core::MakeFloat(0.1), core::MakeFloat(0.2), core::MakeFloat(0.3),
                                    core::MakeInteger(4)})
                .error()
                .message(),
            "type check");

  // Scaling to 8 bits truncates and does not round: 0.5 * 255 is 127.5 and becomes 127.
  EXPECT_EQ(NewPdfColorDeviceGray(0.5)->ToInteger(8), (std::vector<std::uint32_t>{127}));
  // Values are clamped before they become unsigned integers, 2 to 255 and -1 to 0, and NaN ends up
  // as 0.
  EXPECT_EQ(NewPdfColorDeviceRGB(2, -1, NAN)->ToInteger(8), (std::vector<std::uint32_t>{255, 0, 0}));
  // The comparison is exact, so the grey of pure white is fixed at the double just below 1.
  // Reordering the weighted sum can change that last bit and fail this line.
  EXPECT_EQ(NewPdfColorDeviceRGB(1, 1, 1)->ToGray()->Val(), 0.9999999999999999);

  // An ICCBased space of N 3 with a DeviceCMYK alternate asks for four operands.
  Loaded icc({"[/ICCBased 2 0 R]", StreamBody("/N 3/Alternate/DeviceCMYK", "p")});
  ASSERT_TRUE(icc.cs);
  // The same space reports 3 components in the loading table, so GetNumComponents does not give
  // the operand count when the alternate has a different one.
  EXPECT_EQ((*icc.cs)->ColorFromPdfObjects({core::MakeFloat(0), core::MakeFloat(0), core::MakeFloat(0)}).error().message(),
            "range check");

  // CIE spaces made without a white point refuse to convert.
  auto gray = NewPdfColorspaceCalGray();
  EXPECT_EQ(convert(*gray, {0.5}), "error: white point missing");
  EXPECT_EQ(convert(*NewPdfColorspaceLab(), {50, 0, 0}), "error: white point missing");
}

// An object read through a reference stays the container of the space: writing returns that very
// object and not a copy, which the equality of pointers checks.
TEST(ColorspaceFamilies, IndirectObjectBecomesTheContainer) {
  Doc d({"[/CalGray <</WhitePoint [1 1 1] /Gamma 2.2>>]"});
  auto cs = NewPdfColorspaceFromPdfObject(d.Obj(1));
  ASSERT_TRUE(cs);
  EXPECT_EQ((*cs)->ToPdfObject(), d.Obj(1));
  // An empty name is a successful answer meaning "no colour space named here", not an error. A
  // bare CalGray lacks its dictionary, and a device name in an array must stand alone.
  EXPECT_EQ(DetermineColorspaceNameFromPdfObject(MakeName("CalGray")).value(), "");
  EXPECT_EQ(DetermineColorspaceNameFromPdfObject(core::MakeArray({MakeName("DeviceGray"), core::MakeInteger(1)})).value(), "");
  // Only the first element is examined for a family with parameters, so getting a name back does
  // not mean that the array would load.
  EXPECT_EQ(DetermineColorspaceNameFromPdfObject(core::MakeArray({MakeName("Separation")})).value(), "Separation");
  EXPECT_EQ(DetermineColorspaceNameFromPdfObject(d.Obj(1)).value(), "CalGray");
}

// Load, write, load: the written space is the same family and converts the same colours.
TEST(ColorspaceFamilies, WriteAndReloadRoundTrip) {
  struct Case {
    std::vector<std::string> bodies;
    std::vector<double> vals;
  };
  // The rows include optional entries and a filtered profile stream, since these could be lost in
  // writing. The Pattern row reaches convert with a colour of the underlying space, which
  // ColoursToRGB shows a Pattern space to refuse, so its last check compares error texts.
  const Case kCases[] = {
      {{"/DeviceGray"}, {0.3}},
      {{"[/CalGray <</WhitePoint [0.9505 1 1.089] /BlackPoint [0 0 0] /Gamma 2.2>>]"}, {0.3}},
      {{"[/CalRGB <</WhitePoint [0.9505 1 1.089] /Gamma [1.8 1.8 1.8] /Matrix [0.4 0.2 0 0.3 0.7 0.1 0.2 0.1 0.9]>>]"},
       {0.2, 0.5, 0.7}},
      {{"[/Lab <</WhitePoint [0.9505 1 1.089] /Range [-50 50 -60 60]>>]"}, {40, 10, -20}},
      {{"[/ICCBased 2 0 R]", StreamBody("/N 4/Alternate/DeviceCMYK/Filter/ASCIIHexDecode", "0102>")}, {0.1, 0.2, 0.3, 0.4}},
      {{"[/Indexed /DeviceRGB 1 <FF000000FF00>]"}, {1}},
      {{"[/Separation /Spot /DeviceCMYK 2 0 R]", kType2Cyan}, {0.4}},
      {{"[/DeviceN [/A /B] /DeviceRGB 2 0 R <</Subtype /DeviceN>>]",
        StreamBody("/FunctionType 4/Domain[0 1 0 1]", "{ 2 copy mul }")},
       {0.5, 0.4}},
      {{"[/Pattern [/DeviceCMYK]]"}, {0, 0.5, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bodies[0]);
    Loaded l(c.bodies);
    ASSERT_TRUE(l.cs) << l.cs.error().message();
    auto written = (*l.cs)->ToPdfObject();
    auto again = NewPdfColorspaceFromPdfObject(written);
    ASSERT_TRUE(again) << again.error().message() << " " << written->WriteString();
    // The original is read again after it has been written, so these checks would also notice if
    // writing altered the loaded space.
    EXPECT_EQ((*again)->String(), (*l.cs)->String());
    EXPECT_EQ((*again)->DecodeArray(), (*l.cs)->DecodeArray());
    EXPECT_EQ(convert(**again, c.vals), convert(**l.cs, c.vals));
  }
}

TEST(ColorspaceFamilies, ProfilesDecodeOnlyWhenWritten) {
  // A profile whose data does not decode still loads, and is written back as stored.
  Loaded broken({"[/ICCBased 2 0 R]", StreamBody("/N 3/Filter/FlateDecode", "not zlib")});
  ASSERT_TRUE(broken.cs);
  // The space came from a numbered object, so what it writes is the indirect object; its inner
  // array holds the family name at 0 and the profile stream at 1.
  auto arr = core::As<core::PdfObjectArray>(core::As<core::PdfIndirectObject>((*broken.cs)->ToPdfObject())->Inner);
  ASSERT_TRUE(arr);
  auto s = core::As<core::PdfObjectStream>(arr->Get(1));
  ASSERT_TRUE(s);
  // The writer adds a Range of 0 1 for each component although the source had none. Filter stays
  // because the bytes are still the stored ones, and Length is the 8 bytes of "not zlib".
  // Comparing the text fixes the key order too.
  EXPECT_EQ(s->Dict->WriteString(), "<</N 3/Range [0 1 0 1 0 1]/Filter /FlateDecode/Length 8>>");
  EXPECT_EQ(common::ToString(s->Stream), "not zlib");

  Loaded good({"[/ICCBased 2 0 R]", StreamBody("/N 1/Filter/ASCIIHexDecode", "414243>")});
  ASSERT_TRUE(good.cs);
  // The cast is unchecked and relies on the body above naming the ICCBased family.
  auto& icc = static_cast<PdfColorspaceICCBased&>(**good.cs);
  auto written = core::As<core::PdfObjectArray>(core::As<core::PdfIndirectObject>(icc.ToPdfObject())->Inner);
  auto ws = core::As<core::PdfObjectStream>(written->Get(1));
  // A profile that decodes is written decoded: the hex digits 414243 become the three bytes ABC,
  // so Filter is gone and Length is 3. Keeping the filter beside decoded bytes would make the
  // stream unreadable.
  EXPECT_EQ(ws->Dict->WriteString(), "<</N 1/Range [0 1]/Length 3>>");
  EXPECT_EQ(common::ToString(ws->Stream), "ABC");
}

// Spaces that name themselves, through a base or an alternate, stop at the nesting bound.
TEST(ColorspaceFamilies, CyclesStopAtTheNestingBound) {
  // Each first body refers back to object 1, as the base, the alternate or the underlying space,
  // so loading would recurse without end if depth were not limited.
  const std::vector<std::string> kCycles[] = {
      {"[/Indexed 1 0 R 1 <00>]"},
      {"[/ICCBased 2 0 R]", StreamBody("/N 3/Alternate 1 0 R", "p")},
      {"[/Separation /S 1 0 R 2 0 R]", kType2Cyan},
      {"[/Pattern 1 0 R]"},
  };
  for (const auto& bodies : kCycles) {
    SCOPED_TRACE(bodies[0]);
    Loaded l(bodies);
    ASSERT_FALSE(l.cs);
    // The limit error has to come up through the nested loads unchanged. In the ICCBased case this
    // also shows that a failing alternate is not quietly dropped.
    EXPECT_EQ(l.cs.error().message(), "limit exceeded: colour space and function nesting");
  }
}

}  // namespace
}  // namespace doriziveze::model
