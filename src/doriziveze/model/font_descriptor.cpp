// Font descriptors and the clear text of embedded Type 1 programs.
#include <fmt/format.h>

#include <charconv>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/internal/textencoding/simple_encoding.h"
#include "doriziveze/model/font.h"
#include "doriziveze/model/font_internal.h"

namespace doriziveze::model {

using common::Log;
using fontdetail::Entry;
namespace te = doriziveze::internal::textencoding;

namespace {

// Includes NUL and form feed, which PDF and PostScript count as white space and std::isspace does
// not fully cover, as it leaves out NUL.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

// The result is a view into the caller's bytes and is valid for as long as they are.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The end of the first "<digits> dict" + white space + optional "dup" + white space + "begin".
std::size_t findDictBegin(std::string_view s) {
  // For "12 dict dup begin" the result is the offset just past "begin". A candidate that fails a
  // test does not end the search, which resumes one character further on.
  for (std::size_t at = s.find(" dict"); at != std::string_view::npos; at = s.find(" dict", at + 1)) {
    // Testing at == 0 first keeps s[at - 1] inside the text.
    if (at == 0 || s[at - 1] < '0' || s[at - 1] > '9') continue;
    std::size_t p = at + 5;
    std::size_t ws = p;
    while (p < s.size() && isSpace(s[p])) ++p;
    // At least one white space character must follow "dict", so "12 dictbegin" is not accepted.
    if (p == ws) continue;
    // If "dup" is not followed by white space and "begin", control falls to the test below. That
    // fails too, because the text at p starts with "dup", and the search goes on.
    if (s.substr(p, 3) == "dup") {
      std::size_t q = p + 3, ws2 = q;
      while (q < s.size() && isSpace(s[q])) ++q;
      if (q > ws2 && s.substr(q, 5) == "begin") return q + 5;
    }
    if (s.substr(p, 5) == "begin") return p + 5;
  }
  return std::string_view::npos;
}

// The value of a "/Key value def" line, or absent.
std::optional<std::pair<std::string_view, std::string_view>> keyValue(std::string_view line) {
  // "/FontName /Foo def" gives the key "FontName" without its slash and the value "/Foo" with it.
  // Words before "def" stay in the value, so "/FullName (Foo) readonly def" gives "(Foo)
  // readonly".
  line = trim(line);
  if (line.size() < 2 || line.front() != '/') return std::nullopt;
  std::size_t keyEnd = 1;
  while (keyEnd < line.size() && !isSpace(line[keyEnd])) ++keyEnd;
  if (keyEnd == 1 || keyEnd == line.size()) return std::nullopt;
  if (line.size() < 3 || line.substr(line.size() - 3) != "def") return std::nullopt;
  // The length cannot wrap: the trimmed line ends in "def" and keyEnd stands on white space, so
  // keyEnd lies before those three letters.
  std::string_view middle = line.substr(keyEnd, line.size() - 3 - keyEnd);
  // White space is required on both sides of the value. It rejects "/A xdef", where "def" is just
  // the tail of a longer word.
  if (middle.empty() || !isSpace(middle.front()) || !isSpace(middle.back())) return std::nullopt;
  middle = trim(middle);
  if (middle.empty()) return std::nullopt;
  return std::make_pair(line.substr(1, keyEnd - 1), middle);
}

// Every "dup <code> /<name> put" of the encoding section, whatever the line ends.
Result<te::Differences> getEncodings(std::string_view section) {
  te::Differences enc;
  std::vector<std::string_view> win;  // the last four words
  std::size_t p = 0;
  while (p < section.size()) {
    while (p < section.size() && isSpace(section[p])) ++p;
    std::size_t b = p;
    while (p < section.size() && !isSpace(section[p])) ++p;
    if (b == p) break;
    win.push_back(section.substr(b, p - b));
    if (win.size() > 4) win.erase(win.begin());
    // The window slides by one word, so an entry is found wherever it starts and other words are
    // passed over. "dup 65 /A put" sets code 65 to "A". The parts must be separated by white
    // space; "65/A" is one word and does not match.
    if (win.size() == 4 && win[0] == "dup" && win[3] == "put" && win[2].size() > 1 && win[2][0] == '/') {
      std::string_view digits = win[1];
      // A code that is not plain decimal digits, such as the radix form "8#101", is skipped
      // without an error.
      bool allDigits = !digits.empty();
      for (char c : digits) allDigits = allDigits && c >= '0' && c <= '9';
      if (allDigits) {
        std::int64_t code = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
        // With digits alone in the word, the failure left is a number too large for 64 bits. It
        // fails the whole table, not just this entry.
        if (ec != std::errc()) {
          Log.Debug("ERROR: Bad encoding line. {:?}", std::string(digits));
          return Error(core::ErrTypeError);
        }
        // The code is cut to 16 bits, so 65601 lands on 65. A repeated code keeps the last name.
        enc[static_cast<std::uint16_t>(static_cast<std::uint64_t>(code))] = std::string(win[2].substr(1));
      }
    }
  }
  return enc;
}

}  // namespace

// Takes the segment up to Length1. The name is stored before the encoding is read, so a failed
// call can leave f partly filled; newFontFileFromPdfObject drops the object in that case.
Status parseType1ASCIIPart(fontFile& f, common::ByteView data) {
  if (data.size() < 2 || data[0] != '%' || data[1] != '!') return Error("invalid start of ASCII segment");
  std::string_view s(reinterpret_cast<const char*>(data.data()), data.size());
  auto begin = findDictBegin(s);
  if (begin == std::string_view::npos) {
    Log.Debug("ERROR: getASCIISections. No dict.");
    return core::ErrTypeError;
  }
  std::string_view rest = s.substr(begin);
  std::string_view keys = rest, encoding;
  // A font that names a standard encoding has no such array. Key lines are then read to the end of
  // the segment, the encoder stays null, and the parse succeeds.
  if (auto at = rest.find("/Encoding 256 array"); at != std::string_view::npos) {
    // Keys end where the array begins, so a /FontName after the encoding is not seen.
    keys = rest.substr(0, at);
    auto end = rest.find("readonly def", at);
    if (end == std::string_view::npos) {
      Log.Debug("ERROR: getASCIISections. err=no readonly def");
      return core::ErrTypeError;
    }
    encoding = rest.substr(at, end - at);
  }
  // Key lines, split at every run of CR and LF.
  std::size_t p = 0;
  while (p < keys.size()) {
    std::size_t e = keys.find_first_of("\r\n", p);
    if (e == std::string_view::npos) e = keys.size();
    if (auto kv = keyValue(keys.substr(p, e - p)); kv && kv->first == "FontName") f.name = std::string(kv->second);
    // A CR LF pair yields an empty line, which keyValue rejects. When /FontName occurs twice, the
    // last one stays.
    p = e + 1;
  }
  if (f.name.empty()) Log.Debug(" FontFile has no /FontName");
  if (!encoding.empty()) {
    auto table = getEncodings(encoding);
    if (!table) return table.error();
    auto enc = te::NewCustomSimpleTextEncoder(*table, {});
    // A table the encoder does not accept costs the font its built-in encoder but not the parse,
    // unlike a table that cannot be read, which returns an error above.
    if (!enc) {
      Log.Debug("ERROR :UNKNOWN GLYPH: err={}", enc.error().message());
    } else {
      f.encoder = std::move(*enc);
    }
  }
  return {};
}

std::string fontFile::String() const {
  return fmt::format("FONTFILE{{`{}` encoder={}}}", name, encoder ? encoder->String() : "[None]");
}

Result<std::shared_ptr<fontFile>> newFontFileFromPdfObject(const core::PdfObjectPtr& obj) {
  auto stream = core::As<core::PdfObjectStream>(core::TraceToDirectObject(obj));
  if (!stream) {
    Log.Debug("ERROR: FontFile must be a stream ({})", TypeName(obj));
    return Error(core::ErrTypeError);
  }
  auto f = std::make_shared<fontFile>();
  // Tested before decoding, so a Type1C program is reported as unsupported even if its data would
  // not decode.
  if (auto [st, ok] = core::GetNameVal(stream->Get("Subtype")); ok) {
    f->subtype = st;
    if (st == "Type1C") {
      Log.Debug("Type1C fonts are currently not supported");
      return FontError(ErrType1CFontNotSupported);
    }
  }
  auto data = core::DecodeStream(*stream);
  if (!data) return data.error();
  auto length = [&](const char* key) -> std::uint64_t {
    auto [v, ok] = core::GetIntVal(stream->Get(key));
    return ok && v > 0 ? static_cast<std::uint64_t>(v) : 0;  // a negative length reads as 0
  };
  std::uint64_t size = data->size();
  // Both lengths come from the file and are cut to the decoded data. With 1000 bytes, Length1 900
  // and Length2 500, l1 is 900 and l2 becomes 100.
  std::uint64_t l1 = std::min(length("Length1"), size);
  std::uint64_t l2 = length("Length2");
  // Comparing with size - l1 cannot wrap, since l1 is at most size; the sum l1 + l2 could.
  if (l2 > size - l1) l2 = size - l1;
  // Without both parts nothing is parsed, and the result is still a success with an empty name and
  // a null encoder.
  if (l1 > 0 && l2 > 0) {
    if (auto st = parseType1ASCIIPart(*f, common::ByteView(data->data(), l1)); !st) return st.error();
  }
  return f;
}

// -- descriptor

namespace {
// Pairs a key with the member that holds it. The reader and ToPdfObject both loop over the table
// below, so an entry added there is read and written alike. /FontName is handled apart because its
// absence is logged.
struct Field {
  const char* key;
  core::PdfObjectPtr PdfFontDescriptor::*field;
};
// The entries after /FontName, in the order the writer puts them.
constexpr Field kDescriptorFields[] = {
    {"FontFamily", &PdfFontDescriptor::FontFamily}, {"FontStretch", &PdfFontDescriptor::FontStretch},
    {"FontWeight", &PdfFontDescriptor::FontWeight}, {"Flags", &PdfFontDescriptor::Flags},
    {"FontBBox", &PdfFontDescriptor::FontBBox}, {"ItalicAngle", &PdfFontDescriptor::ItalicAngle},
    {"Ascent", &PdfFontDescriptor::Ascent}, {"Descent", &PdfFontDescriptor::Descent},
    {"Leading", &PdfFontDescriptor::Leading}, {"CapHeight", &PdfFontDescriptor::CapHeight},
    {"XHeight", &PdfFontDescriptor::XHeight}, {"StemV", &PdfFontDescriptor::StemV},
    {"StemH", &PdfFontDescriptor::StemH}, {"AvgWidth", &PdfFontDescriptor::AvgWidth},
    {"MaxWidth", &PdfFontDescriptor::MaxWidth}, {"MissingWidth", &PdfFontDescriptor::MissingWidth},
    {"FontFile", &PdfFontDescriptor::FontFile}, {"FontFile2", &PdfFontDescriptor::FontFile2},
    {"FontFile3", &PdfFontDescriptor::FontFile3}, {"CharSet", &PdfFontDescriptor::CharSet},
    {"Style", &PdfFontDescriptor::Style}, {"Lang", &PdfFontDescriptor::Lang},
    {"FD", &PdfFontDescriptor::FD}, {"CIDSet", &PdfFontDescriptor::CIDSet},
};
}  // namespace


Result<std::shared_ptr<PdfFontDescriptor>> newPdfFontDescriptorFromPdfObject(const core::PdfObjectPtr& obj) {
  auto desc = std::make_shared<PdfFontDescriptor>();
  auto o = core::ResolveReference(obj);
  if (auto ind = core::As<core::PdfIndirectObject>(o)) {
    // Keeping the indirect object lets ToPdfObject write back into it, so that references to it
    // see the new dictionary. A direct dictionary leaves container null until the first write.
    desc->container = ind;
    o = ind->Inner;
  }
  auto [d, isDict] = core::GetDict(o);
  if (!isDict) {
    Log.Debug("ERROR: FontDescriptor not given by a dictionary ({})", TypeName(o));
    return Error(core::ErrTypeError);
  }
  auto& D = *d;
  desc->FontName = Entry(D, "FontName");
  if (!desc->FontName) Log.Debug("Incompatibility: FontName (Required) missing");
  for (const auto& f : kDescriptorFields) (*desc).*(f.field) = Entry(D, f.key);
  // An entry of the wrong type leaves the parsed value at 0, while the stored object is kept and
  // written back as it was.
  if (auto [flags, ok] = core::GetIntVal(desc->Flags); ok) desc->flags = flags;
  if (auto mw = core::GetNumberAsFloat(desc->MissingWidth); mw) desc->missingWidth = fontdetail::ClampWidth(*mw);
  if (desc->FontFile) {
    auto ff = newFontFileFromPdfObject(desc->FontFile);
    if (ff) {
      desc->fontFile_ = std::move(*ff);
    } else if (ff.error().id() == &ErrType1CFontNotSupported) {
      return ff.error();
    } else {
      // The font still loads from its dictionary and the built-in encodings.
      Log.Debug("FontFile not read: {}", ff.error().message());
    }
  }
  if (desc->FontFile2) {
    auto ttf = internal::fonts::NewFontFile2FromPdfObject(desc->FontFile2);
    if (ttf) {
      desc->fontFile2_ = std::make_shared<const internal::fonts::TtfType>(std::move(*ttf));
    } else {
      Log.Debug("FontFile2 not read: {}", ttf.error().message());
    }
  }
  return desc;
}

namespace {
Result<double> number(const core::PdfObjectPtr& o) {
  auto r = core::GetNumberAsFloat(o);
  // The cause of the failure is replaced, so callers of the getters have one error to test for.
  if (!r) return Error(core::ErrNotANumber);
  return *r;
}
}  // namespace

// These getters convert the stored entry on each call, so they follow later changes to it. The
// value is not clamped, unlike missingWidth.
Result<double> PdfFontDescriptor::GetAscent() const { return number(Ascent); }
Result<double> PdfFontDescriptor::GetDescent() const { return number(Descent); }
Result<double> PdfFontDescriptor::GetCapHeight() const { return number(CapHeight); }

core::PdfObjectPtr PdfFontDescriptor::ToPdfObject() {
  if (!container) container = core::MakeIndirectObject(nullptr);
  // A fresh dictionary is built on each call and the one that was read is left untouched. Keys
  // outside the table, other than /Type and /FontName, are therefore not carried over.
  auto d = core::MakeDict();
  d->Set("Type", core::MakeName("FontDescriptor"));
  if (FontName) d->Set("FontName", FontName);
  for (const auto& f : kDescriptorFields) {
    if (const auto& v = this->*(f.field)) d->Set(f.key, v);
  }
  container->Inner = d;
  return container;
}

std::string PdfFontDescriptor::String() const {
  std::vector<std::string> parts;
  if (FontName) parts.push_back(FontName->String());
  if (FontFamily) parts.push_back(FontFamily->String());
  if (fontFile_) parts.push_back(fontFile_->String());
  if (fontFile2_) parts.push_back(fontFile2_->String());
  // FontFile3 is kept but not parsed by the descriptor reader, so its presence is all that can be
  // shown.
  parts.push_back(fmt::format("FontFile3={}", FontFile3 != nullptr));
  return fmt::format("FONT_DESCRIPTOR{{{}}}", fmt::join(parts, ", "));
}

}  // namespace doriziveze::model
