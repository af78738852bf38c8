/*
 * Splits PDF content bytes into operations by recursive descent over one or more pieces, with
 * data_ and pos_ as the read position. parseObjectAt picks a routine from the first two bytes;
 * that routine pushes a record on stack_ or, for an operator, sets opText_. String and name bytes
 * go to the store's bytes, and the elements of a closed container to its records, so such records
 * hold offsets. ParseBatch repeats this until an operator comes, then commits the stack as its
 * operands. The routines share stack_ and the store, which ParseBatch resets before it reads.
 */
#include "doriziveze/contentstream/parser.h"

#include <algorithm>
#include <array>

#include "doriziveze/common/logger.h"
#include "doriziveze/contentstream/inline_image.h"
#include "doriziveze/core/buffered_reader.h"
#include "doriziveze/core/char_classes.h"

namespace doriziveze::contentstream {

using common::ErrEOF;
using common::Log;
using core::IsDecimalDigit;
using core::IsDelimiter;
using core::IsFloatDigit;
using core::IsOctalDigit;
using core::IsWhiteSpace;

namespace {

// Sorted, for binary search.
constexpr std::array<std::string_view, 73> kValidOperands = {
    "\"", "'",   "B",  "B*", "BDC", "BI", "BMC", "BT", "BX", "CS", "DP", "Do", "EI", "EMC", "ET",
    "EX", "F",   "G",  "ID", "J",   "K",  "M",   "MP", "Q",  "RG", "S",  "SC", "SCN", "T*", "TD",
    "TJ", "TL",  "Tc", "Td", "Tf",  "Tj", "Tm",  "Tr", "Ts", "Tw", "Tz", "W",  "W*",  "b",  "b*",
    "c",  "cm",  "cs", "d",  "d0",  "d1", "f",   "f*", "g",  "gs", "h",  "i",  "j",   "k",  "l",
    "m",  "n",   "q",  "re", "rg",  "ri", "s",   "sc", "scn", "sh", "v",  "w",  "y",
};

// Gives 0 to 15 for a hex digit in either case and -1 for another byte; callers test the sign to
// tell the two apart.
int hexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The cast keeps bytes from 128 up positive where char is signed. REQUIRES: i < s.size().
std::uint8_t at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

}  // namespace

// Exact, case-sensitive lookup. A new table entry must keep byte order or the search can miss it:
// "T*" stands before "TD" because '*' is 42 and 'D' is 68.
bool isValidOperand(std::string_view text) {
  static const bool sorted = std::is_sorted(kValidOperands.begin(), kValidOperands.end());
  (void)sorted;
  return std::binary_search(kValidOperands.begin(), kValidOperands.end(), text);
}

namespace {
constexpr std::string_view kSeparator = " ";
constexpr std::string_view kFinalNewline = "\n";
}  // namespace

ContentStreamParser::ContentStreamParser(std::string_view content, const Limits& limits)
    : limits_(&limits) {
  own_.reserve(content.size() + 1);
  own_.append(content);
  own_.push_back('\n');
  // The view is taken after the last append, since growing own_ could move its bytes and leave the
  // view dangling.
  parts_.push_back(own_);
  data_ = parts_[0];
}

ContentStreamParser::ContentStreamParser(std::vector<std::string_view> pieces, const Limits& limits)
    : limits_(&limits) {
  // Room for the pieces, the separators and the newline: 3 pieces give 3 + 2 + 1 = 6 parts, within
  // the 7 reserved.
  parts_.reserve(pieces.size() * 2 + 1);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) parts_.push_back(kSeparator);
    parts_.push_back(pieces[i]);
  }
  parts_.push_back(kFinalNewline);
  // The final newline is there even when pieces is empty, so index 0 exists.
  data_ = parts_[0];
}

