/*
 * Reads the tables of an embedded TrueType program into a TtfType and turns that record into text
 * encoders and a ToUnicode map. Parse reads the table directory, then each component parser seeks
 * to its own table and fills the shared rec. The order matters: 'hhea' and 'maxp' leave counts
 * that 'hmtx' needs, and one form of 'post' needs the glyph count as well. The TtfType methods
 * later join Chars and GlyphNames through the glyph index.
 */
#include "doriziveze/model/internal/fonts/ttf.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "doriziveze/common/embed.h"
#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/internal/strutils/strutils.h"
#include "doriziveze/internal/textencoding/glyph_list.h"
#include "doriziveze/internal/textencoding/simple_encoding.h"
#include "doriziveze/internal/textencoding/truetype_encoder.h"

DZ_EMBEDDED(dz_mac_glyph_names_txt)

namespace doriziveze::model::internal::fonts {

using common::Error;
using common::Log;
using common::Result;
using common::Status;
namespace te = doriziveze::internal::textencoding;
namespace strutils = doriziveze::internal::strutils;

// Built once, on the first call. The entries are views into the embedded text, and the position of
// a line is its glyph number in the standard order.
const std::vector<std::string_view>& macGlyphNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    std::string_view all = dz_mac_glyph_names_txt_view();
    while (!all.empty()) {
      auto nl = all.find('\n');
      // On a last line without a newline nl is npos, and substr takes the rest of the text. A text
      // that does end in a newline leaves nothing after remove_prefix, so no empty name is added
      // at the end.
      v.push_back(all.substr(0, nl));
      if (nl == std::string_view::npos) break;
      all.remove_prefix(nl + 1);
    }
    return v;
  }();
  return names;
}

namespace {

// Big-endian reads inside one table's extent; fixed-size fields past it read as 0.
class ttfParser {
 public:
  // Until the first Seek the extent is the whole data, which lets Parse read the directory with
  // the same helpers as the tables.
  ttfParser(common::ByteView data, const common::Limits& limits) : data_(data), limits_(limits), end_(data.size()) {}

  TtfType rec;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> tables;  // tag -> [start, end)
  std::uint16_t numberOfHMetrics = 0;
  std::uint16_t numGlyphs = 0;

  Status Seek(const std::string& tag) {
    auto it = tables.find(tag);
    if (it == tables.end()) return Error("table not found: " + tag);
    start_ = it->second.first;
    end_ = it->second.second;
    pos_ = start_;
    return {};
  }
  std::uint64_t Pos() const { return pos_; }
  void SetPos(std::uint64_t p) { pos_ = p; }
  std::uint64_t TableStart() const { return start_; }
  // Bytes left in the table from the current position.
  std::uint64_t Left() const { return pos_ < end_ ? end_ - pos_ : 0; }
  // Saturates instead of wrapping, so a huge step can't bring the position back inside the table.
  void Skip(std::uint64_t n) { pos_ = n > UINT64_MAX - pos_ ? UINT64_MAX : pos_ + n; }

