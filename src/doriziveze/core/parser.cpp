/*
 * Turns the bytes of a seekable source into PDF objects by recursive descent. parseObjectAt looks
 * at the next bytes without consuming them, picks the matching parser, and arrays and dictionaries
 * call back into it with a nesting depth that is held under a limit. ParseIndirectObject builds on
 * this for numbered objects and also reads stream data, for which it may first have to resolve a
 * length stored in another object. All methods share one position, made up of the source's own
 * position and the bytes still unread in the buffered reader. Reading the version may shift that
 * position's zero point to where the header was found.
 */
#include "doriziveze/core/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/char_classes.h"
#include "doriziveze/core/regexes.h"

namespace doriziveze::core {

using common::ErrEOF;
using common::Log;
using common::Whence;

namespace {

// RE2 expects UTF-8 by default; with Latin-1 one byte is one character, so the patterns also work
// on binary file content.
RE2::Options latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

bool isEOF(const Status& st) { return !st.ok() && common::Is(st.error(), ErrEOF); }

re2::StringPiece piece(ByteView v) { return re2::StringPiece(reinterpret_cast<const char*>(v.data()), v.size()); }

// A view of a source in which position 0 is `offset` of the underlying source.
class OffsetReadSeeker final : public common::ReadSeeker {
 public:
  // The base is borrowed and must outlive the view. The view stores no position of its own, so
  // reads made directly on the base move it as well.
  OffsetReadSeeker(common::ReadSeeker* base, std::int64_t offset) : base_(base), offset_(offset) {}
  Result<std::size_t> Read(std::uint8_t* p, std::size_t n) override { return base_->Read(p, n); }
  Result<std::int64_t> Seek(std::int64_t off, Whence whence) override {
    Result<std::int64_t> r = std::int64_t{0};
    if (whence == Whence::Start) {
      std::int64_t to = 0;
      // Guards the sum, since a huge offset read from a file could overflow once offset_ is added.
      if (__builtin_add_overflow(off, offset_, &to)) return Error("core.offsetReader.Seek: negative position");
      r = base_->Seek(to, Whence::Start);
    } else {
      r = base_->Seek(off, whence);
    }
    if (!r) return r;
    std::int64_t pos = *r;
    // Makes the answer relative to the view, which GetFileOffset relies on because it asks with
    // Whence::Current. A place before the view's start comes out negative and is refused.
    if (whence == Whence::Current) pos -= offset_;
    if (pos < 0) return Error("core.offsetReader.Seek: negative position");
    return pos;
  }

