/*
 * Turns each encoding's source (a pair list, font metrics, an embedded text or a caller's map)
 * into one byte-to-rune table and serves lookups from it. A builder fills the decode array alone;
 * finish then derives the inverse map and the code list and puts the result behind a shared const
 * pointer. The registry leads from a name to a constructor, which makes a new encoder on every
 * call around its encoding's one static table. Differences come last, applied to the finished
 * encoder.
 */
#include "doriziveze/internal/textencoding/simple_encoding.h"

#include <fmt/format.h>

#include <memory>
#include <unordered_map>

#include "doriziveze/common/embed.h"
#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/internal/strutils/strutils.h"
#include "doriziveze/internal/textencoding/afm.h"
#include "doriziveze/internal/textencoding/differences_encoding.h"
#include "doriziveze/internal/textencoding/glyph_list.h"
#include "doriziveze/internal/textencoding/single_byte_table.h"

DZ_EMBEDDED(dz_macexpert_txt)

namespace doriziveze::internal::textencoding {

using common::Log;

namespace {

struct CodeRune {
  std::uint8_t code;
  Rune rune;
};
#include "doriziveze/internal/textencoding/single_byte_tables.inc"

using TablePtr = std::shared_ptr<const SingleByteTable>;

class simpleEncoding final : public SimpleEncoder {
 public:
  simpleEncoding(std::string baseName, TablePtr table) : baseName_(std::move(baseName)), table_(std::move(table)) {}

  std::string BaseName() const override { return baseName_; }
  std::vector<CharCode> Charcodes() const override { return table_->codes; }

  std::pair<Rune, bool> CharcodeToRune(CharCode code) override {
    // The array has 256 slots, so a wider code must be turned away before it is used as an index.
    // The two misses differ in their rune: U+FFFD for a code above 0xFF, 0 for an empty slot.
    if (code > 0xFF) return {kReplacementRune, false};
    Rune r = table_->decode[code];
    if (r == SingleByteTable::kNone) return {0, false};
    return {r, true};
  }

  std::pair<CharCode, bool> RuneToCharcode(Rune r) override {
    auto it = table_->encode.find(r);
    if (it == table_->encode.end()) return {0, false};
    return {it->second, true};
  }

  // One byte per character; a character without a code gives the code of U+FFFD, which no
  // table holds, so 0x00.
  common::Bytes Encode(std::string_view str) override {
    common::Bytes out;
    for (char32_t c : strutils::DecodeUTF8(str)) {
      auto it = table_->encode.find(static_cast<Rune>(c));
      if (it == table_->encode.end()) it = table_->encode.find(kReplacementRune);
      out.push_back(it == table_->encode.end() ? 0 : it->second);
    }
    return out;
  }

  std::string Decode(common::ByteView raw) override {
    std::u32string runes;
    runes.reserve(raw.size());
    for (std::uint8_t b : raw) {
      // An empty slot holds -1, which is no character to write as UTF-8. Replacing it keeps one
      // character of output for each input byte.
      Rune r = table_->decode[b];
      runes.push_back(static_cast<char32_t>(r == SingleByteTable::kNone ? kReplacementRune : r));
    }
    return strutils::EncodeUTF8(runes);
  }

  std::string String() const override { return "simpleEncoding(" + baseName_ + ")"; }
  core::PdfObjectPtr ToPdfObject() const override { return core::MakeName(baseName_); }

 private:
  std::string baseName_;
  TablePtr table_;
};

TablePtr finish(SingleByteTable t) {
  // Must run once, after the last write to decode: Finish appends to the code list, so a second
  // run would list each code twice.
  t.Finish();
  return std::make_shared<const SingleByteTable>(std::move(t));
}

TablePtr fromPairs(const CodeRune* pairs, std::size_t n) {
  SingleByteTable t;
  for (std::size_t i = 0; i < n; ++i) t.decode[pairs[i].code] = pairs[i].rune;
  return finish(std::move(t));
}

// The built-in encoding of a standard font: its AFM's coded glyphs through the glyph list.
TablePtr fromAfm(std::string_view font) {
  SingleByteTable t;
  for (const AfmChar& c : ParseAfm(StandardFontAfm(font)).chars) {
    // The AFM format gives glyphs outside the built-in encoding the code -1, which has no slot in
    // the array.
    if (c.code < 0 || c.code > 0xFF) continue;
    auto [r, found] = GlyphToRune(c.name);
    if (found) t.decode[c.code] = r;
  }
  return finish(std::move(t));
}

// macexpert.txt: a comment line, then "octal TAB decimal TAB name" lines.
TablePtr macExpert() {
  SingleByteTable t;
  std::string_view text = dz_macexpert_txt_view();
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The end has to be set by hand: with no newline left, npos + 1 wraps to 0 and the same text
    // would be read forever. The last line itself is not lost, since substr(0, npos) takes all
    // that remains.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line[0] == '#') continue;
    std::size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    // Testing both after the two searches is enough: if the first tab is missing, t1 + 1 wraps to
    // 0 and the second search fails too.
    if (t1 == std::string_view::npos || t2 == std::string_view::npos) continue;
    int code = 0;
    // Takes the decimal column between the tabs; the octal one before it is ignored. For "87" the
    // code goes from 8 to 8 * 10 + 7 = 87.
    for (char c : line.substr(t1 + 1, t2 - t1 - 1)) code = code * 10 + (c - '0');
    std::string_view name = line.substr(t2 + 1);
    // With CRLF line ends the carriage return would stay on the name and spoil the glyph lookup.
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    auto [r, found] = GlyphToRune(name);
    if (found && code >= 0 && code <= 0xFF) t.decode[code] = r;
  }
  return finish(std::move(t));
}

TablePtr pdfDoc() {
  SingleByteTable t;
  for (int b = 0; b < 256; ++b) {
    int r = strutils::PdfDocEncodingRune(static_cast<unsigned char>(b));
    if (r >= 0) t.decode[b] = r;
  }
  return finish(std::move(t));
}

// Each built-in table is built at the first encoder of its encoding and then shared.
#define DZ_BUILTIN(fn, name, build)                    \
  SimpleEncoderPtr fn##Impl() {                        \
    static const TablePtr table = build;               \
    return std::make_shared<simpleEncoding>(name, table); \
  }