  Result<std::string> ReadStr(std::uint64_t n) {
    if (Left() < n) {
      if (Left() == 0) return Error("EOF");
      return Error(fmt::format("unable to read {} bytes", n));
    }
    std::string s(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return s;
  }
  // A field is read whole or not at all: with 3 bytes left, a 4-byte read gives 0 rather than a
  // partial value, yet the position still moves on by 4, so the reads after it find nothing
  // either.
  std::uint64_t readN(int n) {
    std::uint64_t v = 0;
    bool inside = Left() >= static_cast<std::uint64_t>(n);
    for (int i = 0; i < n; ++i) v = v << 8 | (inside ? data_[pos_ + static_cast<std::uint64_t>(i)] : 0u);
    Skip(static_cast<std::uint64_t>(n));
    return v;
  }
  std::uint8_t readByte() { return static_cast<std::uint8_t>(readN(1)); }
  std::int8_t ReadSByte() { return static_cast<std::int8_t>(readByte()); }
  std::uint16_t ReadUShort() { return static_cast<std::uint16_t>(readN(2)); }
  std::int16_t ReadShort() { return static_cast<std::int16_t>(ReadUShort()); }
  std::uint32_t ReadULong() { return static_cast<std::uint32_t>(readN(4)); }
  // The high half is signed and the low half counts upwards from it: 0xFFF38000 is -13 + 0.5 =
  // -12.5. Such values fit a double exactly, so ParsePost can compare formats with ==.
  double Read32Fixed() {
    double whole = ReadShort();
    double frac = ReadUShort() / 65536.0;
    return whole + frac;
  }

  Result<TtfType> Parse();

 private:
  Status ParseComponents();
  Status ParseHead();
  Status ParseHhea();
  Status ParseMaxp();
  Status ParseHmtx();
  Status ParseName();
  Status ParseOS2();
  Status ParsePost();
  Status ParseCmap();
  Status parseCmapVersion(std::uint64_t offset);
  Status parseCmapSubtable31(std::uint64_t offset);

  common::ByteView data_;
  const common::Limits& limits_;
  std::uint64_t start_ = 0, end_ = 0, pos_ = 0;
};

// Runs once per parser, because rec is moved out at the end. An unknown version is just logged and
// parsing goes on, while 'OTTO' is refused.
Result<TtfType> ttfParser::Parse() {
  auto version = ReadStr(4);
  if (!version) return version.error();
  if (*version == "OTTO") {
    return Error::WrapText(Error(core::ErrNotSupported),
                           "fonts based on PostScript outlines are not supported (feature not currently supported)");
  }
  if (*version != std::string("\0\1\0\0", 4) && *version != "true") {
    Log.Debug("Unrecognized TrueType file format. version={:?}", *version);
  }
  std::uint16_t numTables = ReadUShort();
  Skip(6);
  for (std::uint16_t i = 0; i < numTables; ++i) {
    auto tag = ReadStr(4);
    if (!tag) return tag.error();
    Skip(4);
    std::uint64_t offset = ReadULong();
    std::uint64_t length = ReadULong();
    std::uint64_t size = data_.size();
    // Clips each extent to the data: with 1000 bytes, offset 900 and length 300 give [900, 1000),
    // and offset 2000 gives an empty extent at 1000. A tag listed twice keeps its last extent.
    std::uint64_t s = std::min(offset, size);
    tables[*tag] = {s, s + std::min(length, size - s)};
  }
  if (Log.IsLogLevel(common::LogLevelTrace)) {
    std::vector<std::pair<std::uint64_t, std::string>> byOffset;
    for (auto& [tag, ext] : tables) byOffset.emplace_back(ext.first, tag);
    std::sort(byOffset.begin(), byOffset.end());
    std::string d = fmt::format("TrueType tables: {}", tables.size());
    for (auto& [off, tag] : byOffset) d += fmt::format("\n\t{:?} {:5d}", tag, off);
    Log.Trace("{}", d);
  }
  if (auto st = ParseComponents(); !st) return st.error();
  return std::move(rec);
}

Status ttfParser::ParseComponents() {
  for (auto fn : {&ttfParser::ParseHead, &ttfParser::ParseHhea, &ttfParser::ParseMaxp, &ttfParser::ParseHmtx}) {
    if (auto st = (this->*fn)(); !st) return st;
  }
  struct Opt {
    const char* tag;
    Status (ttfParser::*fn)();
  };
  // Unlike the four tables above, these may be absent, which leaves the defaults in rec. One that
  // is there and fails to parse still fails the whole font.
  for (auto [tag, fn] : {Opt{"name", &ttfParser::ParseName}, Opt{"OS/2", &ttfParser::ParseOS2},
                         Opt{"post", &ttfParser::ParsePost}, Opt{"cmap", &ttfParser::ParseCmap}}) {
    if (!tables.count(tag)) continue;
    if (auto st = (this->*fn)(); !st) return st;
  }
  return {};
}

Status ttfParser::ParseHead() {
  if (auto st = Seek("head"); !st) return st;
  Skip(12);
  if (ReadULong() != 0x5F0F3CF5) Log.Debug("ERROR: Incorrect magic number. Font may not display correctly.");
  Skip(2);
  rec.UnitsPerEm = ReadUShort();
  Skip(16);
  rec.Xmin = ReadShort();
  rec.Ymin = ReadShort();
  rec.Xmax = ReadShort();
  rec.Ymax = ReadShort();
  return {};
}

Status ttfParser::ParseHhea() {
  if (auto st = Seek("hhea"); !st) return st;
  Skip(34);
  numberOfHMetrics = ReadUShort();
  return {};
}

Status ttfParser::ParseMaxp() {
  if (auto st = Seek("maxp"); !st) return st;
  Skip(4);
  numGlyphs = ReadUShort();
  return {};
}

Status ttfParser::ParseHmtx() {
  if (auto st = Seek("hmtx"); !st) return st;
  // A count past the table reads only what the table holds.
  std::uint64_t n = std::min<std::uint64_t>(numberOfHMetrics, Left() / 4);
  rec.Widths.reserve(std::max<std::uint64_t>(n, numGlyphs));
  for (std::uint64_t i = 0; i < n; ++i) {
    rec.Widths.push_back(ReadUShort());
    Skip(2);
  }
  // Glyphs past the last metric share its advance: metrics 500, 600, 700 with 5 glyphs give the
  // widths 500, 600, 700, 700, 700.
  if (numberOfHMetrics != 0 && numberOfHMetrics < numGlyphs && !rec.Widths.empty()) {
    std::uint16_t last = rec.Widths.back();
    while (rec.Widths.size() < numGlyphs) rec.Widths.push_back(last);
  }
  return {};
}

Status ttfParser::ParseName() {
  if (auto st = Seek("name"); !st) return st;
  std::uint64_t tableStart = TableStart();
  Skip(2);
  std::uint16_t count = ReadUShort();
  std::uint16_t stringOffset = ReadUShort();
  for (std::uint16_t i = 0; i < count && rec.PostScriptName.empty() && Left() >= 12; ++i) {
    Skip(6);
    std::uint16_t nameID = ReadUShort();
    std::uint16_t length = ReadUShort();
    std::uint16_t offset = ReadUShort();
    if (nameID != 6) continue;
    std::uint64_t next = Pos();
    // The string's offset counts from the string storage, which itself counts from the table
    // start. The position comes back to the next record afterwards, because the loop goes on when
    // the cleaned name turns out empty.
    SetPos(tableStart + stringOffset + offset);
    auto s = ReadStr(length);
    if (!s) return s.error();
    SetPos(next);
    std::string clean;
    for (char c : *s) {
      // Drops the delimiters that would end a PDF name. Dropping zero bytes also reduces a
      // two-byte name to plain ASCII: 00 41 00 72 becomes "Ar".
      if (c == '\0' || std::string_view("(){}<>[]/%\\ ").find(c) != std::string_view::npos) continue;
      clean += c;
    }
    rec.PostScriptName = clean;
  }
  if (rec.PostScriptName.empty()) Log.Debug("ParseName: The name PostScript was not found.");
  return {};
}

Status ttfParser::ParseOS2() {
  if (auto st = Seek("OS/2"); !st) return st;
  std::uint16_t version = ReadUShort();
  Skip(8);
  // The version and these 8 + 52 bytes lead to the selection flags at offset 62, where bit 5
  // (0x20) marks bold.
  Skip(52);
  rec.Bold = (ReadUShort() & 0x20) != 0;
  Skip(4);
  rec.TypoAscender = ReadShort();
  rec.TypoDescender = ReadShort();
  if (version >= 2) {
    Skip(16);
    rec.CapHeight = ReadShort();
  }
  return {};
}

// Where the glyph names come from depends on the format: 1 is the standard list as it stands, 2
// mixes it with strings stored in the table, 2.5 stores shifts into it and 3 has none.
Status ttfParser::ParsePost() {
  if (auto st = Seek("post"); !st) return st;
  double format = Read32Fixed();
  rec.ItalicAngle = Read32Fixed();
  rec.UnderlinePosition = ReadShort();
  rec.UnderlineThickness = ReadShort();
  rec.IsFixedPitch = ReadULong() != 0;
  Skip(16);
  const auto& mac = macGlyphNames();
  if (format == 1) {
    rec.GlyphNames.assign(mac.begin(), mac.end());
  } else if (format == 2) {
    std::uint16_t n = ReadUShort();
    std::vector<std::uint16_t> index(n);
    std::uint16_t largest = 0;
    for (auto& x : index) {
      x = ReadUShort();
      if (x < 32768 && x > largest) largest = x;
    }
    std::vector<std::string> pascal;
    // Stored names start at index 258, so the highest index tells how many strings to read:
    // largest 260 means 3 strings, and index 259 is pascal[1]. This keeps the pascal lookup below
    // in range for each index under 32768.
    if (largest >= 258) {
      for (int i = 0; i < largest - 258 + 1; ++i) {
        std::uint8_t len = readByte();
        auto s = ReadStr(len);
        if (!s) return s.error();
        pascal.push_back(std::move(*s));
      }
    }
    rec.GlyphNames.reserve(n);
    for (auto x : index) {
      if (x < 258) {
        rec.GlyphNames.emplace_back(mac[x]);
      } else if (x < 32768) {
        rec.GlyphNames.push_back(pascal[x - 258u]);
      } else {
        rec.GlyphNames.emplace_back(".undefined");
      }
    }
  } else if (format == 2.5) {
    for (int i = 0; i < numGlyphs; ++i) {
      // A glyph stores its signed distance from its own index: glyph 10 with shift -3 takes name
      // 7. Results outside 0 to 257 become .undefined.
      int at = i + ReadSByte();
      rec.GlyphNames.emplace_back(at >= 0 && at < 258 ? std::string(mac[static_cast<std::size_t>(at)]) : ".undefined");
    }
  } else if (format == 3) {
    Log.Debug("No PostScript name information is provided for the font.");
  } else {
    Log.Debug("ERROR: Unknown formatType={}", format);
  }
  return {};
}

Status ttfParser::ParseCmap() {
  if (auto st = Seek("cmap"); !st) return st;
  std::uint64_t cmapStart = TableStart();
  Skip(2);
  std::uint64_t n = std::min<std::uint64_t>(ReadUShort(), Left() / 8);
  std::uint64_t off31 = 0, off10 = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint16_t platform = ReadUShort();
    std::uint16_t encoding = ReadUShort();
    std::uint32_t offset = ReadULong();
    if (platform == 3 && encoding == 1) off31 = offset;
    if (platform == 1 && encoding == 0) off10 = offset;
  }
  // The (3, 1) subtable has to come second, because reading it clears Chars: when both are
  // present, no Macintosh codes remain. A failure in either one ends the parse.
  if (off10 != 0) {
    if (auto st = parseCmapVersion(cmapStart + off10); !st) return st;
  }
  if (off31 != 0) {
    if (auto st = parseCmapSubtable31(cmapStart + off31); !st) return st;
  }
  if (off10 == 0 && off31 == 0) Log.Debug("ttfParser.ParseCmap. No 31 or 10 table.");
  return {};
}

Status ttfParser::parseCmapVersion(std::uint64_t offset) {
  SetPos(offset);
  std::uint16_t format = ReadUShort();
  if (format >= 8) {
    Skip(2 + 4 + 4);
  } else {
    Skip(4);
  }
  if (format == 0) {
    auto glyphs = ReadStr(256);
    if (!glyphs) return glyphs.error();
    for (int c = 0; c < 256; ++c) rec.Chars[c] = static_cast<std::uint8_t>((*glyphs)[static_cast<std::size_t>(c)]);
  } else if (format == 6) {
    std::uint16_t first = ReadUShort();
    std::uint64_t count = std::min<std::uint64_t>(ReadUShort(), Left() / 2);
    for (std::uint64_t i = 0; i < count; ++i) rec.Chars[static_cast<Rune>(first + i)] = ReadUShort();
  } else if (format == 12) {
    std::uint64_t groups = std::min<std::uint64_t>(ReadULong(), Left() / 12);
    // One budget covers all the groups together, so a few groups with huge ranges can't fill
    // memory. Running out keeps the codes read so far and counts as success.
    std::uint64_t budget = limits_.maxTrueTypeFormat12Codes;
    for (std::uint64_t g = 0; g < groups; ++g) {
      std::uint32_t s = ReadULong(), e = ReadULong(), gid = ReadULong();
      if (!strutils::IsScalarValue(s) || !strutils::IsScalarValue(e) || e < s) return Error("invalid characters codes");
      // Codes and glyphs run in step: a group from 65 to 67 with first glyph 10 maps 65 to 10, 66
      // to 11 and 67 to 12.
      for (std::uint64_t j = 0; j <= e - s; ++j) {
        if (budget-- == 0) {
          Log.Debug("cmap format 12: more than {} codes; the rest is left out", limits_.maxTrueTypeFormat12Codes);
          return {};
        }
        rec.Chars[static_cast<Rune>(s + j)] = static_cast<GID>(gid + j);
      }
    }
  } else {
    Log.Debug("ERROR: Unsupported cmap format={}", format);
  }
  return {};
}

Status ttfParser::parseCmapSubtable31(std::uint64_t offset) {
  rec.Chars.clear();
  SetPos(offset);
  std::uint16_t format = ReadUShort();
  if (format != 4) {
    return Error::WrapText(Error(core::ErrNotSupported),
                           fmt::format("unexpected subtable format: {} (feature not currently supported)", format));
  }
  Skip(4);
  std::uint16_t segCount = ReadUShort() / 2;
  Skip(6);
  std::vector<std::uint16_t> endCode(segCount), startCode(segCount), idRangeOffset(segCount);
  std::vector<std::int16_t> idDelta(segCount);
  for (auto& v : endCode) v = ReadUShort();
  Skip(2);
  for (auto& v : startCode) v = ReadUShort();
  for (auto& v : idDelta) v = ReadShort();
  std::uint64_t rangePos = Pos();
  for (auto& v : idRangeOffset) v = ReadUShort();
  std::uint64_t budget = limits_.maxTrueTypeFormat4Codes;
  for (std::uint16_t s = 0; s < segCount; ++s) {
    // The offset counts from its own slot in the idRangeOffset array: for segment 2 with offset 8
    // the glyphs start at rangePos + 4 + 8. From there each code of the segment takes the next
    // 16-bit value, so the read below must happen exactly once per code, in order.
    if (idRangeOffset[s] != 0) SetPos(rangePos + 2u * s + idRangeOffset[s]);
    // c is 32 bits wide so that stepping past an endCode of 0xFFFF can't wrap to 0. The code
    // 0xFFFF itself, the format's end marker, is left out.
    for (std::uint32_t c = startCode[s]; c <= endCode[s] && c < 0xFFFF; ++c) {
      if (budget-- == 0) {
        Log.Debug("cmap format 4: more than {} codes; the rest is left out", limits_.maxTrueTypeFormat4Codes);
        return {};
      }
      std::uint16_t gid;
      if (idRangeOffset[s] == 0) {
        // The sum is taken modulo 65536: code 65 with delta -29 gives glyph 36.
        gid = static_cast<std::uint16_t>(c + static_cast<std::uint32_t>(static_cast<std::int32_t>(idDelta[s])));
      } else {
        std::uint16_t v = ReadUShort();
        // A stored 0 means no glyph, so the delta isn't added to it.
        gid = v == 0 ? 0 : static_cast<std::uint16_t>(v + static_cast<std::uint32_t>(static_cast<std::int32_t>(idDelta[s])));
      }
      if (gid != 0) rec.Chars[static_cast<Rune>(c)] = gid;
    }
  }
  return {};
}

}  // namespace