 private:
  common::ReadSeeker* base_;
  std::int64_t offset_;
};

}  // namespace

// In the numeric patterns, [\+-.] is a range from '+' to '.', so it takes ',' and '-' as well. A
// match there is therefore a hint that a number may follow, and parseObjectAt checks that
// something was really consumed.
CoreRegexes::CoreRegexes()
    : rePdfVersion("%PDF-(\\d)\\.(\\d)", latin1()),
      reEOF("%%EOF?", latin1()),
      reXrefTable("\\s*xref\\s*", latin1()),
      reStartXref("startx?ref\\s*(\\d+)", latin1()),
      reNumeric("^[\\+-.]*([0-9.]+)", latin1()),
      reExponential("^[\\+-.]*([0-9.]+)[eE][\\+-.]*([0-9.]+)", latin1()),
      reReference("^\\s*[-]*(\\d+)\\s+(\\d+)\\s+R", latin1()),
      reIndirectObject("(\\d+)\\s+(\\d+)\\s+obj", latin1()),
      reXrefSubsection("(\\d+)\\s+(\\d+)\\s*$", latin1()),
      reXrefEntry("(\\d+)\\s+(\\d+)\\s+([nf])\\s*$", latin1()),
      repairReXrefTable("[\\r\\n]\\s*(xref)\\s*[\\r\\n]", latin1()),
      reXrefMarker("\\sxref\\s*", latin1()) {}

const CoreRegexes& regexes() {
  // Built on the first call and shared afterwards, so the patterns are compiled once per process.
  static const CoreRegexes r;
  return r;
}

std::string Version::String() const { return fmt::format("{}.{}", Major, Minor); }

// rs_ is a plain pointer into base_, so base_ has to be initialised first; source itself is empty
// after the move.
PdfParser::PdfParser(std::unique_ptr<common::ReadSeeker> source, const Limits& limits)
    : base_(std::move(source)), rs_(base_.get()), limits_(limits) {
  reader_ = std::make_unique<BufferedReader>(rs_);
}

PdfParser::~PdfParser() {
  // Break every link between the containers this parser made, so that cycles created by
  // deep resolution do not keep each other alive.
  for (auto& w : store_) {
    // The store holds weak pointers, so objects that are already gone are skipped. One that a
    // caller still holds loses its links here too, so the parser should outlive the use of its
    // objects.
    auto obj = w.lock();
    if (!obj) continue;
    switch (obj->Kind()) {
      case PdfObjectKind::Dictionary: static_cast<PdfObjectDictionary&>(*obj).Clear(); break;
      case PdfObjectKind::Array: static_cast<PdfObjectArray&>(*obj).Clear(); break;
      case PdfObjectKind::IndirectObject: static_cast<PdfIndirectObject&>(*obj).Inner.reset(); break;
      case PdfObjectKind::Stream: static_cast<PdfObjectStream&>(*obj).Dict.reset(); break;
      default: break;
    }
  }
}

std::unique_ptr<PdfParser> NewLexingParser(std::unique_ptr<common::ReadSeeker> source, const Limits& limits) {
  std::unique_ptr<PdfParser> p(new PdfParser(std::move(source), limits));
  // Seeking to the end measures the source. ParseIndirectObject later uses the size as an upper
  // bound for stream lengths, and the next line goes back to the start.
  if (auto size = p->rs_->Seek(0, Whence::End)) p->fileSize_ = *size;
  p->SetFileOffset(0);
  return p;
}

void PdfParser::registerContainer(const std::shared_ptr<PdfObject>& obj) {
  if (store_.size() >= storeCompactAt_) {
    // Dropping dead entries at a doubling threshold keeps the cost per registration low and the
    // list in proportion to the live objects: 3000 survivors set the next sweep at 6000, 1000
    // survivors at 4096.
    std::erase_if(store_, [](const std::weak_ptr<PdfObject>& w) { return w.expired(); });
    storeCompactAt_ = std::max<std::size_t>(4096, store_.size() * 2);
  }
  store_.push_back(obj);
}

Status PdfParser::chargeDecodedBytes(std::uint64_t n) {
  // The total runs over the whole document and is raised before the check, so a charge that goes
  // over the limit stays counted and later charges fail as well.
  decodedBytes_ += n;
  return common::CheckLimit(decodedBytes_, limits_.maxDocumentDecodedBytes, "decoded bytes of the document");
}

void PdfParser::resetReader() {
  auto pos = rs_->Seek(0, Whence::Current);
  if (!reader_) reader_ = std::make_unique<BufferedReader>(rs_);
  // The reader is told which source offset its next byte will have; -1 stands for a position that
  // could not be determined.
  reader_->Reset(pos ? *pos : -1);
}

void PdfParser::seekReader(std::int64_t offset) {
  // If the reader can move to the offset by itself, the source needs no seek and the buffer is
  // kept.
  if (reader_ && reader_->Reposition(offset)) return;
  (void)rs_->Seek(offset, Whence::Start);
  resetReader();
}

std::int64_t PdfParser::GetFileOffset() {
  auto pos = rs_->Seek(0, Whence::Current);
  if (!pos) return 0;
  // The source is ahead of the parser by whatever is buffered and unread: at source position 4096
  // with 96 bytes left, the parser stands at 4000.
  return *pos - static_cast<std::int64_t>(reader_->Buffered());
}

void PdfParser::SetFileOffset(std::int64_t offset) { seekReader(std::max<std::int64_t>(offset, 0)); }

// Repeats short reads until n bytes are in p, which must have room for them. Running out of input
// is reported as a plain failure, so a caller can't tell it from other read errors by the returned
// error.
Result<std::size_t> PdfParser::ReadAtLeast(std::uint8_t* p, std::size_t n) {
  std::size_t got = 0;
  int reads = 0;
  while (got < n) {
    auto r = reader_->Read(p + got, n - got);
    if (!r) {
      Log.Debug("ERROR Failed reading ({};{}) {}", 0, reads, r.error().message());
      return Error("failed reading");
    }
    got += *r;
    ++reads;
  }
  return got;
}

Result<Bytes> PdfParser::ReadBytesAt(std::int64_t offset, std::size_t length) {
  // The bytes are read from the source directly, past the buffered reader, so the parser's own
  // position is noted here and set again after the loop.
  std::int64_t here = GetFileOffset();
  auto sk = rs_->Seek(offset, Whence::Start);
  if (!sk) return sk.error();
  Bytes out;
  while (out.size() < length) {
    // Growing by at most 64 KiB at a time means that a length far beyond the end of the file fails
    // at the first read past the end, instead of allocating it all up front.
    std::size_t chunk = std::min<std::size_t>(length - out.size(), 1 << 16);
    std::size_t at = out.size();
    out.resize(at + chunk);
    auto r = rs_->Read(out.data() + at, chunk);
    if (!r) return r.error();
    out.resize(at + *r);
  }
  SetFileOffset(here);
  return out;
}

// Returns how many white-space bytes were passed and leaves the first other byte unread. Reaching
// the end of input is an error even after some spaces; callers that ignore it meet the same end at
// their next Peek.
Result<int> PdfParser::skipSpaces() {
  int cnt = 0;
  for (;;) {
    auto b = reader_->ReadByte();
    if (!b) return b.error();
    if (!IsWhiteSpace(*b)) {
      (void)reader_->UnreadByte();
      return cnt;
    }
    ++cnt;
  }
}

// Passes over any run of spaces and comments. Success means that a byte which is neither white
// space nor '%' comes next; if the input ends first, the error is returned.
Status PdfParser::skipComments() {
  if (auto s = skipSpaces(); !s) return s.error();
  for (;;) {
    auto pk = reader_->Peek(1);
    if (!pk.status) {
      Log.Debug("Error {}", pk.status.error().message());
      return pk.status;
    }
    if (pk.bytes[0] != '%') return {};
    for (;;) {
      auto c = reader_->Peek(1);
      if (!c.status) {
        Log.Debug("Error {}", c.status.error().message());
        return c.status;
      }
      if (c.bytes[0] == '\r' || c.bytes[0] == '\n') break;
      (void)reader_->ReadByte();
    }
    if (auto s = skipSpaces(); !s) return s.error();
  }
}

// The returned text keeps its leading '%', and the line ending stays unread.
Result<std::string> PdfParser::readComment() {
  if (auto s = skipSpaces(); !s) return s.error();
  auto first = reader_->Peek(1);
  if (!first.status) return first.status.error();
  if (first.bytes[0] != '%') return Error("comment should start with %");
  return readTextLine();
}

// Stops in front of the CR or LF, which is left for the caller to skip. A last line without a line
// ending gives an error, not the partial text.
Result<std::string> PdfParser::readTextLine() {
  std::string r;
  for (;;) {
    auto c = reader_->Peek(1);
    if (!c.status) {
      Log.Debug("Error {}", c.status.error().message());
      return c.status.error();
    }
    if (c.bytes[0] == '\r' || c.bytes[0] == '\n') return r;
    r.push_back(static_cast<char>(*reader_->ReadByte()));
  }
}

namespace {

int hexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Returns the name without its slash and with #xx escapes decoded. Comments in front of the slash
// are skipped, any other leading byte is an error, and the end of input simply ends the name.
Result<std::string> PdfParser::parseName() {
  std::string r;
  bool started = false;
  for (;;) {
    auto pk = reader_->Peek(1);
    if (isEOF(pk.status)) break;
    if (!pk.status) return pk.status.error();
    std::uint8_t c = pk.bytes[0];
    if (!started) {
      if (c == '/') {
        started = true;
        (void)reader_->ReadByte();
      } else if (c == '%') {
        (void)readComment();
        (void)skipSpaces();
      } else {
        Log.Debug("ERROR Name starting with {} ({:02x})", static_cast<char>(c), c);
        return Error(fmt::format("invalid name: ({})", static_cast<char>(c)));
      }
      continue;
    }
    if (IsWhiteSpace(c) || c == '/' || c == '[' || c == '(' || c == ']' || c == '<' || c == '>') break;
    if (c == '#') {
      // Three bytes cover the '#' and both digits, so nothing is consumed until the escape is
      // known to be valid: "#41" becomes 4 * 16 + 1 = 65, the letter A.
      auto hx = reader_->Peek(3);
      if (!hx.status) return hx.status.error();
      int h = hexValue(hx.bytes[1]), l = hexValue(hx.bytes[2]);
      if (h < 0 || l < 0) {
        Log.Debug("ERROR: Invalid hex following '#', continuing using literal - Output may be incorrect");
        // Consuming just the '#' lets the bytes after it go through the normal checks, so a
        // delimiter there still ends the name.
        r.push_back('#');
        (void)reader_->Discard(1);
        continue;
      }
      (void)reader_->Discard(3);
      r.push_back(static_cast<char>(h * 16 + l));
      continue;
    }
    r.push_back(static_cast<char>(*reader_->ReadByte()));
  }
  return r;
}

Result<std::shared_ptr<PdfObjectString>> PdfParser::parseString() {
  (void)reader_->ReadByte();
  std::string r;
  // Counts open parentheses, the first one included, so balanced inner pairs stay in the text and
  // the string ends where the count drops to 0: "(a(b)c)" gives "a(b)c".
  int depth = 1;
  for (;;) {
    auto pk = reader_->Peek(1);
    if (!pk.status) return pk.status.error();
    std::uint8_t c = pk.bytes[0];
    if (c == '\\') {
      (void)reader_->ReadByte();
      auto b = reader_->ReadByte();
      if (!b) return b.error();
      if (IsOctalDigit(*b)) {
        auto more = reader_->Peek(2);
        if (!more.status) return more.status.error();
        unsigned code = *b - '0';
        std::size_t extra = 0;
        // An octal escape has one to three digits and ends at the first byte that is not one.
        // "\101" is 65; "\777" is 511 and is cut to 255 by the mask.
        for (std::size_t i = 0; i < 2 && IsOctalDigit(more.bytes[i]); ++i) {
          code = code * 8 + (more.bytes[i] - '0');
          ++extra;
        }
        (void)reader_->Discard(extra);
        r.push_back(static_cast<char>(code & 0xFF));
        continue;
      }
      switch (*b) {
        case 'n': r.push_back('\n'); break;
        case 'r': r.push_back('\r'); break;
        case 't': r.push_back('\t'); break;
        case 'b': r.push_back('\b'); break;
        case 'f': r.push_back('\f'); break;
        case '(': r.push_back('('); break;
        case ')': r.push_back(')'); break;
        case '\\': r.push_back('\\'); break;
        // Adds nothing, so a backslash before a line feed continues the string on the next line.
        default: break;
      }
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) {
        (void)reader_->ReadByte();
        break;
      }
    }
    r.push_back(static_cast<char>(*reader_->ReadByte()));
  }
  return std::make_shared<PdfObjectString>(std::move(r), false);
}

Result<std::shared_ptr<PdfObjectString>> PdfParser::parseHexString() {
  (void)reader_->ReadByte();
  // Digits are gathered first and paired afterwards, since white space may stand between the two
  // halves of a byte.
  std::string digits;
  for (;;) {
    auto pk = reader_->Peek(1);
    if (!pk.status) return pk.status.error();
    std::uint8_t c = *reader_->ReadByte();
    if (c == '>') break;
    if (!IsWhiteSpace(c)) digits.push_back(static_cast<char>(c));
  }
  // A missing last digit counts as 0, so <414> gives the bytes 41 and 40 in hex.
  if (digits.size() % 2 == 1) digits.push_back('0');
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    int h = hexValue(static_cast<std::uint8_t>(digits[i]));
    int l = hexValue(static_cast<std::uint8_t>(digits[i + 1]));
    // The first pair with a non-hex character ends the result, but the reader is already past the
    // closing '>', so parsing can go on.
    if (h < 0 || l < 0) break;
    out.push_back(static_cast<char>(h * 16 + l));
  }
  return std::make_shared<PdfObjectString>(std::move(out), true);
}

