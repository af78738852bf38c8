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

int hexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint8_t at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

}  // namespace

bool isValidOperand(std::string_view text) {
  static const bool sorted = std::is_sorted(kValidOperands.begin(), kValidOperands.end());
  (void)sorted;
  return std::binary_search(kValidOperands.begin(), kValidOperands.end(), text);
}

ContentStreamParser::ContentStreamParser(std::string_view content, const Limits& limits)
    : limits_(&limits) {
  data_.reserve(content.size() + 1);
  data_.append(content);
  data_.push_back('\n');
}

std::string_view ContentStreamParser::peek(std::size_t n, bool* eof) const {
  std::size_t left = data_.size() - pos_;
  *eof = left < n;
  return std::string_view(data_).substr(pos_, std::min(n, left));
}

std::size_t ContentStreamParser::skipSpaces() {
  std::size_t start = pos_;
  while (pos_ < data_.size() && IsWhiteSpace(static_cast<std::uint8_t>(data_[pos_]))) ++pos_;
  return pos_ - start;
}

Status ContentStreamParser::skipComments() {
  for (;;) {
    skipSpaces();
    if (pos_ >= data_.size()) return ErrEOF;
    if (data_[pos_] != '%') return {};
    while (pos_ < data_.size() && data_[pos_] != '\r' && data_[pos_] != '\n') ++pos_;
    if (pos_ >= data_.size()) return ErrEOF;
  }
}

ContentStreamParser::Parsed ContentStreamParser::Parse() {
  Parsed out;
  ContentStreamOperation op;
  for (;;) {
    auto r = parseObject();
    if (!r) {
      if (!common::Is(r.error(), ErrEOF)) out.err = r.error();
      return out;
    }
    if (!r->isop) {
      op.Params.push_back(std::move(r->obj));
      continue;
    }
    op.Operand = std::static_pointer_cast<core::PdfObjectString>(r->obj)->val;
    if (op.Operand == "BI") {
      auto img = ParseInlineImage();
      if (!img) {
        // Content cut off inside an image ends like any other content: the operations
        // before BI stand. A BI operation always ends with its image.
        if (!common::Is(img.error(), ErrEOF)) out.err = img.error();
        return out;
      }
      op.Params.push_back(std::move(img).value());
    }
    out.ops.push_back(std::move(op));
    op = ContentStreamOperation();
  }
}

Result<ContentStreamParser::Object> ContentStreamParser::parseObject() { return parseObjectAt(0); }

Result<ContentStreamParser::Object> ContentStreamParser::parseObjectAt(int depth) {
  if (depth > limits_->maxNestingDepth) return common::LimitError("content object nesting depth");
  skipSpaces();
  for (;;) {
    bool eof = false;
    auto bb = peek(2, &eof);
    if (eof) return ErrEOF;
    std::uint8_t c0 = at(bb, 0), c1 = at(bb, 1);
    if (c0 == '%') {
      (void)skipComments();
      continue;
    }
    Result<PdfObjectPtr> r = PdfObjectPtr();
    if (c0 == '/') {
      auto name = parseName();
      if (!name) return name.error();
      return Object{core::MakeName(*name), false};
    } else if (c0 == '(') {
      r = parseString();
    } else if (c0 == '<' && c1 != '<') {
      r = parseHexString();
    } else if (c0 == '[') {
      r = parseArray(depth);
    } else if (IsFloatDigit(c0) || ((c0 == '-' || c0 == '+') && IsFloatDigit(c1))) {
      r = parseNumber();
    } else if (c0 == '<' && c1 == '<') {
      r = parseDict(depth);
    } else {
      auto kw = peek(5, &eof);
      if (kw.size() >= 4 && kw.substr(0, 4) == "null") {
        pos_ += 4;
        return Object{core::MakeNull(), false};
      }
      if ((kw.size() >= 5 && kw == "false") || (kw.size() >= 4 && kw.substr(0, 4) == "true")) {
        r = parseBool();
      } else {
        return parseOperand();
      }
    }
    if (!r) return r.error();
    return Object{std::move(r).value(), false};
  }
}

Result<ContentStreamParser::Object> ContentStreamParser::parseOperand() {
  std::size_t start = pos_;
  while (pos_ < data_.size()) {
    std::uint8_t c = static_cast<std::uint8_t>(data_[pos_]);
    if (IsWhiteSpace(c) || IsDelimiter(c)) break;
    ++pos_;
  }
  if (pos_ == start) {
    Log.Debug("ERROR: invalid operand at {}", pos_);
    return ErrInvalidOperand;
  }
  if (pos_ >= data_.size()) return ErrEOF;
  return Object{core::MakeString(std::string_view(data_).substr(start, pos_ - start)), true};
}