Result<TtfType> ParseTrueType(common::ByteView data, const common::Limits& limits) {
  ttfParser p(data, limits);
  return p.Parse();
}

// The limits come from the stream rather than from the defaults. Decoding and parsing failures are
// passed on to the caller.
Result<TtfType> NewFontFile2FromPdfObject(const core::PdfObjectPtr& obj) {
  auto stream = core::As<core::PdfObjectStream>(core::TraceToDirectObject(obj));
  if (!stream) {
    Log.Debug("ERROR: FontFile2 must be a stream");
    return Error(core::ErrTypeError);
  }
  auto data = core::DecodeStream(*stream);
  if (!data) return data.error();
  return ParseTrueType(*data, core::LimitsFor(*stream));
}

// The name comes from GlyphNames when the glyph index is in range, else from the code taken as a
// code point. A glyph whose stored name is empty is skipped without that fallback. An empty table
// is logged and still handed to the encoder's constructor.
Result<te::SimpleEncoderPtr> TtfType::MakeEncoder() const {
  te::Differences table;
  for (int code = 0; code < 256; ++code) {
    auto it = Chars.find(code);
    if (it == Chars.end()) continue;
    GlyphName name;
    if (it->second < GlyphNames.size()) {
      name = GlyphNames[it->second];
    } else if (auto [g, ok] = te::RuneToGlyph(code); ok) {
      name = g;
    }
    if (name.empty()) continue;
    table[static_cast<te::CharCode>(code)] = name;
  }
  if (table.empty()) Log.Debug("WARNING: Zero length TrueType encoding. ttf={}", String());
  return te::NewCustomSimpleTextEncoder(table, {});
}