// Steps over empty pieces, so true means data_[0] can be read. At the last part it changes
// nothing, and pos_ stays at the end of data_.
bool ContentStreamParser::nextPiece() {
  while (part_ + 1 < parts_.size()) {
    data_ = parts_[++part_];
    pos_ = 0;
    if (!data_.empty()) return true;
  }
  return false;
}

// Reads ahead without moving part_ or pos_. The result views scratch_, which the next call
// overwrites. If one piece ends in "<" and the next starts with "<", two bytes give "< ", because
// the separator lies between them.
std::string_view ContentStreamParser::peekAcross(std::size_t n, bool* eof) {
  // Across the end of a piece: gather from the pieces after it.
  scratch_.assign(data_.substr(pos_));
  for (std::size_t k = part_ + 1; k < parts_.size() && scratch_.size() < n; ++k) {
    scratch_.append(parts_[k].substr(0, n - scratch_.size()));
  }
  *eof = scratch_.size() < n;
  return scratch_;
}

// Goes piece by piece through more(), so n may span several parts; pos_ can be left at the end of
// data_, where the next more() moves on.
void ContentStreamParser::advance(std::size_t n) {
  while (n > 0 && more()) {
    std::size_t take = std::min(n, data_.size() - pos_);
    pos_ += take;
    n -= take;
  }
}

// Called once checkBudget has failed, to name the limit: if the page's sum is within the budget,
// the operand bound must be the one exceeded. The sum has to stay the same as in checkBudget.
Status ContentStreamParser::budgetError() const {
  const std::size_t pending = ops_.store_->records.size() - opRecordsStart_ + stack_.size();
  if (static_cast<std::int64_t>(parsedOps_ + pending) > budgetNow_) return common::LimitError("content operations per page");
  return common::LimitError("content operands of one operation");
}

std::size_t ContentStreamParser::skipSpaces() {
  std::size_t n = 0;
  while (more() && IsWhiteSpace(static_cast<std::uint8_t>(data_[pos_]))) {
    ++pos_;
    ++n;
  }
  return n;
}

// Stops at a byte that is neither white space nor part of a comment. The line end is left for the
// next skipSpaces. A comment runs on past the end of a piece, because the separator is a space and
// not a line end.
Status ContentStreamParser::skipComments() {
  for (;;) {
    skipSpaces();
    if (!more()) return ErrEOF;
    if (data_[pos_] != '%') return {};
    while (more() && data_[pos_] != '\r' && data_[pos_] != '\n') ++pos_;
    if (!more()) return ErrEOF;
  }
}

ContentStreamParser::Parsed ContentStreamParser::Parse() {
  Parsed out;
  auto b = ParseBatch(out.ops, SIZE_MAX);
  out.err = std::move(b.err);
  return out;
}