// Helvetica's AFM codes its glyphs by Adobe's standard encoding, so it can supply that table;
// Symbol and ZapfDingbats below each have an encoding of their own.
DZ_BUILTIN(standard, "StandardEncoding", fromAfm("Helvetica"))
DZ_BUILTIN(winAnsi, "WinAnsiEncoding", fromPairs(kWinAnsiCharToRune, std::size(kWinAnsiCharToRune)))
DZ_BUILTIN(macRoman, "MacRomanEncoding", fromPairs(kMacRomanCharToRune, std::size(kMacRomanCharToRune)))
DZ_BUILTIN(macExpert, "MacExpertEncoding", macExpert())
DZ_BUILTIN(pdfDocEnc, "PdfDocEncoding", pdfDoc())
DZ_BUILTIN(symbol, "SymbolEncoding", fromAfm("Symbol"))
DZ_BUILTIN(zapfDingbats, "ZapfDingbatsEncoding", fromAfm("ZapfDingbats"))
#undef DZ_BUILTIN

std::unordered_map<std::string, SimpleEncoderConstructor, core::StringHash, std::equal_to<>>& registry() {
  // Being local to the function, the map is built at the first call, so it is ready even when
  // another source file registers an encoding during static initialisation.
  static std::unordered_map<std::string, SimpleEncoderConstructor, core::StringHash, std::equal_to<>> r{
      {"StandardEncoding", &standardImpl},   {"WinAnsiEncoding", &winAnsiImpl},
      {"MacRomanEncoding", &macRomanImpl},   {"MacExpertEncoding", &macExpertImpl},
      {"PdfDocEncoding", &pdfDocEncImpl},    {"SymbolEncoding", &symbolImpl},
      {"ZapfDingbatsEncoding", &zapfDingbatsImpl},
  };
  return r;
}

}  // namespace

SimpleEncoderPtr NewStandardEncoder() { return standardImpl(); }
SimpleEncoderPtr NewWinAnsiEncoder() { return winAnsiImpl(); }
SimpleEncoderPtr NewMacRomanEncoder() { return macRomanImpl(); }
SimpleEncoderPtr NewMacExpertEncoder() { return macExpertImpl(); }
SimpleEncoderPtr NewPdfDocEncoder() { return pdfDocEncImpl(); }
SimpleEncoderPtr NewSymbolEncoder() { return symbolImpl(); }
SimpleEncoderPtr NewZapfDingbatsEncoder() { return zapfDingbatsImpl(); }

void RegisterSimpleEncoding(std::string_view name, SimpleEncoderConstructor fnc) {
  // emplace leaves an existing entry untouched and reports false, so the clash shows without a
  // separate lookup.
  if (!registry().emplace(std::string(name), fnc).second) {
    std::fprintf(stderr, "already registered\n");
    std::abort();
  }
}

common::Result<SimpleEncoderPtr> NewSimpleTextEncoder(std::string_view baseName, const Differences& differences) {
  const auto& r = registry();
  auto it = r.find(baseName);
  if (it == r.end()) {
    Log.Debug("ERROR: NewSimpleTextEncoder. Unknown encoding {}", strutils::Quote(baseName));
    return common::Error::WrapText(
        core::ErrNotSupported,
        fmt::format("unsupported font encoding: {} ({})", strutils::Quote(baseName), core::ErrNotSupported.text));
  }
  SimpleEncoderPtr enc = it->second();
  return differences.empty() ? enc : ApplyDifferences(enc, differences);
}

common::Result<SimpleEncoderPtr> NewCustomSimpleTextEncoder(const Differences& encoding,
                                                            const Differences& differences) {
  if (encoding.empty()) return ErrEmptyCustomEncoding;
  SingleByteTable t;
  // Ascending codes: of two codes with the same low byte, the one below 256 keeps it.
  for (const auto& [code, name] : encoding) {
    auto [r, found] = GlyphToRune(name);
    if (!found) {
      Log.Debug("ERROR: Unknown glyph. {}", strutils::Quote(name));
      continue;
    }
    Rune& slot = t.decode[code & 0xFF];
    // With 0x41 and 0x141 in the map, 0x41 comes first and fills slot 0x41; 0x141 & 0xFF is the
    // same slot, now taken. If the name at 0x41 has no rune, the slot is still free and 0x141
    // fills it.
    if (slot == SingleByteTable::kNone) slot = r;
  }
  // Unknown names only thin the table: when none has a rune, an encoder without any codes is still
  // returned, not an error.
  SimpleEncoderPtr enc = std::make_shared<simpleEncoding>("custom", finish(std::move(t)));
  return differences.empty() ? enc : ApplyDifferences(enc, differences);
}

}  // namespace doriziveze::internal::textencoding
