// The content-stream processor: runs the operations of one content string with the graphics
// state text extraction needs (colour spaces, colours, CTM), saving and restoring it with q/Q,
// applying cm and the colour operators itself, then calling the registered handlers.
// A colour operator whose own handling fails is logged and leaves the state as before it (one
// bad resource does not end a page); cm errors, handler errors and limit errors end Process.
// Thread safety: a processor serves the one caller that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/contentstream/parser.h"
#include "doriziveze/contentstream/resources.h"
#include "doriziveze/internal/transform/matrix.h"
#include "doriziveze/model/colorspace.h"

namespace doriziveze::contentstream {

struct GraphicsState {
  std::shared_ptr<model::PdfColorspace> ColorspaceStroking;
  std::shared_ptr<model::PdfColorspace> ColorspaceNonStroking;
  model::PdfColorPtr ColorStroking;     // absent after selecting a Pattern space
  model::PdfColorPtr ColorNonStroking;
  transform::Matrix CTM;
};

enum HandlerConditionEnum : int { HandlerConditionEnumOperand = 0, HandlerConditionEnumAllOperands = 1 };

// Called with the operation, the state after the processor's own handling, and the resources.
using HandlerFunc =
    std::function<Status(const ContentStreamOperation&, const GraphicsState&, const ContentResources*)>;

class ContentStreamProcessor {
 public:
  // ops must outlive the processor. `operationBudget`, when given, is the count of operations
  // the page may still run over all its content strings; Process fails with the limit error
  // once it is spent.
  explicit ContentStreamProcessor(const ContentStreamOperations& ops, const Limits& limits = Limits::Default(),
                                  std::int64_t* operationBudget = nullptr);
  // A processor that runs the content as `parser` parses it, batch by batch, so that only one
  // batch of operations is held at a time; the parser is bounded by the same budget. A parse
  // error ends Process after the operations before it have run. parser must outlive the
  // processor.
  explicit ContentStreamProcessor(ContentStreamParser& parser, const Limits& limits = Limits::Default(),
                                  std::int64_t* operationBudget = nullptr);

  void AddHandler(HandlerConditionEnum condition, std::string operand, HandlerFunc handler);
  [[nodiscard]] Status Process(const ContentResources* resources);

 private:
  struct handlerEntry {
    HandlerConditionEnum Condition;
    std::string Operand;
    HandlerFunc Handler;
  };

  [[nodiscard]] Status handleColorOperator(const ContentStreamOperation& op, const ContentResources* resources);
  [[nodiscard]] Status handleCommand_cm(const ContentStreamOperation& op);
  [[nodiscard]] Status handleCommand_CS(const ContentStreamOperation& op, const ContentResources* resources,
                                        bool stroking);
  [[nodiscard]] Status handleCommand_SC(const ContentStreamOperation& op, bool stroking);
  [[nodiscard]] Status handleDeviceColor(const ContentStreamOperation& op, std::size_t n,
                                         std::shared_ptr<model::PdfColorspace> space, bool stroking);

  [[nodiscard]] Status run(const ContentStreamOperations& ops, const ContentResources* resources);

  const ContentStreamOperations* operations_ = nullptr;
  ContentStreamParser* parser_ = nullptr;
  const Limits& limits_;
  std::int64_t* budget_;
  std::vector<GraphicsState> graphicsStack_;
  int unsavedDepth_ = 0;  // q beyond the depth limit, not saved
  GraphicsState graphicsState_;
  std::vector<handlerEntry> handlers_;
};

// The space a name selects: device names and Pattern built in, then the resources, then the
// default CIE spaces; else "unsupported colorspace: NAME".
[[nodiscard]] Result<std::shared_ptr<model::PdfColorspace>> getColorspace(std::string_view name,
                                                                          const ContentResources* resources);
// The colour a space starts with (absent for a Pattern space).
[[nodiscard]] Result<model::PdfColorPtr> getInitialColor(const std::shared_ptr<model::PdfColorspace>& cs);
// Whether a space is a Pattern space, which takes any number of colour operands.
bool isPatternCS(const model::PdfColorspace* cs);

}  // namespace doriziveze::contentstream