// Goes from code to glyph to name to code point, so without glyph names the map stays empty. A
// glyph with no name, or with an unknown one, maps to U+FFFD.
std::shared_ptr<doriziveze::internal::cmap::CMap> TtfType::MakeToUnicode() const {
  std::unordered_map<doriziveze::internal::cmap::CharCode, char32_t> m;
  if (!GlyphNames.empty()) {
    for (auto [code, gid] : Chars) {
      char32_t r = 0xFFFD;
      if (gid < GlyphNames.size()) {
        if (auto [rr, ok] = te::GlyphToRune(GlyphNames[gid]); ok) r = static_cast<char32_t>(rr);
      }
      m[static_cast<doriziveze::internal::cmap::CharCode>(code)] = r;
    }
  }
  return doriziveze::internal::cmap::NewToUnicodeCMap(m);
}

// The encoder gets a map built from Chars, so later changes to this record don't reach it.
TextEncoderPtr TtfType::NewEncoder() const {
  return te::NewTrueTypeFontEncoder(std::make_shared<te::RuneToGIDMap>(Chars.begin(), Chars.end()));
}

std::string TtfType::String() const {
  return fmt::format("FONT_FILE2{{`{}` UnitsPerEm={} Bold={} ItalicAngle={:f} CapHeight={} Chars={} GlyphNames={}}}",
                     PostScriptName, UnitsPerEm, Bold, ItalicAngle, CapHeight, Chars.size(), GlyphNames.size());
}

}  // namespace doriziveze::model::internal::fonts
