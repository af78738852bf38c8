/*
 * Runs parsed content through the processor with one recording handler and checks the graphics
 * state that the handler was given at each operation. The run helper parses, registers the
 * handler, processes and returns the recorded steps with the final status; the other helpers turn
 * those steps into text to compare. The tests cover the transformation matrix under save and
 * restore, colour operators, errors that end processing, and the limits on saved states and
 * operations.
 */
#include "doriziveze/contentstream/processor.h"

#include <gtest/gtest.h>

#include "fake_resources.h"

namespace doriziveze::contentstream {
namespace {

// A copy of the state at one handler call, kept because the processor goes on changing its own
// state afterwards.
struct Seen {
  std::string op;
  transform::Matrix ctm;
  model::PdfColorspacePtr fillSpace, strokeSpace;
  model::PdfColorPtr fill, stroke;
};

// The steps are filled in even when status is an error, so a test can see how far processing came.
struct Run {
  std::vector<Seen> seen;
  Status status;
};

// Runs content, recording what a handler sees at every operation.
Run run(const std::string& content, const ContentResources* res = nullptr, const Limits& limits = Limits::Default(),
        std::int64_t* budget = nullptr, int failAt = -1) {
  ContentStreamParser p(content);
  auto parsed = p.Parse();
  EXPECT_TRUE(parsed.err.ok());
  Run r;
  ContentStreamProcessor proc(parsed.ops, limits, budget);
  proc.AddHandler(HandlerConditionEnumAllOperands, "",
                  [&r, failAt](const ContentStreamOperation& op, const GraphicsState& gs, const ContentResources*) {
                    // The state already includes the effect of the operation being reported: the
                    // entry for a cm holds the matrix after that cm.
                    r.seen.push_back({op.Operand, gs.CTM, gs.ColorspaceNonStroking, gs.ColorspaceStroking,
                                      gs.ColorNonStroking, gs.ColorStroking});
                    // failAt counts from 1 and is compared after the push, so the failing
                    // operation is recorded too; the default -1 never matches.
                    if (static_cast<int>(r.seen.size()) == failAt) return Status(common::Error("handler failed"));
                    return Status();
                  });
  r.status = proc.Process(res);
  return r;
}

std::string ops(const Run& r) {
  std::string s;
  for (const auto& x : r.seen) s += x.op + " ";
  return s;
}

// "Family(v1,v2,...)" of a colour in its space; "none" for no colour.
std::string colour(const model::PdfColorspacePtr& cs, const model::PdfColorPtr& c) {
  if (!c) return "none";
  // The name comes from the space and the numbers from the colour's own type, so a colour left
  // over from another space shows up as a mismatch.
  std::string s = cs ? cs->String() : "?";
  s += "(";
  if (auto g = model::AsColor<model::PdfColorDeviceGray>(c)) s += fmt::format("{:g}", g->Val());
  if (auto rgb = model::AsColor<model::PdfColorDeviceRGB>(c)) s += fmt::format("{:g},{:g},{:g}", rgb->R(), rgb->G(), rgb->B());
  if (auto k = model::AsColor<model::PdfColorDeviceCMYK>(c)) {
    s += fmt::format("{:g},{:g},{:g},{:g}", k->C(), k->M(), k->Y(), k->K());
  }
  if (auto cg = model::AsColor<model::PdfColorCalGray>(c)) s += fmt::format("cal {:g}", cg->Val());
  if (auto p = model::AsColor<model::PdfColorPattern>(c)) s += "pattern " + (p->PatternName ? p->PatternName->val : "");
  return s + ")";
}

TEST(ContentStreamProcessor, SavesAndRestoresTheCTM) {
  auto r = run("Q q 1 0 0 1 5 5 cm Q 1 0 0 1 10 20 cm 2 0 0 2 0 0 cm");
  ASSERT_TRUE(r.status.ok());
  // The leading Q reaches no handler.
  ASSERT_EQ(ops(r), "q cm Q cm cm ");
  EXPECT_EQ(r.seen[0].ctm.String(), transform::IdentityMatrix().String());
  EXPECT_EQ(r.seen[1].ctm.tx(), 5);
  EXPECT_EQ(r.seen[2].ctm.String(), transform::IdentityMatrix().String());
  // The new matrix applies before the existing one, so the scale by 2 leaves the offset at 10,20;
  // the opposite order would give 20,40.
  EXPECT_EQ(r.seen[4].ctm.String(), "[ 2.0000, 0.0000, 0.0000, 2.0000:10.0000,20.0000]");
  EXPECT_TRUE(run("").status.ok());
}

TEST(ContentStreamProcessor, OperandAndHandlerErrorsEndProcessing) {
  // The first row has five operands where cm needs six; the second has six, one of them a name.
  // Both errors come before the handler is called, so cm is missing from the steps.
  static const struct {
    const char* content;
    const char* err;
    const char* seen;
  } cases[] = {
      {"q 1 0 0 1 5 cm Q", "invalid number of parameters", "q "},
      {"q 1 0 0 1 /N 5 cm Q", "not a number", "q "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto r = run(c.content);
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().message(), c.err);
    EXPECT_EQ(ops(r), c.seen);
  }
  auto r = run("q Q q Q", nullptr, Limits::Default(), nullptr, 3);
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().message(), "handler failed");
  EXPECT_EQ(ops(r), "q Q q ");
}

TEST(ContentStreamProcessor, ColourOperators) {
  FakeResources res;
  // The x is a dummy operator: the parser drops operands that no operator follows, and the colour
  // space would be lost with them.
  auto load = [](const std::string& pdf) {
    ContentStreamParser p(pdf + " x");
    auto obj = p.Parse().ops.at(0).Params.at(0).ToObject();
    auto cs = model::NewPdfColorspaceFromPdfObject(obj);
    EXPECT_TRUE(cs.ok()) << cs.error().message();
    return *cs;
  };
  res.colorspaces["CalGray"] = load("[/CalGray << /WhitePoint [1 1 1] /Gamma 2 >>]");
  // The initial index 0 picks the first palette entry, 000000, so selecting this space gives
  // 0,0,0.
  res.colorspaces["Idx"] = load("[/Indexed /DeviceRGB 1 <000000ffffff>]");
  // The initial tint is 1, for which the function returns C1, hence the expected 0,0,0,1.
  res.colorspaces["Sep"] = load("[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0 0] /C1 [0 0 0 1] >>]");
  // What each content leaves as the fill (or stroke) colour at its last operation.
  static const struct {
    const char* content;
    const char* fill;
    bool stroke = false;
  } cases[] = {
      {"", "none"},
      {"0.5 g", "DeviceGray(0.5)"},
      {"/DeviceRGB cs 0.5 g", "DeviceGray(0.5)"},
      {"2 g", "DeviceGray(1)"},
      {"/DeviceRGB CS 1 0 0 SC", "DeviceRGB(1,0,0)", true},
      {"/DeviceCMYK cs", "DeviceCMYK(0,0,0,1)"},
      {"/CalGray cs", "CalGray(cal 0)"},
      {"/Idx cs", "Indexed(0,0,0)"},
      {"/Sep cs", "Separation(0,0,0,1)"},
      {"/Pattern cs", "none"},
      {"/Pattern cs /P0 scn", "Pattern(pattern P0)"},
      {"/Pattern CS /P0 SC", "Pattern(pattern P0)", true},
      // Failing colour operators are logged and leave the colour state as it was.
      {"0.5 g 2 0 0 rg", "DeviceGray(0.5)"},
      {"0.5 g 1 0 0 0 rg", "DeviceGray(0.5)"},
      {"0.5 g /Foo cs", "DeviceGray(0.5)"},
      {"/DeviceRGB CS 1 0 0 SC 1 0 SC", "DeviceRGB(1,0,0)", true},
  };
  // Out of range values are not treated alike: g brings 2 down to 1, whereas rg with a 2 fails and
  // the earlier gray stays. Selecting Pattern leaves no colour until a pattern is named.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // The added n changes no colour but gives the handler one more call, whose state is what the
    // content left behind.
    auto r = run(std::string(c.content) + " n", &res);
    ASSERT_TRUE(r.status.ok()) << r.status.error().message();
    const Seen& s = r.seen.back();
    std::string got = c.stroke ? colour(s.strokeSpace, s.stroke) : colour(s.fillSpace, s.fill);
    if (std::string(c.content).empty()) got = colour(s.fillSpace, nullptr);
    EXPECT_EQ(got, c.fill);
  }
  // Initial state: DeviceGray 0 on both sides.
  auto r = run("n");
  EXPECT_EQ(colour(r.seen[0].fillSpace, r.seen[0].fill), "DeviceGray(0)");
  EXPECT_EQ(colour(r.seen[0].strokeSpace, r.seen[0].stroke), "DeviceGray(0)");
}

