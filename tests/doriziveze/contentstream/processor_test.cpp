#include "doriziveze/contentstream/processor.h"

#include <gtest/gtest.h>

#include "fake_resources.h"

namespace doriziveze::contentstream {
namespace {

// A three-component space whose colours the test can read back.
class TestColor final : public model::PdfColor {
 public:
  explicit TestColor(std::vector<double> v) : vals(std::move(v)) {}
  std::vector<double> vals;
};
class TestSpace final : public model::PdfColorspace {
 public:
  int GetNumComponents() const override { return 3; }
  core::PdfObjectPtr ToPdfObject() override { return core::MakeName("Test"); }
  common::Result<std::shared_ptr<model::PdfColor>> ColorFromPdfObjects(
      const std::vector<core::PdfObjectPtr>& objs) const override {
    auto v = core::GetNumbersAsFloat(objs);
    if (!v) return v.error();
    return std::shared_ptr<model::PdfColor>(std::make_shared<TestColor>(*v));
  }
};

struct Seen {
  std::string op;
  transform::Matrix ctm;
  const model::PdfColorspace* fillSpace;
};

// Runs content, recording what a handler sees at every operation.
struct Run {
  std::vector<Seen> seen;
  Status status;
};
Run run(const std::string& content, const ContentResources* res = nullptr, const Limits& limits = Limits::Default(),
        std::int64_t* budget = nullptr, int failAt = -1) {
  ContentStreamParser p(content);
  auto parsed = p.Parse();
  EXPECT_TRUE(parsed.err.ok());
  Run r;
  ContentStreamProcessor proc(parsed.ops, limits, budget);
  proc.AddHandler(HandlerConditionEnumAllOperands, "",
                  [&r, failAt](const ContentStreamOperation& op, const GraphicsState& gs, const ContentResources*) {
                    r.seen.push_back({op.Operand, gs.CTM, gs.ColorspaceNonStroking.get()});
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

TEST(ContentStreamProcessor, SavesAndRestoresTheCTM) {
  auto r = run("Q q 1 0 0 1 5 5 cm Q 1 0 0 1 10 20 cm 2 0 0 2 0 0 cm");
  ASSERT_TRUE(r.status.ok());
  // The leading Q reaches no handler.
  ASSERT_EQ(ops(r), "q cm Q cm cm ");
  EXPECT_EQ(r.seen[0].ctm.String(), transform::IdentityMatrix().String());
  EXPECT_EQ(r.seen[1].ctm.tx(), 5);
  EXPECT_EQ(r.seen[2].ctm.String(), transform::IdentityMatrix().String());
  EXPECT_EQ(r.seen[4].ctm.String(), "[ 2.0000, 0.0000, 0.0000, 2.0000:10.0000,20.0000]");
  EXPECT_TRUE(run("").status.ok());
}

TEST(ContentStreamProcessor, OperandAndHandlerErrorsEndProcessing) {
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

TEST(ContentStreamProcessor, FailingColourOperatorsLeaveTheStateAndGoOn) {
  FakeResources res;
  auto space = std::make_shared<TestSpace>();
  res.colorspaces["CS1"] = space;
  // Unknown names, bad counts, range errors and spaces this build cannot colour are each
  // logged; the state stays and the next operations run.
  auto r = run("/CS9 cs 2 0 0 rg 1 0 0 0 rg /CS1 cs 0.5 g 1 0 0 1 3 4 cm", &res);
  ASSERT_TRUE(r.status.ok()) << r.status.error().message();
  ASSERT_EQ(ops(r), "cs rg rg cs g cm ");
  for (const auto& s : r.seen) EXPECT_EQ(s.fillSpace, model::NewPdfColorspaceDeviceGray().get());
  EXPECT_EQ(r.seen.back().ctm.tx(), 3);
}

TEST(ContentStreamProcessor, LimitsBoundSavedStatesAndOperations) {
  Limits l;
  l.maxGraphicsStateDepth = 2;
  // The third q is counted, not saved: its Q restores nothing, the next Q restores the second.
  auto r = run("q 1 0 0 1 1 0 cm q 1 0 0 1 1 0 cm q 1 0 0 1 1 0 cm Q Q Q Q", nullptr, l);
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(ops(r), "q cm q cm q cm Q Q Q ");
  EXPECT_EQ(r.seen[6].ctm.tx(), 3);
  EXPECT_EQ(r.seen[7].ctm.tx(), 1);
  EXPECT_EQ(r.seen[8].ctm.tx(), 0);

  std::int64_t budget = 3;
  auto b = run("q Q q Q", nullptr, Limits::Default(), &budget);
  ASSERT_FALSE(b.status.ok());
  EXPECT_TRUE(common::Is(b.status.error(), common::ErrLimitExceeded));
  EXPECT_EQ(ops(b), "q Q q ");
}

}  // namespace
}  // namespace doriziveze::contentstream