ContentStreamParser::Batch ContentStreamParser::ParseBatch(ContentStreamOperations& into, std::size_t maxOps) {
  Batch out;
  // Taking over the caller's object reuses its buffers; finish moves it back on each way out.
  ops_ = std::move(into);
  if (!ops_.store_) ops_.store_ = std::make_unique<OperandStore>();
  ops_.ops_.clear();
  ops_.store_->records.clear();
  ops_.store_->bytes.clear();
  ops_.store_->images.clear();
  stack_.clear();
  parsedOps_ = 0;
  opRecordsStart_ = 0;
  // The budget is read once for each batch while parsedOps_ restarts at 0. If 10000 operations
  // remain and a batch of 4096 is then run and paid for, the next batch starts from 5904.
  budgetNow_ = budget_ ? *budget_ : limits_->maxContentOperationsPerPage;
  auto finish = [&out, &into, this](bool done) {
    out.done = done;
    into = std::move(ops_);
    ops_ = ContentStreamOperations();
    stack_.clear();
    return std::move(out);
  };
  // When maxOps is reached exactly at the end of the content, done is still false; the next call
  // then returns no operations and done set.
  while (ops_.ops_.size() < maxOps) {
    auto r = parseObjectAt(0);
    if (!r) {
      // Operands still waiting for an operator at the end of data are dropped with the stack.
      if (!common::Is(r.error(), ErrEOF)) out.err = r.error();
      return finish(true);
    }
    // False means an operand was pushed. Checking here bounds a long run of operands that no
    // operator follows.
    if (!*r) {
      if (auto st = checkBudget(); !st) {
        out.err = st;
        return finish(true);
      }
      continue;
    }
    ContentStreamOperation op;
    op.Operand.assign(opText_);
    if (op.Operand == "BI") {
      auto img = ParseInlineImage();
      if (!img) {
        // Content cut off inside an image ends like any other content: the operations
        // before BI stand. A BI operation always ends with its image.
        if (!common::Is(img.error(), ErrEOF)) out.err = img.error();
        return finish(true);
      }
      auto& images = ops_.store_->images;
      OperandRecord rec;
      rec.kind = core::PdfObjectKind::Foreign;
      // The record's offset is an index into images, so it is taken before the image is appended.
      rec.off = static_cast<std::uint32_t>(images.size());
      images.push_back(std::move(img).value());
      stack_.push_back(rec);
    }
    // Mark 0 takes the whole stack. For "[1 2] 0 d" the array has already put 1 and 2 at records 0
    // and 1; the array's own record and the 0 go to 2 and 3, so the range is off 2, len 2.
    auto params = commit(0, core::PdfObjectKind::Array);
    if (!params) {
      out.err = params.error();
      return finish(true);
    }
    // The store is held through a pointer, so the address passed here stays the same when finish
    // moves ops_ out.
    op.Params = ContentOperands(ops_.store_.get(), params->off, params->len);
    ++parsedOps_;
    // Must follow commit: pending drops to 0, and the check below then weighs the operation count
    // alone. The operation is appended after that check, so one over the budget is not returned.
    opRecordsStart_ = ops_.store_->records.size();
    if (auto st = checkBudget(); !st) {
      out.err = st;
      return finish(true);
    }
    ops_.ops_.push_back(std::move(op));
  }
  return finish(false);
}

// Elements end up side by side because an inner container has already shrunk to one record on the
// stack. REQUIRES: mark <= stack_.size().
Result<OperandRecord> ContentStreamParser::commit(std::size_t mark, core::PdfObjectKind kind) {
  auto& records = ops_.store_->records;
  const std::size_t n = stack_.size() - mark;
  // Offsets and lengths are 32 bits wide, so the end of the range is tested before either is
  // narrowed.
  if (records.size() + n > UINT32_MAX) return common::LimitError("content operands");
  OperandRecord range;
  range.kind = kind;
  range.off = static_cast<std::uint32_t>(records.size());
  range.len = static_cast<std::uint32_t>(n);
  records.insert(records.end(), stack_.begin() + static_cast<std::ptrdiff_t>(mark), stack_.end());
  stack_.resize(mark);
  return range;
}

// Covers the bytes appended since start. As start is not past end, testing end is enough for both
// 32-bit fields.
Status ContentStreamParser::pushBytes(core::PdfObjectKind kind, std::size_t start, bool isHex) {
  const std::size_t end = ops_.store_->bytes.size();
  if (end > UINT32_MAX) return common::LimitError("content operand bytes");
  OperandRecord rec;
  rec.kind = kind;
  rec.off = static_cast<std::uint32_t>(start);
  rec.len = static_cast<std::uint32_t>(end - start);
  rec.isHex = isHex;
  stack_.push_back(rec);
  return {};
}

// Leaves stack_ as it found it, on success and on failure. Bytes and nested records written to the
// store stay there, so such records still count as pending.
Result<ContentStreamParser::Object> ContentStreamParser::parseObject() {
  const std::size_t mark = stack_.size();
  auto r = parseObjectAt(0);
  if (!r) {
    stack_.resize(mark);
    return r.error();
  }
  if (*r) return Object{core::MakeString(opText_), true};
  // The object is built before the stack is cut back, since it is made from the top record.
  Object o{ToObject(*ops_.store_, stack_.back()), false};
  stack_.resize(mark);
  return o;
}