Result<bool> PdfParser::parseBool() {
  // The shorter word is tried with its own Peek, because asking for five bytes would fail when
  // "true" is the last thing in the input.
  auto four = reader_->Peek(4);
  if (!four.status) return four.status.error();
  if (four.bytes.AsStringView() == "true") {
    (void)reader_->Discard(4);
    return true;
  }
  auto five = reader_->Peek(5);
  if (!five.status) return five.status.error();
  if (five.bytes.AsStringView() == "false") {
    (void)reader_->Discard(5);
    return false;
  }
  return Error("unexpected boolean string");
}

// Skips four bytes without looking at them, so the caller must have seen "null" there, as
// parseObjectAt does.
Result<std::shared_ptr<PdfObjectNull>> PdfParser::parseNull() {
  auto d = reader_->Discard(4);
  if (!d) return d.error();
  return MakeNull();
}

Result<PdfObjectPtr> PdfParser::parseNumber() { return ParseNumber(*reader_); }

// Builds the reference without resolving it. Leading minus signs are outside the captured group,
// so "-5 0 R" refers to object 5; a number too large for 64 bits fails the match.
Result<std::shared_ptr<PdfObjectReference>> PdfParser::parseReference(std::string_view text) {
  std::int64_t num = 0, gen = 0;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), regexes().reReference, &num, &gen)) {
    Log.Debug("Error parsing reference");
    return Error("unable to parse reference");
  }
  return std::make_shared<PdfObjectReference>(this, num, gen);
}

