/*
 * Reads an inline image's key and value pairs into a record, finds where its data end, and writes
 * the record back as content text. ParseInlineImage collects the entries until ID and then calls
 * readInlineData. That first tries the length the dictionary gives and accepts it only if EI
 * follows; otherwise it searches for EI byte by byte and has inlineEndTest judge whether the bytes
 * after a candidate read as content. The entries must therefore be complete before the data are
 * read, since the length depends on them.
 */
#include "doriziveze/contentstream/inline_image.h"

#include <fmt/format.h>

#include <limits>

#include "doriziveze/common/logger.h"
#include "doriziveze/contentstream/parser.h"
#include "doriziveze/core/char_classes.h"
#include "doriziveze/core/type_name.h"

namespace doriziveze::contentstream {

using common::ErrEOF;
using common::Log;
using core::As;
using core::IsWhiteSpace;
using core::PdfObjectKind;

namespace {

// The object's type name in messages; the object layer's, but for the inline image, the one
// foreign object of this layer.
std::string kindName(const PdfObjectPtr& o) {
  return core::Is(o, PdfObjectKind::Foreign) ? "*contentstream.ContentStreamInlineImage" : core::TypeName(o);
}

// Components of the colour spaces whose data length the dictionary alone gives; 0 otherwise.
int deviceComponents(const PdfObjectPtr& cs) {
  if (auto n = As<core::PdfObjectName>(cs)) {
    const std::string& v = n->val;
    if (v == "G" || v == "DeviceGray") return 1;
    if (v == "RGB" || v == "DeviceRGB") return 3;
    if (v == "CMYK" || v == "DeviceCMYK") return 4;
    return 0;
  }
  if (auto a = As<core::PdfObjectArray>(cs)) {
    auto first = As<core::PdfObjectName>(a->Get(0));
    // An Indexed sample is one index into the table, whatever the number of components of the
    // base.
    if (first && (first->val == "I" || first->val == "Indexed")) return 1;
  }
  return 0;
}

// The data length the dictionary states or implies, or -1 when it does not give one.
std::int64_t statedLength(const ContentStreamInlineImage& img) {
  // A stated length counts the bytes as stored, so it holds for filtered data too and is taken
  // before the filter test.
  if (auto l = As<core::PdfObjectInteger>(img.L); l && l->val >= 0) return l->val;
  // With a filter, the geometry gives the decoded size, which says nothing about the number of
  // encoded bytes.
  if (img.Filter) return -1;
  auto w = As<core::PdfObjectInteger>(img.Width);
  auto h = As<core::PdfObjectInteger>(img.Height);
  if (!w || !h || w->val <= 0 || h->val <= 0) return -1;
  std::int64_t bpc = 0, comps = 0;
  if (auto im = As<core::PdfObjectBool>(img.ImageMask); im && im->val) {
    bpc = 1;
    comps = 1;
  } else {
    auto b = As<core::PdfObjectInteger>(img.BitsPerComponent);
    if (!b || (b->val != 1 && b->val != 2 && b->val != 4 && b->val != 8 && b->val != 16)) return -1;
    bpc = b->val;
    comps = deviceComponents(img.ColorSpace);
    if (comps == 0) return -1;
  }
  // Bounded so the products below cannot overflow: a content holds far fewer bytes anyway.
  constexpr std::int64_t kMaxSide = std::int64_t{1} << 24;
  // With both sides at 2^24, four components and 16 bits, a row has 2^30 bits or 2^27 bytes and
  // the image 2^51 bytes, well within 64 bits.
  if (w->val > kMaxSide || h->val > kMaxSide) return -1;
  // Each row is padded to a whole byte, so rounding is done per row: 10 pixels of 1 bit take (10 +
  // 7) / 8 = 2 bytes, and 5 such rows take 10.
  std::int64_t rowBytes = (w->val * comps * bpc + 7) / 8;
  return rowBytes * h->val;
}

}  // namespace

Result<std::shared_ptr<ContentStreamInlineImage>> ContentStreamParser::ParseInlineImage() {
  auto img = std::make_shared<ContentStreamInlineImage>();
  for (;;) {
    skipSpaces();
    auto r = parseObject();
    if (!r) return r.error();
    if (r->isop) {
      const std::string& op = std::static_pointer_cast<core::PdfObjectString>(r->obj)->val;
      // EI without ID ends the image with an empty stream.
      if (op == "EI") return img;
      if (op == "ID") {
        if (auto st = readInlineData(*img); !st) return st.error();
        return img;
      }
      Log.Debug("Inline image: ignoring operator {}", op);
      continue;
    }
    auto key = As<core::PdfObjectName>(core::TraceToDirectObject(r->obj));
    if (!key) return Error(fmt::format("invalid inline image property (expecting name) - {}", kindName(r->obj)));
    auto v = parseObject();
    if (!v) return v.error();
    // Stops a key without a value from swallowing the next operator, as in "/W ID", where ID would
    // be lost as the start of the data.
    if (v->isop) return Error("not expecting an operand");
    const std::string& k = key->val;
    // The short and the full key share one field, so when both are present the later one wins.
    if (k == "BPC" || k == "BitsPerComponent") {
      img->BitsPerComponent = v->obj;
    } else if (k == "CS" || k == "ColorSpace") {
      img->ColorSpace = v->obj;
    } else if (k == "D" || k == "Decode") {
      img->Decode = v->obj;
    } else if (k == "DP" || k == "DecodeParms") {
      img->DecodeParms = v->obj;
    } else if (k == "F" || k == "Filter") {
      img->Filter = v->obj;
    } else if (k == "H" || k == "Height") {
      img->Height = v->obj;
    } else if (k == "IM" || k == "ImageMask") {
      img->ImageMask = v->obj;
    } else if (k == "Intent") {
      img->Intent = v->obj;
    } else if (k == "I" || k == "Interpolate") {
      img->Interpolate = v->obj;
    } else if (k == "W" || k == "Width") {
      img->Width = v->obj;
    } else if (k == "L") {
      img->L = v->obj;
    } else if (k == "Type" || k == "Subtype" || k == "Length") {
      // Accepted; their values mean nothing here.
    } else {
      return Error(fmt::format("unknown inline image parameter {}", k));
    }
  }
}

bool ContentStreamParser::takeKnownLengthData(ContentStreamInlineImage& img) {
  // Data that run past the end of their piece are found by the search instead; the EI after
  // them may stand in the next piece.
  std::int64_t len = statedLength(img);
  // The sign is tested first because the cast would turn a negative length into a huge one.
  if (len < 0 || static_cast<std::uint64_t>(len) > data_.size() - pos_) return false;
  // Skipping spaces may go on to the next piece, so the piece index is saved along with the
  // position.
  const std::size_t start = pos_, startPart = part_;
  pos_ += static_cast<std::size_t>(len);
  skipSpaces();
  bool eof = false;
  auto ei = peek(3, &eof);
  // EI must be a whole word: the end of the content, white space or a delimiter may follow, but
  // "EIx" is refused.
  const bool ends = ei.size() >= 2 && ei[0] == 'E' && ei[1] == 'I' &&
                    (ei.size() < 3 || IsWhiteSpace(static_cast<std::uint8_t>(ei[2])) ||
                     core::IsDelimiter(static_cast<std::uint8_t>(ei[2])));
  if (!ends) {
    // The search has to start at the first data byte, so piece, bytes and position are all put
    // back.
    part_ = startPart;
    data_ = parts_[part_];
    pos_ = start;
    return false;
  }
  // Copied from the piece where the data began, as data_ may already be the next one.
  img.stream.assign(parts_[startPart].begin() + static_cast<std::ptrdiff_t>(start),
                    parts_[startPart].begin() + static_cast<std::ptrdiff_t>(start + static_cast<std::size_t>(len)));
  const bool space = ei.size() >= 3 && IsWhiteSpace(static_cast<std::uint8_t>(ei[2]));
  // White space after EI is consumed with it; a delimiter such as "/" belongs to the next token
  // and stays.
  advance(space ? 3 : 2);
  return true;
}

Status ContentStreamParser::readInlineData(ContentStreamInlineImage& img) {
  if (!more()) return ErrEOF;
  // A single white-space byte separates ID from the data; a second one is already data.
  if (IsWhiteSpace(static_cast<std::uint8_t>(data_[pos_]))) ++pos_;
  if (more() && takeKnownLengthData(img)) return {};

  // Search for "EI" between white space, followed by what reads as content.
  enum { Data, Space, E, EI } state = Data;
  // Holds the bytes of a possible terminator. They join the data through flush when the guess
  // fails and are dropped when it holds.
  std::string pending;
  Bytes& out = img.stream;
  out.clear();
  auto flush = [&] {
    out.insert(out.end(), pending.begin(), pending.end());
    pending.clear();
  };
  for (;;) {
    if (!more()) return ErrEOF;
    auto c = static_cast<std::uint8_t>(data_[pos_++]);
    switch (state) {
      case Data:
        if (IsWhiteSpace(c)) {
          pending.assign(1, static_cast<char>(c));
          state = Space;
        } else if (c == 'E') {
          // An E directly after data also opens a candidate, with no white space before it;
          // inlineEndTest decides in the end.
          pending.assign(1, static_cast<char>(c));
          state = E;
        } else {
          out.push_back(c);
        }
        break;
      case Space:
        pending.push_back(static_cast<char>(c));
        if (c == 'E') {
          state = E;
        } else {
          flush();
          // A further white-space byte keeps the state, so an E after a run of them can still open
          // a candidate.
          state = IsWhiteSpace(c) ? Space : Data;
        }
        break;
      case E:
        pending.push_back(static_cast<char>(c));
        if (c == 'I') {
          state = EI;
        } else {
          flush();
          state = Data;
        }
        break;
      case EI:
        pending.push_back(static_cast<char>(c));
        if (!IsWhiteSpace(c)) {
          flush();
          state = Data;
          break;
        }
        // The white space after EI is already consumed, so the test sees what would be the next
        // token.
        auto ok = inlineEndTest();
        if (!ok) return ok.error();
        if (*ok) return {};
        flush();
        state = Data;
        break;
    }
  }
}

// Parses the next 20 bytes at most with a parser of its own, so the main position stays put. An
// operator that isValidOperand rejects marks the EI as image data; running out of bytes, or three
// tokens without such an operator, accepts it.
Result<bool> ContentStreamParser::inlineEndTest() {
  bool eof = false;
  ContentStreamParser window(peek(20, &eof), *limits_);
  for (int counted = 0; counted < 3;) {
    auto r = window.parseObject();
    if (!r) {
      if (common::Is(r.error(), ErrEOF)) return true;
      // A token that cannot be read counts as well, which keeps the loop to three rounds.
      ++counted;
      continue;
    }
    if (r->isop && !isValidOperand(std::static_pointer_cast<core::PdfObjectString>(r->obj)->val)) return false;
    ++counted;
  }
  return true;
}

std::string ContentStreamInlineImage::String() const {
  std::string s = fmt::format("InlineImage(len={})\n", stream.size());
  auto line = [&s](const char* label, const PdfObjectPtr& v) {
    if (v) s += fmt::format("{}{}\n", label, v->WriteString());
  };
  line("- BPC ", BitsPerComponent);
  line("- CS ", ColorSpace);
  line("- D ", Decode);
  line("- DP ", DecodeParms);
  line("- F ", Filter);
  line("- H ", Height);
  line("- IM ", ImageMask);
  line("- Intent ", Intent);
  line("- I ", Interpolate);
  line("- W ", Width);
  return s;
}

std::string ContentStreamInlineImage::WriteString() const {
  std::string s;
  auto entry = [&s](const char* key, const PdfObjectPtr& v) {
    if (v) s += fmt::format("{}{}\n", key, v->WriteString());
  };
  entry("/BPC ", BitsPerComponent);
  entry("/CS ", ColorSpace);
  entry("/D ", Decode);
  entry("/DP ", DecodeParms);
  entry("/F ", Filter);
  entry("/H ", Height);
  entry("/IM ", ImageMask);
  entry("/Intent ", Intent);
  entry("/I ", Interpolate);
  entry("/W ", Width);
  // The space is the one separator byte that readInlineData drops, so data starting with white
  // space survive being read again.
  s += "ID ";
  s.append(stream.begin(), stream.end());
  s += "\nEI\n";
  return s;
}

Result<bool> ContentStreamInlineImage::IsMask() const {
  if (!ImageMask) return false;
  if (auto b = As<core::PdfObjectBool>(ImageMask)) return b->val;
  return Error("invalid object type");
}

}  // namespace doriziveze::contentstream