Result<bool> ContentStreamParser::parseObjectAt(int depth) {
  // The top level is depth 0. With a limit of 2, "[[1]]" passes, its 1 being at depth 2, while
  // "[[[1]]]" fails at depth 3.
  if (depth > limits_->maxNestingDepth) return common::LimitError("content object nesting depth");
  skipSpaces();
  for (;;) {
    bool eof = false;
    auto bb = peek(2, &eof);
    // The content ends in a newline, so a last token still has a second byte; eof here means that
    // nothing but white space was left.
    if (eof) return ErrEOF;
    // Copied out because a later peek may overwrite the bytes behind bb.
    std::uint8_t c0 = at(bb, 0), c1 = at(bb, 1);
    if (c0 == '%') {
      (void)skipComments();
      continue;
    }
    Status st;
    if (c0 == '/') {
      st = pushName();
    } else if (c0 == '(') {
      st = parseString();
    } else if (c0 == '<' && c1 != '<') {
      st = parseHexString();
    } else if (c0 == '[') {
      st = parseArray(depth);
    } else if (IsFloatDigit(c0) || ((c0 == '-' || c0 == '+') && IsFloatDigit(c1))) {
      // A sign counts as a number when a number byte follows it; a lone "-" goes on to the keyword
      // tests and parseOperand.
      parseNumber();
    } else if (c0 == '<' && c1 == '<') {
      st = parseDict(depth);
    } else {
      // The keywords are tested before parseOperand, which would otherwise take them as operator
      // text.
      auto kw = peek(5, &eof);
      if (kw.size() >= 4 && kw.substr(0, 4) == "null") {
        advance(4);
        // A default record stands for null.
        stack_.push_back(OperandRecord());
        return false;
      }
      if ((kw.size() >= 5 && kw == "false") || (kw.size() >= 4 && kw.substr(0, 4) == "true")) {
        st = parseBool();
      } else {
        return parseOperand();
      }
    }
    if (!st) return st.error();
    return false;
  }
}

// Accepts any run of regular bytes without looking it up in the operator table. REQUIRES: pos_
// lies inside data_, which the caller's skipSpaces sees to.
Result<bool> ContentStreamParser::parseOperand() {
  // Pieces are separated by white space, so an operator ends with its piece.
  std::size_t start = pos_;
  while (pos_ < data_.size()) {
    std::uint8_t c = static_cast<std::uint8_t>(data_[pos_]);
    if (IsWhiteSpace(c) || IsDelimiter(c)) break;
    ++pos_;
  }
  // A stray delimiter such as ")" gives an empty run; without this error the caller would loop on
  // the same byte.
  if (pos_ == start) {
    Log.Debug("ERROR: invalid operand at {}", pos_);
    return ErrInvalidOperand;
  }
  // Views the piece itself and not scratch_, so it outlasts later peeks.
  opText_ = data_.substr(start, pos_ - start);
  return true;
}

Status ContentStreamParser::pushName() {
  const std::size_t start = ops_.store_->bytes.size();
  if (auto st = parseName(); !st) return st;
  return pushBytes(core::PdfObjectKind::Name, start);
}

