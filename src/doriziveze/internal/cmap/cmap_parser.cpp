/*
 * Reads a CMap program and fills a CMap with its header fields, codespace ranges and mappings.
 * parseObject peeks at two bytes and hands over to the reader for that kind of object; arrays and
 * dictionaries call it again for their elements. parse takes one object at a time and, on a
 * keyword, calls the method that consumes the rest of that field or section. They share one reader
 * that only moves forward, so each method must leave it just past what it used. The end of the
 * program travels up as ErrEOF, and each level decides whether it is a normal end or a failure.
 */
#include "doriziveze/internal/cmap/cmap_parser.h"

#include <fmt/format.h>

#include <unordered_map>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/strutils/strutils.h"

namespace doriziveze::internal::cmap {

using common::Error;
using common::ErrEOF;
using common::Log;
using common::Result;
using common::Status;

namespace {

bool isWhite(std::uint8_t c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
// The value of a hexadecimal digit, or -1, which parseHexString uses to drop a byte and
// parseNameText to reject an escape.
int hexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Such a byte ends a name but is not part of it: parseNameText only peeks at it, so in /a[ the
// bracket is still there to start an array.
bool endsName(std::uint8_t c) {
  return isWhite(c) || c == '(' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']';
}
bool endsOperand(std::uint8_t c) {
  return isWhite(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
         c == ']' || c == '{' || c == '}';
}
bool isEOF(const Error& e) { return common::Is(e, ErrEOF); }

// Appends the byte as the UTF-8 form of the character with that number, so names are always UTF-8:
// 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void appendLatin1(std::string& s, std::uint8_t b) {
  if (b < 0x80) {
    s += static_cast<char>(b);
  } else {
    s += static_cast<char>(0xC0 | (b >> 6));
    s += static_cast<char>(0x80 | (b & 0x3F));
  }
}

// Stands in for a lower end that is not a hex string. Its code is 0 and its length 0, so in a
// range only an empty upper end passes the equal-length test.
CMapObject emptyHex() {
  CMapObject o;
  o.kind = CMapObjectKind::HexString;
  return o;
}

}  // namespace

// The big-endian value of the last four bytes at most: <8130> gives 0x8130, <0102030405> gives
// 0x02030405, and an empty string gives 0.
CharCode CMapObject::code() const {
  CharCode v = 0;
  std::size_t from = text.size() > 4 ? text.size() - 4 : 0;
  for (std::size_t i = from; i < text.size(); ++i) v = (v << 8) | static_cast<std::uint8_t>(text[i]);
  return v;
}

std::u32string hexToRunes(const std::string& hex) {
  // The test only decides on the log line, and a single byte passes without one; the bytes go to
  // the decoder unchanged in each case.
  if (hex.size() % 2 == 1 && hex.size() > 1) Log.Debug("hexToRunes: padding an odd length of {}", hex.size());
  return strutils::UTF16ToRunes(hex);
}

CMapParser::CMapParser(common::ByteView content, const common::Limits& limits)
    : source_(common::MemoryReadSeeker::View(content)), reader_(source_.get()), limits_(limits) {}

// The bytes the reader holds, filling it when empty; empty at the end of the program. Scanning
// this view and then discarding what was used costs one call per buffer, not per byte.
common::ByteView CMapParser::buffered() {
  std::size_t n = reader_.Buffered();
  // The peek's status is not looked at, because callers take an empty view as the end.
  return reader_.Peek(n > 0 ? n : core::BufferedReader::kSize).bytes;
}

// Elements of arrays and dictionaries are bounded like entries: each costs an object's memory.
Status CMapParser::countElement() {
  // One running total for the parser, not reset between arrays, so many small arrays count like
  // one big one. Exactly maxCMapEntries elements still pass.
  if (++elements_ > limits_.maxCMapEntries) return common::LimitError("CMap array and dictionary elements");
  return {};
}

void CMapParser::skipSpaces() {
  for (;;) {
    auto v = buffered();
    std::size_t k = 0;
    while (k < v.size() && isWhite(v[k])) ++k;
    (void)reader_.Discard(k);
    // The view's bytes may be stale after the discard, but k and its size are not. When all of it
    // was white, the run may go on in the next buffer, so the loop refills.
    if (v.empty() || k < v.size()) return;
  }
}

// Reads the next object of whatever kind. Only a comment makes the loop go round, as it yields no
// object. The depth is that of the enclosing array or dictionary, and each nested one gets one
// more.
Result<CMapObject> CMapParser::parseObject(int depth) {
  for (;;) {
    skipSpaces();
    // Two bytes are needed to tell << from a hex string and a negative number from an operand
    // starting with a minus sign. They are only peeked at, so each method called below still finds
    // its own opening delimiter.
    auto p = reader_.Peek(2);
    if (!p.status) return p.status.error();
    std::uint8_t c = p.bytes[0];
    if (c == '%') {
      if (auto st = parseComment(); !st) return st.error();
      continue;
    }
    if (c == '/') {
      auto n = parseNameText();
      if (!n) return n.error();
      CMapObject o;
      o.kind = CMapObjectKind::Name;
      o.text = std::move(*n);
      return o;
    }
    if (c == '(') return parseString();
    if (c == '[') return parseArray(depth + 1);
    if (c == '<') return p.bytes[1] == '<' ? parseDict(depth + 1) : parseHexString();
    if (isDigit(c) || (c == '-' && isDigit(p.bytes[1]))) return parseNumber();
    return parseOperand();
  }
}

Status CMapParser::parseComment() {
  skipSpaces();
  auto first = reader_.ReadByte();
  if (!first) return first.error();
  if (*first != '%') return Error(ErrBadCMapComment);
  for (;;) {
    auto p = reader_.Peek(1);
    // The end of the program ends a comment without an error; the next peek in parseObject reports
    // it. A line end is left in place for skipSpaces.
    if (!p.status) return {};
    if (p.bytes[0] == '\r' || p.bytes[0] == '\n') return {};
    (void)reader_.ReadByte();
  }
}

// Reads a name and returns it without its slash. It serves parseObject and also parseDict, which
// calls it directly because a key must be a name.
Result<std::string> CMapParser::parseNameText() {
  auto first = reader_.ReadByte();
  if (!first) return first.error();
  if (*first != '/') {
    Log.Debug("ERROR: Name starting with {} ({:x})", static_cast<char>(*first), *first);
    return Error(fmt::format("invalid name: ({})", static_cast<char>(*first)));
  }
  std::string name;
  for (;;) {
    auto p = reader_.Peek(1);
    // Unlike a string, a name needs no closing mark, so the end of the program completes it.
    if (!p.status) break;
    std::uint8_t c = p.bytes[0];
    if (endsName(c)) break;
    if (c == '#') {
      // An escape is the # and two hexadecimal digits, all three peeked at together and discarded
      // only once both digits are valid: #41 gives 4 * 16 + 1 = 65, the letter A.
      auto h = reader_.Peek(3);
      if (!h.status) return h.status.error();
      int hi = hexValue(h.bytes[1]);
      int lo = hexValue(h.bytes[2]);
      if (hi < 0 || lo < 0) return Error("encoding/hex: invalid byte in name escape");
      (void)reader_.Discard(3);
      appendLatin1(name, static_cast<std::uint8_t>(hi * 16 + lo));
      continue;
    }
    (void)reader_.ReadByte();
    appendLatin1(name, c);
  }
  return name;
}

Result<CMapObject> CMapParser::parseString() {
  (void)reader_.ReadByte();  // "("
  CMapObject o;
  o.kind = CMapObjectKind::String;
  // Counts open parentheses so that balanced inner ones stay in the text: for (a(b)c) it goes 1,
  // 2, 1, 0 and the result is a(b)c. Escaped parentheses are handled earlier and do not count.
  int depth = 1;
  for (;;) {
    auto b = reader_.ReadByte();
    if (!b) return b.error();
    std::uint8_t c = *b;
    if (c == '\\') {
      auto e = reader_.ReadByte();
      if (!e) return e.error();
      switch (*e) {
        case '(': case ')': case '\\': o.text += static_cast<char>(*e); break;
        case 'b': o.text += '\b'; break;
        case 'f': o.text += '\f'; break;
        case 'n': o.text += '\n'; break;
        case 'r': o.text += '\r'; break;
        case 't': o.text += '\t'; break;
        default:
          if (*e >= '0' && *e <= '7') {
            // An octal escape has one to three digits, so up to two more are looked at and only
            // those that are octal digits are consumed: \101 gives 1, then 8, then 65, the letter
            // A.
            auto more = reader_.Peek(2);
            if (!more.status) return more.status.error();
            unsigned v = static_cast<unsigned>(*e - '0');
            // Copied first: reading moves the peeked view.
            std::uint8_t m0 = more.bytes[0], m1 = more.bytes[1];
            if (m0 >= '0' && m0 <= '7') {
              v = v * 8 + static_cast<unsigned>(m0 - '0');
              (void)reader_.ReadByte();
              if (m1 >= '0' && m1 <= '7') {
                v = v * 8 + static_cast<unsigned>(m1 - '0');
                (void)reader_.ReadByte();
              }
            }
            // Three digits can exceed a byte; the low eight bits are kept, so \777 (511) becomes
            // 0xFF.
            o.text += static_cast<char>(v & 0xFF);
          }
          // Any other escaped byte is dropped with its backslash.
          break;
      }
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return o;
    }
    o.text += static_cast<char>(c);
  }
}

Result<CMapObject> CMapParser::parseHexString() {
  (void)reader_.ReadByte();  // "<"
  std::string digits;
  // Works buffer by buffer. Digits collect across refills, so a string may span buffers; an empty
  // view before the closing mark means the program ended inside the string.
  for (bool closed = false; !closed;) {
    auto v = buffered();
    if (v.empty()) return common::Error(ErrEOF);
    std::size_t k = 0;
    for (; k < v.size(); ++k) {
      if (v[k] == '>') {
        closed = true;
        // Steps over the closing mark so that the discard below removes it too.
        ++k;
        break;
      }
      if (hexValue(v[k]) >= 0) digits += static_cast<char>(v[k]);  // white space and others dropped
    }
    (void)reader_.Discard(k);
  }
  // A missing last digit counts as 0: <ABC> is read as AB C0. Pairs are formed only after this, so
  // the loop below can always read digits[i + 1].
  if (digits.size() % 2 == 1) {
    Log.Debug("parseHexString: appending '0' to {}", digits);
    digits += '0';
  }
  CMapObject o;
  o.kind = CMapObjectKind::HexString;
  o.text.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    auto c0 = static_cast<std::uint8_t>(digits[i]);
    auto c1 = static_cast<std::uint8_t>(digits[i + 1]);
    o.text += static_cast<char>(hexValue(c0) * 16 + hexValue(c1));
  }
  return o;
}

Result<CMapObject> CMapParser::parseArray(int depth) {
  // Tested before anything is read or recursed into, so the limit also bounds how deep parseObject
  // and this method can stack up.
  if (depth > limits_.maxNestingDepth) return common::LimitError("CMap array and dictionary nesting");
  (void)reader_.ReadByte();  // "["
  CMapObject o;
  o.kind = CMapObjectKind::Array;
  for (;;) {
    // The closing bracket must be looked for here, since parseObject has no case for it and would
    // fail with an empty operand.
    skipSpaces();
    auto p = reader_.Peek(1);
    if (!p.status) return p.status.error();
    if (p.bytes[0] == ']') {
      (void)reader_.ReadByte();
      return o;
    }
    // Counted before the element is parsed, so the limit stops the work before the object is
    // built.
    if (auto st = countElement(); !st) return st.error();
    auto e = parseObject(depth);
    if (!e) return e.error();
    o.array.push_back(std::move(*e));
  }
}

Result<CMapObject> CMapParser::parseDict(int depth) {
  if (depth > limits_.maxNestingDepth) return common::LimitError("CMap array and dictionary nesting");
  auto open = reader_.Peek(2);
  if (!open.status || open.bytes[0] != '<' || open.bytes[1] != '<') return Error(ErrBadCMapDict);
  (void)reader_.Discard(2);
  CMapObject o;
  o.kind = CMapObjectKind::Dict;
  std::unordered_map<std::string, std::size_t> index;  // a repeated key replaces its value
  for (;;) {
    skipSpaces();
    auto p = reader_.Peek(2);
    if (!p.status) return p.status.error();
    if (p.bytes[0] == '>' && p.bytes[1] == '>') {
      (void)reader_.Discard(2);
      return o;
    }
    auto key = parseNameText();
    if (!key) {
      Log.Debug("ERROR: Returning name. err={}", key.error().message());
      return key.error();
    }
    skipSpaces();
    if (auto st = countElement(); !st) return st.error();
    auto val = parseObject(depth);
    if (!val) return val.error();
    // The new value takes the place of the old one, so the entry keeps its first position and each
    // key occurs once in o.dict.
    if (auto it = index.find(*key); it != index.end()) {
      o.dict[it->second].value = std::move(*val);
    } else {
      // The size before the push is the new entry's position. The key is copied here because the
      // next line moves it away.
      index.emplace(*key, o.dict.size());
      o.dict.push_back({std::move(*key), std::move(*val)});
    }
    skipSpaces();
    // A value may be followed by def, as in /Supplement 0 def. It is skipped so that the loop next
    // meets a key or the closing marks.
    auto d = reader_.Peek(3);
    if (!d.status) return d.status.error();
    if (d.bytes[0] == 'd' && d.bytes[1] == 'e' && d.bytes[2] == 'f') (void)reader_.Discard(3);
  }
}

Result<CMapObject> CMapParser::parseNumber() {
  auto n = core::ParseNumber(reader_);
  if (!n) return n.error();
  CMapObject o;
  if (auto i = core::As<core::PdfObjectInteger>(*n)) {
    o.kind = CMapObjectKind::Int;
    o.ival = i->val;
  } else if (auto f = core::As<core::PdfObjectFloat>(*n)) {
    o.kind = CMapObjectKind::Float;
    o.fval = f->val;
  } else {
    return Error("unhandled number type");
  }
  return o;
}

// Reads a bare word such as def or begincidrange, up to a delimiter that stays unread. A word that
// fills the view goes on in the next one.
Result<CMapObject> CMapParser::parseOperand() {
  CMapObject o;
  o.kind = CMapObjectKind::Operand;
  for (;;) {
    auto v = buffered();
    std::size_t k = 0;
    while (k < v.size() && !endsOperand(v[k])) ++k;
    // Copied before the discard, which may invalidate the view.
    o.text.append(reinterpret_cast<const char*>(v.data()), k);
    (void)reader_.Discard(k);
    if (v.empty() || k < v.size()) break;
  }
  // Reached when the object starts with a delimiter parseObject has no case for, such as a closing
  // bracket or a brace. Nothing was consumed, so returning an empty operand would make the caller
  // meet the same byte forever.
  if (o.text.empty()) return Error("invalid operand (empty)");
  return o;
}

// -- the CMap level

Status CMapParser::parse(CMap& cm) {
  // The argument of usecmap comes before it, as in /Base usecmap, so the previous top-level object
  // is kept. Objects consumed by the methods called below never become prev.
  bool havePrev = false;
  CMapObject prev;
  for (;;) {
    auto r = parseObject();
    if (!r) {
      // The end of the program is the normal way out, even in the middle of an object at this
      // level; what was stored so far stays.
      if (isEOF(r.error())) return {};
      Log.Debug("ERROR: parsing CMap: {}", r.error().message());
      return r.error();
    }
    CMapObject& o = *r;
    Status st;
    if (o.kind == CMapObjectKind::Name) {
      if (o.text == "CMapName") st = parseName(cm);
      else if (o.text == "CMapType") st = parseType(cm);
      else if (o.text == "CMapVersion") st = parseVersion(cm);
      else if (o.text == "CIDSystemInfo") st = parseSystemInfo(cm);
    } else if (o.kind == CMapObjectKind::Operand) {
      if (o.text == "usecmap") {
        if (!havePrev) {
          Log.Debug("ERROR: usecmap with no arg");
          return Error(ErrBadCMap);
        }
        if (prev.kind != CMapObjectKind::Name) {
          Log.Debug("ERROR: usecmap arg not a name");
          return Error(ErrBadCMap);
        }
        // Only the name is recorded; the base map is not loaded here.
        cm.usecmap_ = prev.text;
      } else if (o.text == "begincodespacerange") {
        st = parseCodespaceRange(cm);
      } else if (o.text == "begincidrange") {
        st = parseCIDRange(cm, false);
      } else if (o.text == "begincidchar") {
        st = parseCIDRange(cm, true);
      } else if (o.text == "beginbfchar") {
        st = parseBfchar(cm);
      } else if (o.text == "beginbfrange") {
        st = parseBfrange(cm);
      } else if (o.text == "CIDSystemInfo") {
        // The key is also accepted without its slash, when it reads as an operand.
        st = parseSystemInfo(cm);
      }
    }
    // An end of the program inside a header field arrives here as an error and fails the parse,
    // while the mapping sections turn it into success themselves.
    if (!st) return st;
    prev = std::move(o);
    havePrev = true;
  }
}

Status CMapParser::parseName(CMap& cm) {
  std::string name;
  // Up to 20 objects are read in search of def. A name starts the value afresh and later bare
  // words are joined to it with spaces, so /CMapName /My Font def gives "My Font". Words before
  // any name are ignored.
  for (int i = 0; i < 20; ++i) {
    auto o = parseObject();
    if (!o) return o.error();
    if (o->kind == CMapObjectKind::Name) {
      name = o->text;
    } else if (o->kind == CMapObjectKind::Operand) {
      if (o->text == "def") {
        cm.name_ = name;
        return {};
      }
      if (!name.empty()) {
        Log.Debug("parseName: State error. o={} name={}", o->text, name);
        name += ' ';
        name += o->text;
        Log.Debug("parseName: {}", name);
      }
    }
  }
  Log.Debug("ERROR: parseName: No def ");
  return Error(ErrBadCMap);
}

Status CMapParser::parseType(CMap& cm) {
  int ctype = 0;
  // A value and its def take two objects. Unlike in parseName, a missing def is no error: after
  // three objects the last integer seen is kept, or 0 if there was none.
  for (int i = 0; i < 3; ++i) {
    auto o = parseObject();
    if (!o) return o.error();
    if (o->isOperand("def")) break;
    if (o->kind == CMapObjectKind::Int) {
      ctype = static_cast<int>(o->ival);
    } else if (o->kind == CMapObjectKind::Operand) {
      Log.Error("parseType: state error. o={}", o->text);
      return Error(ErrBadCMap);
    }
  }
  cm.ctype_ = ctype;
  return {};
}

Status CMapParser::parseVersion(CMap& cm) {
  std::string version;
  for (int i = 0; i < 3; ++i) {
    auto o = parseObject();
    if (!o) return o.error();
    if (o->isOperand("def")) break;
    switch (o->kind) {
      case CMapObjectKind::Int: version = fmt::format("{}", o->ival); break;
      // This format writes six decimals, so 1.5 becomes "1.500000", while an integer 1 becomes
      // "1".
      case CMapObjectKind::Float: version = fmt::format("{:f}", o->fval); break;
      case CMapObjectKind::String: version = o->text; break;
      case CMapObjectKind::Operand:
        Log.Debug("ERROR: parseVersion: state error. o={}", o->text);
        return Error(ErrBadCMap);
      default: Log.Debug("ERROR: parseVersion: Bad type."); break;
    }
  }
  cm.version_ = version;
  return {};
}

Status CMapParser::parseSystemInfo(CMap& cm) {
  // Two shapes are read: a << >> dictionary, which arrives as one object, and the form 3 dict dup
  // begin ... end, followed here piece by piece. inDict is set by begin; inDef holds from a key to
  // its def, so the leading 3 is not taken for a supplement.
  bool inDict = false, inDef = false, done = false;
  std::string key;
  CIDSystemInfo info;
  // The usual begin form with three entries takes 14 objects: four up to begin, three for each
  // entry, and end. The bound stops the search when no end follows.
  for (int i = 0; i < 50 && !done; ++i) {
    auto r = parseObject();
    if (!r) return r.error();
    const CMapObject& o = *r;
    switch (o.kind) {
      case CMapObjectKind::Dict: {
        const CMapObject* reg = nullptr;
        const CMapObject* ord = nullptr;
        const CMapObject* sup = nullptr;
        for (const auto& kv : o.dict) {
          if (kv.key == "Registry") reg = &kv.value;
          if (kv.key == "Ordering") ord = &kv.value;
          if (kv.key == "Supplement") sup = &kv.value;
        }
        // In this shape all three entries must be present with the right types. In the begin form
        // an absent one keeps its default.
        if (!reg || !ord || !sup || reg->kind != CMapObjectKind::String || ord->kind != CMapObjectKind::String ||
            sup->kind != CMapObjectKind::Int) {
          Log.Debug("ERROR: Bad System Info");
          return Error(ErrBadCMap);
        }
        info.Registry = reg->text;
        info.Ordering = ord->text;
        info.Supplement = static_cast<int>(sup->ival);
        done = true;
        break;
      }
      case CMapObjectKind::Operand:
        if (o.text == "begin") inDict = true;
        else if (o.text == "def") inDef = false;
        else if (o.text == "end") done = true;
        break;
      case CMapObjectKind::Name:
        if (inDict) {
          key = o.text;
          inDef = true;
        }
        break;
      case CMapObjectKind::String:
        if (inDef && key == "Registry") info.Registry = o.text;
        else if (inDef && key == "Ordering") info.Ordering = o.text;
        break;
      case CMapObjectKind::Int:
        if (inDef && key == "Supplement") info.Supplement = static_cast<int>(o.ival);
        break;
      default: break;
    }
  }
  if (!done) {
    Log.Debug("ERROR: Parsed System Info dict incorrectly");
    return Error(ErrBadCMap);
  }
  // Assigned only after a complete read, so a failure leaves the CMap's earlier value as it was.
  cm.systemInfo_ = std::move(info);
  return {};
}

Status CMapParser::parseCodespaceRange(CMap& cm) {
  // A section cut short by the end of the program is accepted if the CMap already has a codespace
  // range, from this section or an earlier one.
  auto endOfData = [&cm]() -> Status {
    if (!cm.codespaces_.empty()) return {};
    Log.Debug("ERROR: No codespaces in cmap.");
    return Error(ErrBadCMap);
  };
  for (;;) {
    auto lo = parseObject();
    if (!lo) return isEOF(lo.error()) ? endOfData() : Status(lo.error());
    if (lo->isOperand("endcodespacerange")) return {};
    if (lo->kind == CMapObjectKind::Operand) return Error("unexpected operand");
    CMapObject low = lo->kind == CMapObjectKind::HexString ? std::move(*lo) : emptyHex();
    auto hi = parseObject();
    if (!hi) return isEOF(hi.error()) ? endOfData() : Status(hi.error());
    if (hi->kind != CMapObjectKind::HexString) return Error("non-hex high");
    // Both ends must have the same length because it becomes the range's NumBytes: <00> <FF> is a
    // one-byte range, <0000> <00FF> a two-byte one.
    if (hi->text.size() != low.text.size()) return Error("unequal number of bytes in range");
    CharCode l = low.code(), h = hi->code();
    if (h < l) {
      Log.Debug("ERROR: Bad codespace. low=0x{:02x} high=0x{:02x}", l, h);
      return Error(ErrBadCMap);
    }
    // Asked before the range is stored, so a refused entry leaves the list unchanged.
    if (auto st = cm.addEntry(limits_); !st) return st;
    cm.codespaces_.push_back({static_cast<int>(hi->text.size()), l, h});
    Log.Trace("Codespace low: 0x{:X}, high: 0x{:X}", l, h);
  }
}

// A cidrange section, or with `single` a cidchar section: the same reader, one code per entry.
Status CMapParser::parseCIDRange(CMap& cm, bool single) {
  const char* endOp = single ? "endcidchar" : "endcidrange";
  // The end of the program closes the section without an error. An entry cut short is dropped,
  // since addCID runs only once all its parts are read.
  auto eofOr = [](const Error& e) -> Status { return isEOF(e) ? Status() : Status(e); };
  for (;;) {
    auto s = parseObject();
    if (!s) return eofOr(s.error());
    if (s->isOperand(endOp)) return {};
    if (s->kind == CMapObjectKind::Operand) return Error("cid interval start must be a hex string");
    CMapObject start = s->kind == CMapObjectKind::HexString ? std::move(*s) : emptyHex();
    // A cidchar entry is a range of one code, so it skips the reading of an upper end.
    CharCode lo = start.code(), hi = lo;
    if (!single) {
      auto e = parseObject();
      if (!e) return eofOr(e.error());
      if (e->kind != CMapObjectKind::HexString) return Error("cid interval end must be a hex string");
      if (e->text.size() != start.text.size()) return Error("unequal number of bytes in range");
      hi = e->code();
      if (hi < lo) {
        Log.Debug("ERROR: invalid CID range. start=0x{:02x} end=0x{:02x}", lo, hi);
        return Error(ErrBadCMap);
      }
    }
    auto c = parseObject();
    if (!c) return eofOr(c.error());
    if (c->kind != CMapObjectKind::Int) return Error("cid start value must be an decimal number");
    if (c->ival < 0) return Error("invalid cid start value");
    if (auto st = cm.addEntry(limits_); !st) return st;
    // For <0020> <007E> 1 this adds one record, in which code 0x41 has CID 1 + 0x21 = 34. The cast
    // keeps the low 32 bits of a larger number.
    cm.addCID(lo, hi, static_cast<CharCode>(static_cast<std::uint64_t>(c->ival)));
    Log.Trace("CID range: <0x{:X}> <0x{:X}> {}", lo, hi, c->ival);
  }
}

Status CMapParser::parseBfchar(CMap& cm) {
  auto eofOr = [](const Error& e) -> Status { return isEOF(e) ? Status() : Status(e); };
  for (;;) {
    auto s = parseObject();
    if (!s) return eofOr(s.error());
    if (s->isOperand("endbfchar")) return {};
    if (s->kind == CMapObjectKind::Operand) return Error("unexpected operand");
    if (s->kind != CMapObjectKind::HexString) return Error("unexpected type");
    CharCode code = s->code();
    auto d = parseObject();
    if (!d) return eofOr(d.error());
    std::u32string runes;
    if (d->kind == CMapObjectKind::HexString) {
      runes = hexToRunes(d->text);
    } else if (d->kind == CMapObjectKind::Name) {
      Log.Debug("ERROR: Unexpected name. {}", d->text);
      // A glyph name is not looked up; the code is still mapped, to the replacement character.
      runes.assign(1, U'\uFFFD');
    } else if (d->isOperand("endbfchar")) {
      // The section ended where a text was due, so the code without one is dropped and the section
      // still succeeds.
      return {};
    } else if (d->kind == CMapObjectKind::Operand) {
      Log.Debug("ERROR: Unexpected operand. {}", d->text);
      return Error(ErrBadCMap);
    } else {
      Log.Debug("ERROR: Unexpected type.");
      return Error(ErrBadCMap);
    }
    if (auto st = cm.addEntry(limits_); !st) return st;
    cm.addText(code, code, runes, false);
  }
}

Status CMapParser::parseBfrange(CMap& cm) {
  auto eofOr = [](const Error& e) -> Status { return isEOF(e) ? Status() : Status(e); };
  for (;;) {
    auto f = parseObject();
    if (!f) return eofOr(f.error());
    if (f->isOperand("endbfrange")) return {};
    if (f->kind == CMapObjectKind::Operand) return Error("unexpected operand");
    if (f->kind != CMapObjectKind::HexString) return Error("unexpected type");
    CharCode first = f->code();
    auto l = parseObject();
    if (!l) return eofOr(l.error());
    if (l->kind == CMapObjectKind::Operand) {
      Log.Debug("ERROR: Imcomplete bfrange triplet");
      return Error(ErrBadCMap);
    }
    if (l->kind != CMapObjectKind::HexString) {
      Log.Debug("ERROR: Unexpected type");
      return Error(ErrBadCMap);
    }
    CharCode last = l->code();
    auto d = parseObject();
    if (!d) return eofOr(d.error());
    if (d->kind == CMapObjectKind::HexString) {
      // A reversed range with a single destination is skipped without being counted, and the
      // section goes on.
      if (last < first) continue;
      if (auto st = cm.addEntry(limits_); !st) return st;
      // With step set the last character advances with the code: <20> <22> <0041> gives A, B and C
      // from one record.
      cm.addText(first, last, hexToRunes(d->text), true);
    } else if (d->kind == CMapObjectKind::Array) {
      // The span is computed in 32 bits: <05> <08> needs four elements. It wraps to 0 when last is
      // one below first, which only an empty array matches.
      if (d->array.size() != static_cast<std::uint64_t>(static_cast<CharCode>(last - first + 1))) {
        Log.Debug("ERROR: Invalid number of items in array");
        return Error(ErrBadCMap);
      }
      CharCode code = first;
      for (const auto& e : d->array) {
        if (e.kind != CMapObjectKind::HexString) return Error("non-hex string in array");
        // Each element is an entry of its own, counted here in addition to its count as an array
        // element. A failure part way leaves the entries already added in the CMap.
        if (auto st = cm.addEntry(limits_); !st) return st;
        cm.addText(code, code, hexToRunes(e.text), false);
        ++code;
      }
    } else {
      Log.Debug("ERROR: Unexpected type");
      return Error(ErrBadCMap);
    }
  }
}

}  // namespace doriziveze::internal::cmap
