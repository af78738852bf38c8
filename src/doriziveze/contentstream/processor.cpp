/*
 * Runs content operations in order while keeping the graphics state: the matrix, the colours and
 * the stack behind q and Q. Operations come from a finished list or, batch by batch, from a
 * parser, and both go through run. For an operation run first updates the state and then calls the
 * matching handlers, which therefore see its effect. A failing colour operator is logged and
 * undone, while an error from cm, a handler or the budget ends the run. The budget is a counter
 * shared with the parser, which reads it while run spends it.
 */
#include "doriziveze/contentstream/processor.h"

#include <fmt/format.h>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"

namespace doriziveze::contentstream {

using common::Log;
using core::As;

namespace {

// The colour operators the processor handles itself.
bool isColorOperator(const std::string& op) {
  // The length rules out most names before any comparison. This set must match
  // handleColorOperator, whose last branch treats whatever is left as K or k.
  switch (op.size()) {
    case 1: return op[0] == 'G' || op[0] == 'g' || op[0] == 'K' || op[0] == 'k';
    case 2: return op == "CS" || op == "cs" || op == "SC" || op == "sc" || op == "RG" || op == "rg";
    case 3: return op == "SCN" || op == "scn";
    default: return false;
  }
}

}  // namespace

// A null pointer gives false, as dynamic_cast of null is null.
bool isPatternCS(const model::PdfColorspace* cs) {
  return dynamic_cast<const model::PdfColorspaceSpecialPattern*>(cs) != nullptr;
}

Result<std::shared_ptr<model::PdfColorspace>> getColorspace(std::string_view name,
                                                            const ContentResources* resources) {
  using Ptr = std::shared_ptr<model::PdfColorspace>;
  // These four names are settled before the resources are asked, so a resource of the same name
  // has no effect on them.
  if (name == "DeviceRGB") return Ptr(model::NewPdfColorspaceDeviceRGB());
  if (name == "DeviceCMYK") return Ptr(model::NewPdfColorspaceDeviceCMYK());
  if (name == "DeviceGray") return Ptr(model::NewPdfColorspaceDeviceGray());
  if (name == "Pattern") return Ptr(model::NewPdfColorspaceSpecialPattern());
  if (resources) {
    if (auto cs = resources->GetColorspaceByName(name)) return cs;
  }
  // Reached when the resources have no such entry, so a resource named "CalRGB", "CalGray" or
  // "Lab" wins over these defaults.
  if (name == "CalRGB") return Ptr(model::NewPdfColorspaceCalRGB());
  if (name == "CalGray") return Ptr(model::NewPdfColorspaceCalGray());
  if (name == "Lab") return Ptr(model::NewPdfColorspaceLab());
  Log.Debug("Unknown colorspace requested: {}", name);
  return Error(fmt::format("unsupported colorspace: {}", name));
}

// Wrapping spaces are replaced by the space beneath them until one with a known starting colour is
// reached; an Indexed space over DeviceRGB gives RGB 0, 0, 0. A null space, or more than 64 steps,
// ends in the error.
Result<model::PdfColorPtr> getInitialColor(const std::shared_ptr<model::PdfColorspace>& space) {
  using namespace model;
  // Base and alternate spaces are followed in a loop; loaded spaces are trees of bounded depth.
  const PdfColorspace* cs = space.get();
  for (int depth = 0; depth < 64; ++depth) {
    if (!cs) break;
    if (dynamic_cast<const PdfColorspaceDeviceGray*>(cs)) return PdfColorPtr(NewPdfColorDeviceGray(0));
    if (dynamic_cast<const PdfColorspaceCalGray*>(cs)) return PdfColorPtr(NewPdfColorCalGray(0));
    if (dynamic_cast<const PdfColorspaceDeviceRGB*>(cs)) return PdfColorPtr(NewPdfColorDeviceRGB(0, 0, 0));
    if (dynamic_cast<const PdfColorspaceCalRGB*>(cs)) return PdfColorPtr(NewPdfColorCalRGB(0, 0, 0));
    // Black in CMYK is full black ink, hence the 1, where gray and RGB use zeros.
    if (dynamic_cast<const PdfColorspaceDeviceCMYK*>(cs)) return PdfColorPtr(NewPdfColorDeviceCMYK(0, 0, 0, 1));
    if (auto lab = dynamic_cast<const PdfColorspaceLab*>(cs)) {
      // Range starts with the lower bound of a and has that of b at index 2. A bound above zero
      // replaces the zero: a range starting 10, 100, -20 gives a = 10 and b = 0.
      double a = lab->Range.size() > 0 && lab->Range[0] > 0 ? lab->Range[0] : 0;
      double b = lab->Range.size() > 2 && lab->Range[2] > 0 ? lab->Range[2] : 0;
      return PdfColorPtr(NewPdfColorLab(0, a, b));
    }
    if (auto icc = dynamic_cast<const PdfColorspaceICCBased*>(cs)) {
      if (icc->Alternate) {
        cs = icc->Alternate.get();
        continue;
      }
      // With no alternate space the component count picks the device colour; a count other than 1,
      // 3 or 4 is an error.
      if (icc->N == 1) return PdfColorPtr(NewPdfColorDeviceGray(0));
      if (icc->N == 3) return PdfColorPtr(NewPdfColorDeviceRGB(0, 0, 0));
      if (icc->N == 4) return PdfColorPtr(NewPdfColorDeviceCMYK(0, 0, 0, 1));
      return Error("alternate space not defined for ICC");
    }
    if (auto idx = dynamic_cast<const PdfColorspaceSpecialIndexed*>(cs)) {
      if (!idx->Base) return Error("indexed base not specified");
      cs = idx->Base.get();
      continue;
    }
    if (auto sep = dynamic_cast<const PdfColorspaceSpecialSeparation*>(cs)) {
      if (!sep->AlternateSpace) return Error("alternate space not specified");
      cs = sep->AlternateSpace.get();
      continue;
    }
    if (auto dn = dynamic_cast<const PdfColorspaceDeviceN*>(cs)) {
      if (!dn->AlternateSpace) return Error("alternate space not specified");
      cs = dn->AlternateSpace.get();
      continue;
    }
    // Success with a null colour: a pattern space has no colour until SCN or scn names a pattern.
    if (isPatternCS(cs)) return PdfColorPtr();
    break;
  }
  return Error("unsupported colorspace");
}

// Keeps a pointer to ops, so the list must outlive the processor.
ContentStreamProcessor::ContentStreamProcessor(const ContentStreamOperations& ops, const Limits& limits,
                                               std::int64_t* operationBudget)
    : operations_(&ops), limits_(limits), budget_(operationBudget) {}

ContentStreamProcessor::ContentStreamProcessor(ContentStreamParser& parser, const Limits& limits,
                                               std::int64_t* operationBudget)
    : parser_(&parser), limits_(limits), budget_(operationBudget) {
  // The parser gets the same counter that run decrements, so its limit shrinks as operations are
  // run. Without a counter it keeps its own setting.
  if (budget_) parser_->SetOperationBudget(budget_);
}

// Handlers are called in the order they were added.
void ContentStreamProcessor::AddHandler(HandlerConditionEnum condition, std::string operand, HandlerFunc handler) {
  handlers_.push_back({condition, std::move(operand), std::move(handler)});
}

Status ContentStreamProcessor::Process(const ContentResources* resources) {
  auto gray = std::shared_ptr<model::PdfColorspace>(model::NewPdfColorspaceDeviceGray());
  // Both colour spaces start as the same DeviceGray object; the colours are set just below to gray
  // 0, which is black.
  graphicsState_ = GraphicsState{gray, gray, nullptr, nullptr, transform::IdentityMatrix()};
  graphicsState_.ColorStroking = model::NewPdfColorDeviceGray(0);
  graphicsState_.ColorNonStroking = model::NewPdfColorDeviceGray(0);
  if (operations_) return run(*operations_, resources);
  // Batches small enough to stay in cache, large enough that refilling costs nothing.
  constexpr std::size_t kBatch = 4096;
  // Reused for each batch. ParseBatch empties it, so a handler must not keep a reference to an
  // operation after it returns.
  ContentStreamOperations batch;
  for (;;) {
    auto b = parser_->ParseBatch(batch, kBatch);
    // Runs before the parse error is looked at, so operations read ahead of a syntax error still
    // take effect.
    if (auto st = run(batch, resources); !st) return st;
    // A Status tests true when it holds no error. This comes before the done test because done is
    // also set on an error, which would otherwise be lost.
    if (!b.err) return b.err;
    if (b.done) return {};
  }
}

Status ContentStreamProcessor::run(const ContentStreamOperations& ops, const ContentResources* resources) {
  for (const auto& op : ops) {
    // Paid before the operation runs: with 1 left, the next operation takes it to 0 and runs, and
    // the one after makes it -1 and stops.
    if (budget_ && --*budget_ < 0) return common::LimitError("content operations per page");
    const std::string& name = op.Operand;
    if (name == "q") {
      if (graphicsStack_.size() >= static_cast<std::size_t>(limits_.maxGraphicsStateDepth)) {
        // Past the depth limit a q is counted but not saved, so that its Q pops nothing. With a
        // limit of 2, "q q q Q Q Q" saves twice, the first Q lowers the count to 0, and the other
        // two restore the saved states in the right order.
        ++unsavedDepth_;
      } else {
        graphicsStack_.push_back(graphicsState_);
      }
    } else if (name == "Q") {
      if (unsavedDepth_ > 0) {
        --unsavedDepth_;
      } else if (graphicsStack_.empty()) {
        Log.Debug("Q with an empty graphics stack: skipped");
        // Skips the handlers as well, so they are not told of a Q that restored nothing.
        continue;
      } else {
        graphicsState_ = std::move(graphicsStack_.back());
        graphicsStack_.pop_back();
      }
    } else if (name == "cm") {
      if (auto st = handleCommand_cm(op); !st) return st;
    } else if (isColorOperator(name)) {
      // A failure does not stop the run: the handlers below are still called, with the state from
      // before the operator.
      if (auto st = handleColorOperator(op, resources); !st) {
        Log.Debug("ERROR: colour operator {} skipped: {}", name, st.error().message());
      }
    }
    for (const auto& h : handlers_) {
      if (h.Condition == HandlerConditionEnumAllOperands ||
          (h.Condition == HandlerConditionEnumOperand && h.Operand == name)) {
        if (auto st = h.Handler(op, graphicsState_, resources); !st) return st;
      }
    }
  }
  return {};
}

Status ContentStreamProcessor::handleColorOperator(const ContentStreamOperation& op,
                                                   const ContentResources* resources) {
  // A failed operator leaves the whole colour state as it was.
  GraphicsState saved = graphicsState_;
  Status st;
  const std::string& n = op.Operand;
  if (n == "CS" || n == "cs") {
    // The capital form of an operator sets the stroking side and the small form the other; this
    // holds for the branches below too.
    st = handleCommand_CS(op, resources, n == "CS");
  } else if (n == "SC" || n == "SCN" || n == "sc" || n == "scn") {
    st = handleCommand_SC(op, n[0] == 'S');
  } else if (n == "G" || n == "g") {
    st = handleDeviceColor(op, 1, model::NewPdfColorspaceDeviceGray(), n == "G");
  } else if (n == "RG" || n == "rg") {
    st = handleDeviceColor(op, 3, model::NewPdfColorspaceDeviceRGB(), n == "RG");
  } else {
    st = handleDeviceColor(op, 4, model::NewPdfColorspaceDeviceCMYK(), n == "K");
  }
  if (!st) graphicsState_ = std::move(saved);
  return st;
}

Status ContentStreamProcessor::handleCommand_cm(const ContentStreamOperation& op) {
  if (op.Params.size() != 6) {
    Log.Debug("ERROR: Invalid number of parameters for cm: {}", op.Params.size());
    return Error("invalid number of parameters");
  }
  double v[6];
  // The numbers are converted before the matrix is touched, so a failure leaves CTM unchanged.
  if (auto st = op.Params.Floats(v); !st) return st;
  graphicsState_.CTM.Concat(transform::NewMatrix(v[0], v[1], v[2], v[3], v[4], v[5]));
  return {};
}

// Takes exactly one operand, a name. Selecting a space also resets the colour on that side to the
// space's starting colour.
Status ContentStreamProcessor::handleCommand_CS(const ContentStreamOperation& op, const ContentResources* resources,
                                                bool stroking) {
  if (op.Params.empty()) return Error("too few parameters");
  if (op.Params.size() > 1) return Error("too many parameters");
  auto [name, ok] = op.Params[0].Name();
  if (!ok) return core::ErrTypeError;
  auto cs = getColorspace(name, resources);
  if (!cs) return cs.error();
  (stroking ? graphicsState_.ColorspaceStroking : graphicsState_.ColorspaceNonStroking) = *cs;
  // May fail after the space has been stored, for instance for an ICC space with 2 components and
  // no alternate; handleColorOperator then puts the old state back.
  auto color = getInitialColor(*cs);
  if (!color) return color.error();
  (stroking ? graphicsState_.ColorStroking : graphicsState_.ColorNonStroking) = *color;
  return {};
}

Status ContentStreamProcessor::handleCommand_SC(const ContentStreamOperation& op, bool stroking) {
  const auto& cs = stroking ? graphicsState_.ColorspaceStroking : graphicsState_.ColorspaceNonStroking;
  if (!cs) return Error("unsupported colorspace");
  // Pattern spaces are left out of the count check because their operands vary: a pattern name,
  // with colour components before it for an uncoloured pattern.
  if (!isPatternCS(cs.get()) && op.Params.size() != static_cast<std::size_t>(cs->GetNumComponents())) {
    return Error("invalid number of parameters");
  }
  auto color = cs->ColorFromPdfObjects(op.Params.ToObjects());
  if (!color) return color.error();
  (stroking ? graphicsState_.ColorStroking : graphicsState_.ColorNonStroking) = *color;
  return {};
}

// Sets space and colour together, so that one operator does the work of CS and SC. n is the
// operand count of the device space: 1, 3 or 4.
Status ContentStreamProcessor::handleDeviceColor(const ContentStreamOperation& op, std::size_t n,
                                                 std::shared_ptr<model::PdfColorspace> space, bool stroking) {
  if (op.Params.size() != n) return Error("invalid number of parameters");
  // The colour is made first; the state changes once that has succeeded, and space is moved from
  // after its last use.
  auto color = space->ColorFromPdfObjects(op.Params.ToObjects());
  if (!color) return color.error();
  (stroking ? graphicsState_.ColorspaceStroking : graphicsState_.ColorspaceNonStroking) = std::move(space);
  (stroking ? graphicsState_.ColorStroking : graphicsState_.ColorNonStroking) = *color;
  return {};
}

}  // namespace doriziveze::contentstream