// Appends the decoded bytes without the slash and pushes no record, so that parseDict can look at
// a key before recording it.
Status ContentStreamParser::parseName() {
  if (!more() || data_[pos_] != '/') {
    char c = more() ? data_[pos_] : '?';
    return Error(fmt::format("invalid name: ({})", c));
  }
  ++pos_;
  std::string& name = ops_.store_->bytes;
  while (more()) {
    std::uint8_t c = static_cast<std::uint8_t>(data_[pos_]);
    if (IsWhiteSpace(c) || c == '(' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']') break;
    if (c == '#') {
      bool eof = false;
      auto hx = peek(3, &eof);
      if (eof) return ErrEOF;
      // "#41" gives 4 * 16 + 1 = 65, an "A". In "#4G" the second digit fails, and the three bytes
      // are kept as they stand.
      int h = hexValue(at(hx, 1)), l = hexValue(at(hx, 2));
      if (h >= 0 && l >= 0) {
        name.push_back(static_cast<char>(h * 16 + l));
        advance(3);
        continue;
      }
      // Kept literally, as the object layer keeps it, so the name still matches its key.
      Log.Debug("ERROR: invalid hex following '#' in name; kept literally");
    }
    name.push_back(static_cast<char>(c));
    ++pos_;
  }
  return {};
}

// Unescaped inner parentheses are counted and kept, so "(a(b)c)" gives "a(b)c". A string running
// over a piece end gains the separator: "(ab" and "cd)" give "ab cd".
Status ContentStreamParser::parseString() {
  ++pos_;  // '('
  int depth = 1;
  std::string& s = ops_.store_->bytes;
  const std::size_t start = s.size();
  for (;;) {
    if (!more()) return ErrEOF;
    std::uint8_t c = static_cast<std::uint8_t>(data_[pos_++]);
    if (c == '\\') {
      if (!more()) return ErrEOF;
      std::uint8_t e = static_cast<std::uint8_t>(data_[pos_++]);
      switch (e) {
        case 'n': s.push_back('\n'); break;
        case 'r': s.push_back('\r'); break;
        case 't': s.push_back('\t'); break;
        case 'b': s.push_back('\b'); break;
        case 'f': s.push_back('\f'); break;
        case '(': case ')': case '\\': s.push_back(static_cast<char>(e)); break;
        default:
          if (IsOctalDigit(e)) {
            bool eof = false;
            auto next = peek(2, &eof);
            if (eof) return ErrEOF;
            // One to three octal digits: "\101" is 64 + 0 + 1 = 65, and "\777" is 511, cut to 255
            // by the mask.
            unsigned v = e - '0';
            std::size_t k = 0;
            for (; k < 2 && IsOctalDigit(static_cast<std::uint8_t>(next[k])); ++k) {
              v = v * 8 + static_cast<unsigned>(next[k] - '0');
            }
            advance(k);
            s.push_back(static_cast<char>(v & 0xFF));
          }
          // Any other escaped byte is dropped with its backslash.
          break;
      }
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) break;
    }
    s.push_back(static_cast<char>(c));
  }
  return pushBytes(core::PdfObjectKind::String, start);
}