TEST(ContentStreamProcessor, LimitsBoundSavedStatesAndOperations) {
  Limits l;
  l.maxGraphicsStateDepth = 2;
  // The third q is counted, not saved: its Q restores nothing, the next Q restores the second.
  auto r = run("q 1 0 0 1 1 0 cm q 1 0 0 1 1 0 cm q 1 0 0 1 1 0 cm Q Q Q Q", nullptr, l);
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(ops(r), "q cm q cm q cm Q Q Q ");
  // The three cm operators bring the offset to 1, 2 and 3. The first Q only cancels the uncounted
  // save and leaves 3, the second returns to the 1 saved by the second q, the third to 0. The
  // fourth has nothing to restore and reaches no handler.
  EXPECT_EQ(r.seen[6].ctm.tx(), 3);
  EXPECT_EQ(r.seen[7].ctm.tx(), 1);
  EXPECT_EQ(r.seen[8].ctm.tx(), 0);

  // Four operations against a budget of 3: the fourth is refused before its handler call, and the
  // three before it have been seen.
  std::int64_t budget = 3;
  auto b = run("q Q q Q", nullptr, Limits::Default(), &budget);
  ASSERT_FALSE(b.status.ok());
  EXPECT_TRUE(common::Is(b.status.error(), common::ErrLimitExceeded));
  EXPECT_EQ(ops(b), "q Q q ");
}

}  // namespace
}  // namespace doriziveze::contentstream
