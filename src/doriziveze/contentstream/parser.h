// The content-stream parser: turns the decoded bytes of a page's or a form's content into
// operations, each an operator with the operands before it, as the object layer's kinds held in
// the operations' own store (operands.h). After BI it reads the inline image (inline_image.h)
// and keeps it as the last operand.
// End of data is never an error: what was complete is returned. Syntax errors are returned
// together with the operations read before them.
// Thread safety: a parser serves one caller; the operator set is read-only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/contentstream/operands.h"
#include "doriziveze/core/pdf_object.h"

namespace doriziveze::contentstream {

using common::Bytes;
using common::Error;
using common::ErrorId;
using common::Limits;
using common::Result;
using common::Status;
using core::PdfObjectPtr;

inline constexpr ErrorId ErrInvalidOperand{"invalid operand"};

// Whether text is one of the 73 operators of PDF content streams.
bool isValidOperand(std::string_view text);

class ContentStreamInlineImage;

class ContentStreamParser {
 public:
  // Parses a copy of content with one "\n" appended (so a last token is always followed by a
  // byte). Nesting of arrays and dictionaries is bounded by limits.maxNestingDepth.
  explicit ContentStreamParser(std::string_view content, const Limits& limits = Limits::Default());
  // Parses the pieces in place, read as if joined with one space and followed by "\n" (a page's
  // content streams): nothing is copied, so the pieces must outlive the parser.
  explicit ContentStreamParser(std::vector<std::string_view> pieces, const Limits& limits = Limits::Default());

  // Bounds parsing by the operations a page may still run: once the operations parsed in one
  // call, together with the operand records still waiting for their operator (nested ones
  // included), exceed *budget, parsing stops with the limit error. The parser only reads the
  // budget; whoever runs the operations spends it. Absent: limits.maxContentOperationsPerPage.
  // The operand records of one operation are bounded by limits.maxContentOperandsPerOperation.
  void SetOperationBudget(const std::int64_t* budget) { budget_ = budget; }

  // The operations; on a syntax error, those before it together with the error.
  struct Parsed {
    ContentStreamOperations ops;
    Status err;
  };
  Parsed Parse();

  // Parses up to maxOps further operations into ops (emptied first; capacity is kept, so one
  // batch after another reuses it). done: the content ended or err is set; err: as Parse.
  struct Batch {
    bool done = false;
    Status err;
  };
  Batch ParseBatch(ContentStreamOperations& ops, std::size_t maxOps);

  // Reads an inline image; the parser stands just after the BI operator.
  [[nodiscard]] Result<std::shared_ptr<ContentStreamInlineImage>> ParseInlineImage();

  // The next object, made an object of the object layer; isop is set for an operator (its text
  // then is a literal string).
  struct Object {
    PdfObjectPtr obj;
    bool isop = false;
  };
  // ErrEOF at end of data.
  [[nodiscard]] Result<Object> parseObject();

 private:
  friend class ContentStreamInlineImage;

  // Bytes left; at most n, with eof set when fewer than n remain. The view lasts until the
  // next read.
  std::string_view peek(std::size_t n, bool* eof) {
    if (data_.size() - pos_ >= n) {
      *eof = false;
      return std::string_view(data_.data() + pos_, n);
    }
    return peekAcross(n, eof);
  }
  std::string_view peekAcross(std::size_t n, bool* eof);
  // Whether a byte is left; moves on to the next piece at the end of one, so that data_[pos_]
  // is that byte.
  bool more() { return pos_ < data_.size() || nextPiece(); }
  bool nextPiece();
  // Consumes n bytes (REQUIRES: peek(n) gave n).
  void advance(std::size_t n);
  // The limit error once operations and pending operand records exceed the budget.
  [[nodiscard]] Status checkBudget() const {
    const std::size_t pending = ops_.store_->records.size() - opRecordsStart_ + stack_.size();
    if (static_cast<std::int64_t>(parsedOps_ + pending) <= budgetNow_ &&
        static_cast<std::int64_t>(pending) <= limits_->maxContentOperandsPerOperation) {
      return {};
    }
    return budgetError();
  }
  [[nodiscard]] Status budgetError() const;
  std::int64_t budgetNow_ = 0;          // the budget as the running call began
  std::size_t skipSpaces();
  Status skipComments();
  // Each reads one object and pushes its record on stack_ (arrays and dictionaries move their
  // elements into the store first); an operator instead sets opText_ and answers true.
  [[nodiscard]] Result<bool> parseObjectAt(int depth);
  [[nodiscard]] Status parseName();  // appends the name's bytes to the store
  [[nodiscard]] Status pushName();
  [[nodiscard]] Status parseString();
  [[nodiscard]] Status parseHexString();
  [[nodiscard]] Status parseArray(int depth);
  [[nodiscard]] Status parseDict(int depth);
  [[nodiscard]] Status parseBool();
  void parseNumber();
  [[nodiscard]] Result<bool> parseOperand();
  // The record of the store's bytes from start on.
  [[nodiscard]] Status pushOperatorText();
  // Closes an array or dictionary whose records start at stack_[mark].
  [[nodiscard]] Status closeContainer(std::size_t mark, core::PdfObjectKind kind);
  [[nodiscard]] Status pushBytes(core::PdfObjectKind kind, std::size_t start, bool isHex = false);
  // Moves the records from stack_[mark] on into the store; the record of their range there.
  [[nodiscard]] Result<OperandRecord> commit(std::size_t mark, core::PdfObjectKind kind);
  [[nodiscard]] Status readInlineData(ContentStreamInlineImage& img);
  [[nodiscard]] Result<bool> inlineEndTest();
  bool takeKnownLengthData(ContentStreamInlineImage& img);

  std::string own_;                     // the copied content, when the parser made a copy
  std::vector<std::string_view> parts_; // pieces with the separators between them, then "\n"
  std::size_t part_ = 0;                // parts_[part_] is data_
  std::string_view data_;
  std::size_t pos_ = 0;
  std::string scratch_;                 // peeks across pieces
  const Limits* limits_;
  const std::int64_t* budget_ = nullptr;
  std::size_t parsedOps_ = 0;           // operations parsed by the running call
  std::size_t opRecordsStart_ = 0;      // store records when the current operation began
  ContentStreamOperations ops_;        // being parsed; handed out by Parse
  std::vector<OperandRecord> stack_;   // records of the operands and containers still open
  std::string_view opText_;            // the last operator read
};

}  // namespace doriziveze::contentstream