Result<PdfObjectPtr> PdfParser::parseObject() { return parseObjectAt(0); }
Result<std::shared_ptr<PdfObjectArray>> PdfParser::parseArray() { return parseArrayAt(0); }
Result<std::shared_ptr<PdfObjectDictionary>> PdfParser::ParseDict() { return parseDictAt(0); }

// Consumes one object, with comments before it skipped by going round the loop. The order of the
// tests matters: "<<" has to be tried before "<", and a reference before a number, or "12 0 R"
// would be read as the number 12.
Result<PdfObjectPtr> PdfParser::parseObjectAt(int depth) {
  for (;;) {
    (void)skipSpaces();
    auto pk = reader_->Peek(2);
    std::uint8_t c0, c1;
    if (!pk.status) {
      if (!isEOF(pk.status) || pk.bytes.size() != 1) return pk.status.error();
      c0 = pk.bytes[0];
      // A single last byte is still a possible object, such as a one-digit number, so the missing
      // second byte is replaced by a space.
      c1 = ' ';
    } else {
      c0 = pk.bytes[0];
      c1 = pk.bytes[1];
    }
    if (c0 == '%') {
      auto cm = readComment();
      if (!cm) return cm.error();
      continue;
    }
    if (c0 == '(') {
      auto s = parseString();
      if (!s) return s.error();
      return PdfObjectPtr(std::move(s).value());
    }
    if (c0 == '/') {
      auto n = parseName();
      if (!n) return n.error();
      return PdfObjectPtr(MakeName(*n));
    }
    if (c0 == '<' && c1 == '<') {
      auto d = parseDictAt(depth + 1);
      if (!d) return d.error();
      return PdfObjectPtr(std::move(d).value());
    }
    if (c0 == '<') {
      auto s = parseHexString();
      if (!s) return s.error();
      return PdfObjectPtr(std::move(s).value());
    }
    if (c0 == '[') {
      auto a = parseArrayAt(depth + 1);
      if (!a) return a.error();
      return PdfObjectPtr(std::move(a).value());
    }
    // The status is ignored on purpose, since fewer than 15 bytes may be left. A reference is
    // recognised if it fits in this window up to its R: "1234567890 0 R" takes 14 bytes.
    ByteView look = reader_->Peek(15).bytes;
    std::string_view text = look.AsStringView();
    if (text.size() >= 4 && text.substr(0, 4) == "null") {
      auto n = parseNull();
      if (!n) return n.error();
      return PdfObjectPtr(std::move(n).value());
    }
    if ((text.size() >= 5 && text.substr(0, 5) == "false") || (text.size() >= 4 && text.substr(0, 4) == "true")) {
      auto b = parseBool();
      if (!b) return b.error();
      return PdfObjectPtr(MakeBool(*b));
    }
    const auto& re = regexes();
    if (RE2::PartialMatch(piece(look), re.reReference)) {
      // The pattern is anchored and allows just spaces, minus signs and digits before the R, so
      // the first R found is the right one. The text is copied out because look is a view and the
      // reader moves on next.
      std::size_t rpos = text.find('R');
      std::string refText(text.substr(0, rpos + 1));
      (void)reader_->Discard(rpos + 1);
      auto ref = parseReference(refText);
      if (!ref) return ref.error();
      return PdfObjectPtr(std::move(ref).value());
    }
    if (RE2::PartialMatch(piece(look), re.reNumeric) || RE2::PartialMatch(piece(look), re.reExponential)) {
      std::size_t before = reader_->Buffered();
      std::int64_t at = GetFileOffset();
      auto n = parseNumber();
      if (!n) return n.error();
      // A lookahead that matched only a separator (",5") consumes nothing; stop there
      // rather than give the same number forever.
      if (reader_->Buffered() == before && GetFileOffset() == at) {
        Log.Debug("ERROR Unknown (peek \"{}\")", text);
        return Error("object parsing error - unexpected pattern");
      }
      return n;
    }
    Log.Debug("ERROR Unknown (peek \"{}\")", text);
    return Error("object parsing error - unexpected pattern");
  }
}