Status ContentStreamParser::parseHexString() {
  ++pos_;  // '<'
  std::string& bytes = ops_.store_->bytes;
  const std::size_t start = bytes.size();
  int high = -1;  // the first digit of a byte still open
  for (;;) {
    skipSpaces();
    if (!more()) return ErrEOF;
    std::uint8_t c = static_cast<std::uint8_t>(data_[pos_]);
    if (c == '>') break;
    ++pos_;
    int v = hexValue(c);
    // Bytes that are not hex digits are skipped without closing an open pair.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  ++pos_;  // '>'
  // An odd last digit counts as the high half: "<48656>" gives 0x48, 0x65, 0x60.
  if (high >= 0) bytes.push_back(static_cast<char>(high * 16));
  return pushBytes(core::PdfObjectKind::String, start, true);
}

Status ContentStreamParser::parseArray(int depth) {
  ++pos_;  // '['
  // Elements pile up above mark, and closeContainer replaces them with one record.
  const std::size_t mark = stack_.size();
  for (;;) {
    skipSpaces();
    if (!more()) return ErrEOF;
    // Tested for each element, so a huge array stops while it is being read and not after its
    // bracket.
    if (auto st = checkBudget(); !st) return st;
    if (data_[pos_] == ']') {
      ++pos_;
      return closeContainer(mark, core::PdfObjectKind::Array);
    }
    auto r = parseObjectAt(depth + 1);
    if (!r) return r.error();
    if (*r) {
      // An operator inside an array stands as a string of its text.
      if (auto st = pushOperatorText(); !st) return st;
    }
  }
}

Status ContentStreamParser::pushOperatorText() {
  const std::size_t start = ops_.store_->bytes.size();
  ops_.store_->bytes.append(opText_);
  return pushBytes(core::PdfObjectKind::String, start);
}

// commit cuts the stack back to mark first, so the container's record lands where its elements
// began.
Status ContentStreamParser::closeContainer(std::size_t mark, core::PdfObjectKind kind) {
  auto rec = commit(mark, kind);
  if (!rec) return rec.error();
  stack_.push_back(*rec);
  return {};
}

// Keys and values alternate on the stack, two records for an entry. Repeated keys are not looked
// for here. A key that does not start with "/" ends the parse with parseName's error.
Status ContentStreamParser::parseDict(int depth) {
  advance(2);  // "<<"
  const std::size_t mark = stack_.size();
  std::string& bytes = ops_.store_->bytes;
  for (;;) {
    skipSpaces();
    bool eof = false;
    auto bb = peek(2, &eof);
    if (eof) return ErrEOF;
    if (bb == ">>") {
      advance(2);
      return closeContainer(mark, core::PdfObjectKind::Dictionary);
    }
    const std::size_t keyStart = bytes.size();
    if (auto st = parseName(); !st) return st;
    const std::size_t keyLen = bytes.size() - keyStart;
    // A null value written straight after its key reads as part of the name. In "<</Anull/B 1>>"
    // the name is "Anull" and a "/" follows, so it becomes key "A" with null. If something else
    // follows, the name stays whole.
    if (keyLen > 4 && bytes.compare(bytes.size() - 4, 4, "null") == 0) {
      skipSpaces();
      if (!more()) return ErrEOF;
      if (data_[pos_] == '/') {
        bytes.resize(bytes.size() - 4);
        if (auto st = pushBytes(core::PdfObjectKind::Name, keyStart); !st) return st;
        stack_.push_back(OperandRecord());
        continue;
      }
    }
    if (auto st = pushBytes(core::PdfObjectKind::Name, keyStart); !st) return st;
    if (auto st = checkBudget(); !st) return st;
    skipSpaces();
    auto v = parseObjectAt(depth + 1);
    if (!v) return v.error();
    if (*v) {
      if (auto st = pushOperatorText(); !st) return st;
    }
  }
}

Status ContentStreamParser::parseBool() {
  bool eof = false;
  OperandRecord rec;
  rec.kind = core::PdfObjectKind::Bool;
  if (peek(4, &eof) == "true") {
    advance(4);
    rec.b = true;
  } else if (peek(5, &eof) == "false") {
    advance(5);
    rec.b = false;
  } else {
    return Error("unexpected boolean string");
  }
  stack_.push_back(rec);
  return {};
}

// The scan decides which bytes belong to the number and whether it is a float; the text is
// converted in one go afterwards.
void ContentStreamParser::parseNumber() {
  core::NumberScan scan;
  std::size_t start = pos_;
  // A number ends with its piece, as an operator does.
  while (pos_ < data_.size() && scan.Take(static_cast<std::uint8_t>(data_[pos_]))) ++pos_;
  auto text = data_.substr(start, pos_ - start);
  OperandRecord rec;
  if (scan.isFloat) {
    rec.kind = core::PdfObjectKind::Float;
    rec.f = core::RealFromText(text);
  } else {
    rec.kind = core::PdfObjectKind::Integer;
    rec.i = core::IntegerFromText(text);
  }
  stack_.push_back(rec);
}

}  // namespace doriziveze::contentstream
