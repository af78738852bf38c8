// Reads the text of a calculator program: one brace-enclosed procedure of numbers, booleans,
// nested procedures and operator names. Operator names become operator codes here; a name
// that is none of the operators still fails only when a run reaches it.
// Thread safety: a parser serves one text and one caller.
#pragma once

#include <memory>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/common/limits.h"
#include "doriziveze/core/buffered_reader.h"
#include "doriziveze/ps/ps.h"

namespace doriziveze::ps {

class PSParser {
 public:
  PSParser(common::Bytes content, int maxNesting);

  // The outermost procedure; text after its closing brace is not read, and a missing closing
  // brace at the end of the text is accepted. Braces nested deeper than the limit fail with
  // common::ErrLimitExceeded.
  [[nodiscard]] Result<std::shared_ptr<PSProgram>> Parse();

 private:
  [[nodiscard]] Result<std::size_t> skipSpaces();
  [[nodiscard]] Result<std::shared_ptr<PSProgram>> parseFunction();
  [[nodiscard]] Result<PSObject> parseNumber();
  [[nodiscard]] Result<PSObject> parseOperand();

  common::MemoryReadSeeker source_;
  core::BufferedReader reader_;
  int maxNesting_;
};

std::unique_ptr<PSParser> NewPSParser(common::Bytes content,
                                      const common::Limits& limits = common::Limits::Default());

}  // namespace doriziveze::ps
