/*
 * Turns the text of a calculator program into a tree of PSProgram objects. Parse skips leading
 * blanks and checks for the opening brace, then parseFunction loops over the text and makes each
 * element a number, a boolean, an operator name or a nested procedure. The methods share reader_,
 * and the kind of an element is settled by peeking, so parseNumber and parseOperand still find its
 * first byte unread.
 */
#include "doriziveze/ps/parser.h"

#include "doriziveze/common/logger.h"
#include "doriziveze/core/char_classes.h"

namespace doriziveze::ps {

using common::Log;
using core::IsDecimalDigit;

// reader_ receives the address of source_, so source_ must stay declared before it and a parser
// must not be moved once built.
PSParser::PSParser(common::Bytes content, int maxNesting)
    : source_(std::move(content)), reader_(&source_), maxNesting_(maxNesting) {}

std::unique_ptr<PSParser> NewPSParser(common::Bytes content, const common::Limits& limits) {
  return std::make_unique<PSParser>(std::move(content), limits.maxCalculatorNesting);
}

Result<std::size_t> PSParser::skipSpaces() {
  std::size_t count = 0;
  for (;;) {
    auto p = reader_.Peek(1);
    if (p.bytes.empty()) {
      // The end of the text is a normal result and gives the count so far; another read error is
      // passed on.
      if (!p.status && !common::Is(p.status.error(), common::ErrEOF)) return p.status.error();
      return count;
    }
    if (!core::IsWhiteSpace(p.bytes[0])) return count;
    (void)reader_.ReadByte();
    ++count;
  }
}

Result<std::shared_ptr<PSProgram>> PSParser::Parse() {
  if (auto sk = skipSpaces(); !sk) return sk.error();
  auto p = reader_.Peek(2);
  if (p.bytes.size() < 2) return p.status.error();
  if (p.bytes[0] != '{') return Error("invalid PS Program not starting with {");
  return parseFunction();
}

// Reads a procedure and the procedures inside it with a stack of open procedures, so brace
// nesting costs no call depth.
Result<std::shared_ptr<PSProgram>> PSParser::parseFunction() {
  auto first = reader_.ReadByte();
  if (!first) return first.error();
  if (*first != '{') return Error("invalid function");
  Log.Trace("Function!");
  std::vector<std::shared_ptr<PSProgram>> open{NewPSProgram()};
  // Closes the innermost open procedure; gives the outermost when that was the last.
  auto close = [&open]() -> std::shared_ptr<PSProgram> {
    auto done = std::move(open.back());
    open.pop_back();
    if (open.empty()) return done;
    // A procedure joins its parent only here, once complete. Elements go to the innermost open
    // procedure, so order is kept: in "{ 1 { 2 } 3 }" the inner one is appended after 1 and before
    // 3.
    open.back()->Append(MakeProgram(std::move(done)));
    return nullptr;
  };
  for (;;) {
    if (auto sk = skipSpaces(); !sk) return sk.error();
    auto p = reader_.Peek(5);
    if (p.bytes.empty()) {
      if (!p.status && !common::Is(p.status.error(), common::ErrEOF)) return p.status.error();
      // A missing closing brace at the end of the text: the procedures are complete as read.
      Log.Trace("EOF function");
      std::shared_ptr<PSProgram> root;
      while (!root) root = close();
      return root;
    }
    Log.Trace("Peek string: {}", p.bytes.AsStringView());
    // Up to five bytes; a last single byte before the end is read as an element.
    std::uint8_t c = p.bytes[0];
    std::uint8_t c1 = p.bytes.size() > 1 ? p.bytes[1] : 0;
    std::uint8_t c2 = p.bytes.size() > 2 ? p.bytes[2] : 0;
    std::string_view peek = p.bytes.AsStringView();
    if (c == '}') {
      (void)reader_.ReadByte();
      if (auto root = close()) return root;
      continue;
    }
    if (c == '{') {
      // The outermost procedure counts too: with a limit of 2, "{ {" is accepted and a third open
      // brace fails.
      if (static_cast<int>(open.size()) >= maxNesting_) return common::LimitError("calculator procedure nesting");
      (void)reader_.ReadByte();
      open.push_back(NewPSProgram());
      continue;
    }
    bool sign = c == '+' || c == '-';
    // Looks past a sign or a point, so "-5", ".5" and "-.5" are numbers, while "-x" is read as a
    // name.
    bool number = IsDecimalDigit(c) || ((sign || c == '.') && IsDecimalDigit(c1)) ||
                  (sign && c1 == '.' && IsDecimalDigit(c2));
    Result<PSObject> obj = PSObject();
    if (number) {
      Log.Trace("->Number!");
      obj = parseNumber();
    } else if (peek.substr(0, 5) == "false") {
      Log.Trace("->Operand or bool?");
      (void)reader_.Discard(5);
      obj = MakeBool(false);
    } else if (peek.substr(0, 4) == "true") {
      Log.Trace("->Operand or bool?");
      (void)reader_.Discard(4);
      obj = MakeBool(true);
    } else {
      Log.Trace("->Operand or bool?");
      obj = parseOperand();
    }
    if (!obj) return obj.error();
    open.back()->Append(std::move(*obj));
  }
}

Result<PSObject> PSParser::parseNumber() {
  auto num = core::ParseNumber(reader_);
  if (!num) return num.error();
  // The integer or real kind is kept, because PopInteger later refuses a real even when its value
  // is whole.
  if (auto i = core::As<core::PdfObjectInteger>(*num)) return MakeInteger(i->val);
  if (auto f = core::As<core::PdfObjectFloat>(*num)) return MakeReal(f->val);
  return Error("unhandled number type " + std::string(num.value() ? "*core.PdfObject" : "<nil>"));
}

Result<PSObject> PSParser::parseOperand() {
  std::string name;
  for (;;) {
    auto p = reader_.Peek(1);
    if (p.bytes.empty()) break;
    std::uint8_t c = p.bytes[0];
    if (core::IsWhiteSpace(c) || core::IsDelimiter(c)) break;
    (void)reader_.ReadByte();
    name.push_back(static_cast<char>(c));
  }
  // A delimiter in first place is not consumed, so without this error parseFunction would meet the
  // same byte again without end.
  if (name.empty()) return Error("invalid operand (empty)");
  return MakeOperand(name);
}

}  // namespace doriziveze::ps