Result<std::shared_ptr<PdfObjectArray>> PdfParser::parseArrayAt(int depth) {
  // A depth equal to the limit is still allowed. The check comes before anything is read, which
  // bounds the recursion and so the use of the call stack.
  if (depth > limits_.maxNestingDepth) return common::LimitError("nesting depth of arrays and dictionaries");
  auto arr = makeObject<PdfObjectArray>();
  (void)reader_->ReadByte();
  for (;;) {
    (void)skipSpaces();
    auto pk = reader_->Peek(1);
    if (!pk.status) return pk.status.error();
    if (pk.bytes[0] == ']') {
      (void)reader_->ReadByte();
      break;
    }
    // The depth is passed on unchanged, since parseObjectAt adds one when it enters a nested
    // container.
    auto obj = parseObjectAt(depth);
    if (!obj) return obj.error();
    arr->Append(std::move(obj).value());
  }
  return arr;
}

Result<std::shared_ptr<PdfObjectDictionary>> PdfParser::parseDictAt(int depth) {
  if (depth > limits_.maxNestingDepth) return common::LimitError("nesting depth of arrays and dictionaries");
  auto dict = makeObject<PdfObjectDictionary>();
  dict->parser = this;
  auto c = reader_->ReadByte();
  if (!c || *c != '<') return Error("invalid dict");
  c = reader_->ReadByte();
  if (!c || *c != '<') return Error("invalid dict");
  for (;;) {
    (void)skipSpaces();
    (void)skipComments();
    // Failures of the two skips above are not lost, because the end of input shows up again here.
    // The end marker needs both bytes, as a lone '>' is no valid key and makes parseName fail.
    auto pk = reader_->Peek(2);
    if (!pk.status) return pk.status.error();
    if (pk.bytes[0] == '>' && pk.bytes[1] == '>') {
      (void)reader_->Discard(2);
      break;
    }
    auto key = parseName();
    if (!key) {
      Log.Debug("ERROR Returning name err {}", key.error().message());
      return key.error();
    }
    std::string keyName = std::move(key).value();
    // Handles a null value written straight after its key. "/Parentnull/Type" is read as the key
    // "Parentnull", and the slash that follows shows that no value is coming, so Parent is set to
    // null. With anything else next, the full name is kept as the key; the key "null" itself is
    // too short to qualify.
    if (keyName.size() > 4 && keyName.compare(keyName.size() - 4, 4, "null") == 0) {
      std::string newKey = keyName.substr(0, keyName.size() - 4);
      Log.Debug("Taking care of null bug ({})", keyName);
      Log.Debug("New key \"{}\" = null", newKey);
      (void)skipSpaces();
      auto nx = reader_->Peek(1);
      if (!nx.status) return nx.status.error();
      if (nx.bytes[0] == '/') {
        dict->Set(newKey, MakeNull());
        continue;
      }
    }
    (void)skipSpaces();
    auto val = parseObjectAt(depth);
    if (!val) return val.error();
    dict->Set(keyName, std::move(val).value());
  }
  return dict;
}

