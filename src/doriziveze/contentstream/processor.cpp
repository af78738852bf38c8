#include "doriziveze/contentstream/processor.h"

#include <fmt/format.h>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"

namespace doriziveze::contentstream {

using common::Log;
using core::As;
using core::PdfObjectPtr;

namespace {


// Operand lists of the initial device colours, made once.
const std::vector<PdfObjectPtr>& initialOperands(int components) {
  static const std::vector<PdfObjectPtr> gray{core::MakeFloat(0)};
  static const std::vector<PdfObjectPtr> rgb{core::MakeFloat(0), core::MakeFloat(0), core::MakeFloat(0)};
  static const std::vector<PdfObjectPtr> cmyk{core::MakeFloat(0), core::MakeFloat(0), core::MakeFloat(0),
                                              core::MakeFloat(1)};
  return components == 1 ? gray : components == 3 ? rgb : cmyk;
}

// The colour operators the processor handles itself.
bool isColorOperator(const std::string& op) {
  switch (op.size()) {
    case 1: return op[0] == 'G' || op[0] == 'g' || op[0] == 'K' || op[0] == 'k';
    case 2: return op == "CS" || op == "cs" || op == "SC" || op == "sc" || op == "RG" || op == "rg";
    case 3: return op == "SCN" || op == "scn";
    default: return false;
  }
}

}  // namespace

Result<std::shared_ptr<model::PdfColorspace>> getColorspace(const std::string& name,
                                                            const ContentResources* resources) {
  if (name == "DeviceRGB") return std::shared_ptr<model::PdfColorspace>(model::NewPdfColorspaceDeviceRGB());
  if (name == "DeviceCMYK") return std::shared_ptr<model::PdfColorspace>(model::NewPdfColorspaceDeviceCMYK());
  if (name == "DeviceGray") return std::shared_ptr<model::PdfColorspace>(model::NewPdfColorspaceDeviceGray());
  if (name == "Pattern") return model::NewPdfColorspaceFromPdfObject(core::MakeName(name));
  if (resources) {
    if (auto cs = resources->GetColorspaceByName(name)) return cs;
  }
  if (name == "CalRGB" || name == "CalGray" || name == "Lab") {
    return model::NewPdfColorspaceFromPdfObject(core::MakeName(name));
  }
  Log.Debug("Unknown colorspace requested: {}", name);
  return Error(fmt::format("unsupported colorspace: {}", name));
}

Result<std::shared_ptr<model::PdfColor>> getInitialColor(const std::shared_ptr<model::PdfColorspace>& cs) {
  if (!cs) return Error("unsupported colorspace");
  // Device spaces start at black; other families answer through the colour layer's kinds.
  if (dynamic_cast<const model::PdfColorspaceDeviceGray*>(cs.get()) ||
      dynamic_cast<const model::PdfColorspaceDeviceRGB*>(cs.get()) ||
      dynamic_cast<const model::PdfColorspaceDeviceCMYK*>(cs.get())) {
    return cs->ColorFromPdfObjects(initialOperands(cs->GetNumComponents()));
  }
  return Error("unsupported colorspace");
}

ContentStreamProcessor::ContentStreamProcessor(const ContentStreamOperations& ops, const Limits& limits,
                                               std::int64_t* operationBudget)
    : operations_(ops), limits_(limits), budget_(operationBudget) {}

void ContentStreamProcessor::AddHandler(HandlerConditionEnum condition, std::string operand, HandlerFunc handler) {
  handlers_.push_back({condition, std::move(operand), std::move(handler)});
}

Status ContentStreamProcessor::Process(const ContentResources* resources) {
  auto gray = std::shared_ptr<model::PdfColorspace>(model::NewPdfColorspaceDeviceGray());
  graphicsState_ = GraphicsState{gray, gray, nullptr, nullptr, transform::IdentityMatrix()};
  if (auto c = getInitialColor(gray)) {
    graphicsState_.ColorStroking = *c;
    if (auto c2 = getInitialColor(gray)) graphicsState_.ColorNonStroking = *c2;
  }
  for (const auto& op : operations_) {
    if (budget_ && --*budget_ < 0) return common::LimitError("content operations per page");
    const std::string& name = op.Operand;
    if (name == "q") {
      if (graphicsStack_.size() >= static_cast<std::size_t>(limits_.maxGraphicsStateDepth)) {
        ++unsavedDepth_;
      } else {
        graphicsStack_.push_back(graphicsState_);
      }
    } else if (name == "Q") {
      if (unsavedDepth_ > 0) {
        --unsavedDepth_;
      } else if (graphicsStack_.empty()) {
        Log.Debug("Q with an empty graphics stack: skipped");
        continue;
      } else {
        graphicsState_ = std::move(graphicsStack_.back());
        graphicsStack_.pop_back();
      }
    } else if (name == "cm") {
      if (auto st = handleCommand_cm(op); !st) return st;
    } else if (isColorOperator(name)) {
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
  auto f = core::GetNumbersAsFloat(op.Params);
  if (!f) return f.error();
  const auto& v = *f;
  graphicsState_.CTM.Concat(transform::NewMatrix(v[0], v[1], v[2], v[3], v[4], v[5]));
  return {};
}

Status ContentStreamProcessor::handleCommand_CS(const ContentStreamOperation& op, const ContentResources* resources,
                                                bool stroking) {
  if (op.Params.empty()) return Error("too few parameters");
  if (op.Params.size() > 1) return Error("too many parameters");
  auto name = As<core::PdfObjectName>(op.Params[0]);
  if (!name) return core::ErrTypeError;
  auto cs = getColorspace(name->val, resources);
  if (!cs) return cs.error();
  (stroking ? graphicsState_.ColorspaceStroking : graphicsState_.ColorspaceNonStroking) = *cs;
  auto color = getInitialColor(*cs);
  if (!color) return color.error();
  (stroking ? graphicsState_.ColorStroking : graphicsState_.ColorNonStroking) = *color;
  return {};
}

Status ContentStreamProcessor::handleCommand_SC(const ContentStreamOperation& op, bool stroking) {
  const auto& cs = stroking ? graphicsState_.ColorspaceStroking : graphicsState_.ColorspaceNonStroking;
  if (!cs) return Error("unsupported colorspace");
  if (op.Params.size() != static_cast<std::size_t>(cs->GetNumComponents())) {
    return Error("invalid number of parameters");
  }
  auto color = cs->ColorFromPdfObjects(op.Params);
  if (!color) return color.error();
  (stroking ? graphicsState_.ColorStroking : graphicsState_.ColorNonStroking) = *color;
  return {};
}

Status ContentStreamProcessor::handleDeviceColor(const ContentStreamOperation& op, std::size_t n,
                                                 std::shared_ptr<model::PdfColorspace> space, bool stroking) {
  if (op.Params.size() != n) return Error("invalid number of parameters");
  auto color = space->ColorFromPdfObjects(op.Params);
  if (!color) return color.error();
  (stroking ? graphicsState_.ColorspaceStroking : graphicsState_.ColorspaceNonStroking) = std::move(space);
  (stroking ? graphicsState_.ColorStroking : graphicsState_.ColorNonStroking) = *color;
  return {};
}

}  // namespace doriziveze::contentstream