Result<std::string> ContentStreamParser::parseName() {
  if (pos_ >= data_.size() || data_[pos_] != '/') {
    char c = pos_ < data_.size() ? data_[pos_] : '?';
    return Error(fmt::format("invalid name: ({})", c));
  }
  ++pos_;
  std::string name;
  while (pos_ < data_.size()) {
    std::uint8_t c = static_cast<std::uint8_t>(data_[pos_]);
    if (IsWhiteSpace(c) || c == '(' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']') break;
    if (c == '#') {
      bool eof = false;
      auto hx = peek(3, &eof);
      if (eof) return ErrEOF;
      int h = hexValue(at(hx, 1)), l = hexValue(at(hx, 2));
      if (h >= 0 && l >= 0) {
        name.push_back(static_cast<char>(h * 16 + l));
        pos_ += 3;
        continue;
      }
      // Kept literally, as the object layer keeps it, so the name still matches its key.
      Log.Debug("ERROR: invalid hex following '#' in name; kept literally");
    }
    name.push_back(static_cast<char>(c));
    ++pos_;
  }
  return name;
}

Result<PdfObjectPtr> ContentStreamParser::parseString() {
  ++pos_;  // '('
  int depth = 1;
  std::string s;
  for (;;) {
    if (pos_ >= data_.size()) return ErrEOF;
    std::uint8_t c = static_cast<std::uint8_t>(data_[pos_++]);
    if (c == '\\') {
      if (pos_ >= data_.size()) return ErrEOF;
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
            if (data_.size() - pos_ < 2) return ErrEOF;
            unsigned v = e - '0';
            for (int k = 0; k < 2 && IsOctalDigit(static_cast<std::uint8_t>(data_[pos_])); ++k) {
              v = v * 8 + static_cast<unsigned>(data_[pos_] - '0');
              ++pos_;
            }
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
  return PdfObjectPtr(core::MakeString(s));
}

Result<PdfObjectPtr> ContentStreamParser::parseHexString() {
  ++pos_;  // '<'
  std::string digits;
  for (;;) {
    skipSpaces();
    if (pos_ >= data_.size()) return ErrEOF;
    std::uint8_t c = static_cast<std::uint8_t>(data_[pos_]);
    if (c == '>') break;
    ++pos_;
    if (hexValue(c) >= 0) digits.push_back(static_cast<char>(c));
  }
  ++pos_;  // '>'
  if (digits.size() % 2 == 1) digits.push_back('0');
  std::string bytes(digits.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(hexValue(at(digits, 2 * i)) * 16 + hexValue(at(digits, 2 * i + 1)));
  }
  auto s = core::MakeString(bytes);
  s->isHex = true;
  return PdfObjectPtr(s);
}

Result<PdfObjectPtr> ContentStreamParser::parseArray(int depth) {
  ++pos_;  // '['
  auto arr = core::MakeArray();
  for (;;) {
    skipSpaces();
    if (pos_ >= data_.size()) return ErrEOF;
    if (data_[pos_] == ']') {
      ++pos_;
      return PdfObjectPtr(arr);
    }
    auto r = parseObjectAt(depth + 1);
    if (!r) return r.error();
    arr->vec.push_back(std::move(r->obj));
  }
}

Result<PdfObjectPtr> ContentStreamParser::parseDict(int depth) {
  pos_ += 2;  // "<<"
  auto dict = core::MakeDict();
  for (;;) {
    skipSpaces();
    bool eof = false;
    auto bb = peek(2, &eof);
    if (eof) return ErrEOF;
    if (bb == ">>") {
      pos_ += 2;
      return PdfObjectPtr(dict);
    }
    auto key = parseName();
    if (!key) return key.error();
    if (key->size() > 4 && key->compare(key->size() - 4, 4, "null") == 0) {
      skipSpaces();
      if (pos_ >= data_.size()) return ErrEOF;
      if (data_[pos_] == '/') {
        key->resize(key->size() - 4);
        dict->Set(*key, core::MakeNull());
        continue;
      }
    }
    skipSpaces();
    auto v = parseObjectAt(depth + 1);
    if (!v) return v.error();
    dict->Set(*key, std::move(v->obj));
  }
}

Result<PdfObjectPtr> ContentStreamParser::parseBool() {
  bool eof = false;
  if (peek(4, &eof) == "true") {
    pos_ += 4;
    return PdfObjectPtr(core::MakeBool(true));
  }
  if (peek(5, &eof) == "false") {
    pos_ += 5;
    return PdfObjectPtr(core::MakeBool(false));
  }
  return Error("unexpected boolean string");
}

Result<PdfObjectPtr> ContentStreamParser::parseNumber() {
  core::NumberScan scan;
  std::size_t start = pos_;
  while (pos_ < data_.size() && scan.Take(static_cast<std::uint8_t>(data_[pos_]))) ++pos_;
  return core::NumberFromText(std::string_view(data_).substr(start, pos_ - start), scan.isFloat);
}

}  // namespace doriziveze::contentstream