// Returns a direct length as it is and resolves a reference under two guards. The set of object
// numbers stops a length that depends on itself, and the depth counter limits chains through
// different objects, since resolving one may parse another stream with its own length reference.
Result<PdfObjectPtr> PdfParser::traceStreamLength(const PdfObjectPtr& lengthObj) {
  auto ref = As<PdfObjectReference>(lengthObj);
  if (!ref) return lengthObj;
  if (streamLengthReferenceLookupInProgress_.count(ref->ObjectNumber)) {
    Log.Debug("Stream Length reference unresolved (illegal)");
    return Error("illegal recursive loop");
  }
  if (lengthChainDepth_ >= limits_.maxLengthChain) return common::LimitError("nested /Length resolutions");
  streamLengthReferenceLookupInProgress_.insert(ref->ObjectNumber);
  ++lengthChainDepth_;
  // Stream data is read from the current position right after this method returns, so Resolve has
  // to leave the reader where it was.
  auto r = Resolve(lengthObj);
  // The guard is cleared on every way out, so a failed resolution does not make later
  // streams that name the same object fail as a loop.
  --lengthChainDepth_;
  streamLengthReferenceLookupInProgress_.erase(ref->ObjectNumber);
  return r;
}

Result<PdfObjectPtr> PdfParser::ParseIndirectObject() {
  auto indirect = makeObject<PdfIndirectObject>();
  indirect->parser = this;
  const auto& re = regexes();

  // Fewer than 20 bytes may remain for a short object at the end of the file, so the end of input
  // is no failure yet; it is returned below if no header is found either.
  auto pk = reader_->Peek(20);
  if (!pk.status && !isEOF(pk.status)) {
    Log.Debug("ERROR: Fail to read indirect obj");
    return pk.status.error();
  }
  // A copy, so that the match groups stay valid while the reader advances.
  std::string head = ToString(pk.bytes);
  re2::StringPiece match;
  std::int64_t num = 0, gen = 0;
  re2::StringPiece input(head);
  re2::StringPiece groups[3];
  if (!re.reIndirectObject.Match(input, 0, input.size(), RE2::UNANCHORED, groups, 3)) {
    if (isEOF(pk.status)) return pk.status.error();
    Log.Debug("ERROR: Unable to find object signature ({})", head);
    return Error("unable to detect indirect object signature");
  }
  std::size_t start = static_cast<std::size_t>(groups[0].data() - input.data());
  // The match is not anchored, so stray bytes before the object number are dropped.
  if (start > 0) (void)reader_->Discard(start);
  // Read just to move past the header; the numbers are taken from the match.
  std::vector<std::uint8_t> hb(groups[0].size());
  if (auto r = ReadAtLeast(hb.data(), hb.size()); !r) {
    Log.Debug("ERROR: unable to read - {}", r.error().message());
    return r.error();
  }
  (void)RE2::PartialMatch(groups[0], re.reIndirectObject, &num, &gen);
  indirect->ObjectNumber = num;
  indirect->GenerationNumber = gen;

  // Takes one item per turn. A dictionary, string, name or array is stored and the loop goes on,
  // because "stream" or "endobj" may follow. Numbers, booleans, null and references reach the last
  // branch and return at once, leaving "endobj" unread.
  for (;;) {
    auto bb = reader_->Peek(2);
    if (!bb.status) return bb.status.error();
    std::uint8_t c0 = bb.bytes[0], c1 = bb.bytes[1];
    if (IsWhiteSpace(c0)) {
      (void)skipSpaces();
    } else if (c0 == '%') {
      (void)skipComments();
    } else if (c0 == '<' && c1 == '<') {
      auto d = ParseDict();
      if (!d) return d.error();
      indirect->Inner = std::move(d).value();
    } else if (c0 == '(' || c0 == '/' || c0 == '[' || c0 == '<') {
      auto o = parseObject();
      if (!o) return o.error();
      indirect->Inner = std::move(o).value();
    } else if (c0 == ']') {
      Log.Debug("WARNING: ']' character not being used as an array ending marker. Skipping.");
      (void)reader_->Discard(1);
    } else if (c0 == 'e') {
      auto line = readTextLine();
      if (!line) return line.error();
      if (line->size() >= 6 && line->compare(0, 6, "endobj") == 0) {
        if (!indirect->Inner) {
          Log.Debug("INCOMPATIBILITY: Indirect object not containing an object - assuming null object");
          indirect->Inner = MakeNull();
        }
        return PdfObjectPtr(indirect);
      }
    } else if (c0 == 's' && reader_->Peek(6).bytes.AsStringView() == "stream") {
      auto ahead = reader_->Peek(10).bytes;
      // k counts the bytes up to the data: the keyword, one stray blank if present, then a single
      // CR, LF or CR LF. For "stream", a space and CR LF that is 6 + 1 + 2 = 9. Further line
      // breaks are kept, as they may belong to the data.
      std::size_t k = 6;
      if (ahead.size() > 6 && (ahead[6] == 0x00 || ahead[6] == 0x09 || ahead[6] == 0x0C || ahead[6] == 0x20)) {
        Log.Debug("Non-conformant PDF not ending stream line properly with EOL marker");
        k = 7;
      }
      if (ahead.size() > k && ahead[k] == '\r') {
        ++k;
        if (ahead.size() > k && ahead[k] == '\n') ++k;
      } else if (ahead.size() > k && ahead[k] == '\n') {
        ++k;
      }
      (void)reader_->Discard(k);

      auto dict = As<PdfObjectDictionary>(indirect->Inner);
      if (!dict) return Error("stream object missing dictionary");
      auto slo = traceStreamLength(dict->Get("Length"));
      if (!slo) {
        Log.Debug("Fail to trace stream length: {}", slo.error().message());
        return slo.error();
      }
      auto pstreamLength = As<PdfObjectInteger>(*slo);
      if (!pstreamLength) return Error("stream length needs to be an integer");
      std::int64_t streamLength = pstreamLength->val;
      if (streamLength < 0) return Error("stream needs to be longer than 0");

      std::int64_t streamStartOffset = GetFileOffset();
      std::int64_t nextObjectOffset = xrefNextObjectOffset(streamStartOffset);
      // The declared length would run into the next object known to the cross-reference data. With
      // the data at 1000, the next object at 1500 and a declared length of 600, the length becomes
      // 500 - 17 = 483, and the dictionary is updated to agree with the bytes read.
      if (streamStartOffset < nextObjectOffset && streamLength > nextObjectOffset - streamStartOffset) {
        Log.Debug("Expected ending at {}", streamStartOffset + streamLength);
        Log.Debug("Next object starting at {}", nextObjectOffset);
        std::int64_t newLength = nextObjectOffset - streamStartOffset - 17;
        if (newLength < 0) return Error("invalid stream length, going past boundaries");
        Log.Debug("Attempting a length correction to {}...", newLength);
        streamLength = newLength;
        dict->Set("Length", MakeInteger(streamLength));
      }
      // Checked before the buffer is allocated, so a false length can't ask for more memory than
      // the file has bytes.
      if (streamLength > fileSize_) {
        Log.Debug("ERROR: Stream length cannot be larger than file size");
        return Error("invalid stream length, larger than file size");
      }
      Bytes data(static_cast<std::size_t>(streamLength));
      if (auto r = ReadAtLeast(data.data(), data.size()); !r) {
        Log.Debug("ERROR stream ({}): {}", data.size(), "data");
        Log.Debug("ERROR: {}", r.error().message());
        return r.error();
      }
      auto stream = makeObject<PdfObjectStream>();
      stream->parser = this;
      stream->ObjectNumber = indirect->ObjectNumber;
      stream->GenerationNumber = indirect->GenerationNumber;
      stream->Dict = dict;
      stream->Stream = std::move(data);
      (void)skipSpaces();
      (void)reader_->Discard(9);
      (void)skipSpaces();
      // Nine bytes, the length of "endstream", were skipped without being compared, along with the
      // space around them. A following "endobj" stays unread.
      return PdfObjectPtr(stream);
    } else {
      auto o = parseObject();
      indirect->Inner = o ? std::move(o).value() : nullptr;
      if (!indirect->Inner) {
        Log.Debug("INCOMPATIBILITY: Indirect object not containing an object - assuming null object");
        indirect->Inner = MakeNull();
      }
      if (!o) return o.error();
      return PdfObjectPtr(indirect);
    }
  }
}

Result<Version> PdfParser::parsePdfVersion() {
  (void)rs_->Seek(0, Whence::Start);
  std::uint8_t buf[20];
  std::size_t n = 0;
  if (auto r = rs_->Read(buf, sizeof buf)) n = *r;
  int major = 0, minor = 0;
  re2::StringPiece head(reinterpret_cast<const char*>(buf), n);
  Version v;
  // The header may begin anywhere as long as it fits in the first 20 bytes; offsets then still
  // count from byte 0 of the source.
  if (RE2::PartialMatch(head, regexes().rePdfVersion, &major, &minor)) {
    v = Version{major, minor};
    SetFileOffset(0);
  } else {
    auto top = seekPdfVersionTopDown();
    if (!top) {
      Log.Debug("Failed recovery - unable to find version");
      return top.error();
    }
    v = *top;
    // A header without its '%' at the very start would put the start before byte 0.
    docStart_ = std::max<std::int64_t>(GetFileOffset() - 8, 0);
    // From here on offset 0 means the header, so that offsets written relative to it lead to the
    // right place. A header found behind 100 bytes leaves the reader at 108, and 108 - 8 gives a
    // start of 100.
    offsetView_ = std::make_unique<OffsetReadSeeker>(base_.get(), docStart_);
    rs_ = offsetView_.get();
    auto sk = rs_->Seek(0, Whence::Start);
    if (!sk) return sk.error();
  }
  resetReader();
  Log.Debug("Pdf version {}.{}", v.Major, v.Minor);
  return v;
}

// Scans byte by byte from the start for "PDF-", a digit, '.' and a digit. It returns with the
// reader just behind the last digit, and parsePdfVersion counts back from there.
Result<Version> PdfParser::seekPdfVersionTopDown() {
  (void)rs_->Seek(0, Whence::Start);
  resetReader();
  std::uint8_t last[20] = {};
  for (;;) {
    auto b = reader_->ReadByte();
    if (!b) {
      if (common::Is(b.error(), ErrEOF)) return Error("version not found");
      return b.error();
    }
    std::uint8_t c = *b;
    // last holds the 20 bytes before c, newest at index 19. For "PDF-1.7", c is '7', last[18] is
    // '1' and 'P' sits at index 14.
    if (IsDecimalDigit(c) && last[19] == '.' && IsDecimalDigit(last[18]) && last[17] == '-' && last[16] == 'F' &&
        last[15] == 'D' && last[14] == 'P') {
      return Version{last[18] - '0', c - '0'};
    }
    std::memmove(last, last + 1, 19);
    last[19] = c;
  }
}

}  // namespace doriziveze::core
