/*
 * Lays a code-to-name map over a single-byte encoding and converts such maps to and from PDF
 * arrays. FromFontDifferences reads the array, ApplyDifferences wraps the base in a layer, and
 * toFontDifferences writes the array back. The layer resolves its names to runes once, in its
 * constructor; lookups then try its own tables first and pass what these do not hold to the base.
 */
#include "doriziveze/internal/textencoding/differences_encoding.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/internal/strutils/strutils.h"
#include "doriziveze/internal/textencoding/glyph_list.h"
#include "doriziveze/internal/textencoding/single_byte_table.h"

namespace doriziveze::internal::textencoding {

using common::Log;

namespace {

// "map[65:Alpha 66:Beta]".
std::string formatDifferences(const Differences& d) {
  std::string s = "map[";
  bool first = true;
  for (const auto& [code, name] : d) {
    if (!first) s += ' ';
    first = false;
    s += fmt::format("{}:{}", code, name);
  }
  return s + "]";
}

// Keeps two tables: decode_ by byte, where kNone means ask the base and kClaimed means stop here,
// and encode_ by rune. A name without a rune is entered only in decode_.
class differencesEncoding final : public SimpleEncoder {
 public:
  // A code whose name has no rune: claimed by this layer, decoded as not found.
  static constexpr Rune kClaimed = -2;

  differencesEncoding(SimpleEncoderPtr base, Differences differences)
      : base_(std::move(base)), differences_(std::move(differences)) {
    decode_.fill(SingleByteTable::kNone);
    const Differences* working = &differences_;
    Differences merged;
    // Over another such layer, the lower entries join this layer's tables, with this layer's name
    // winning for an equal code. The lowest code of a rune is thus chosen across both layers.
    // differences_ itself stays unmerged.
    if (auto* lower = dynamic_cast<const differencesEncoding*>(base_.get())) {
      merged = lower->differences_;
      for (const auto& [code, name] : differences_) merged[code] = name;
      working = &merged;
    }
    // Ascending codes: the lowest code of a rune encodes it, and of two codes with the same
    // low byte the one below 256 decodes it.
    for (const auto& [code, name] : *working) {
      // Codes 65 and 321 both fold to byte 0x41.
      auto b = static_cast<std::uint8_t>(code & 0xFF);
      auto [r, found] = GlyphToRune(name);
      if (found) {
        // emplace keeps the entry already there: with 65 and 97 both named "A", the rune encodes
        // as 65.
        encode_.emplace(r, b);
      } else if (Log.IsLogLevel(common::LogLevelDebug)) {
        Log.Debug("ERROR: No match for glyph={} differences={}", strutils::Quote(name), formatDifferences(*working));
      }
      if (decode_[b] == SingleByteTable::kNone) decode_[b] = found ? r : kClaimed;
    }
  }

  std::string BaseName() const override { return base_->BaseName(); }

  std::vector<CharCode> Charcodes() const override {
    std::vector<CharCode> codes = base_->Charcodes();
    std::size_t baseCount = codes.size();
    for (int b = 0; b < 256; ++b) {
      if (decode_[b] == SingleByteTable::kNone) continue;
      auto code = static_cast<CharCode>(b);
      // Only the base's part is searched, since it must be sorted and the appended codes come
      // after it. A byte occurs once in the loop, so appended codes cannot repeat.
      if (!std::binary_search(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(baseCount), code)) {
        codes.push_back(code);
      }
    }
    if (codes.size() != baseCount) std::sort(codes.begin(), codes.end());
    return codes;
  }

  std::pair<Rune, bool> CharcodeToRune(CharCode code) override {
    // Wider codes are refused here without asking the base, which also keeps the index within the
    // table.
    if (code > 0xFF) return {kReplacementRune, false};
    Rune r = decode_[code];
    if (r == kClaimed) return {kReplacementRune, false};
    if (r != SingleByteTable::kNone) return {r, true};
    return base_->CharcodeToRune(code);
  }

  std::pair<CharCode, bool> RuneToCharcode(Rune r) override {
    auto it = encode_.find(r);
    if (it != encode_.end()) return {it->second, true};
    return base_->RuneToCharcode(r);
  }

  common::Bytes Encode(std::string_view str) override {
    common::Bytes out;
    for (char32_t c : strutils::DecodeUTF8(str)) {
      // Every code point adds exactly one byte, whether or not a code was found for it.
      out.push_back(static_cast<std::uint8_t>(RuneToCharcode(static_cast<Rune>(c)).first & 0xFF));
    }
    return out;
  }

  std::string Decode(common::ByteView raw) override {
    std::u32string runes;
    runes.reserve(raw.size());
    for (std::uint8_t b : raw) runes.push_back(static_cast<char32_t>(CharcodeToRune(b).first));
    return strutils::EncodeUTF8(runes);
  }

  // Shows this layer's own entries; those of a lower layer appear in the base's string.
  std::string String() const override {
    return "differences(" + base_->String() + ", " + formatDifferences(differences_) + ")";
  }

  core::PdfObjectPtr ToPdfObject() const override {
    auto dict = core::MakeDict();
    dict->Set("Type", core::MakeName("Encoding"));
    dict->Set("BaseEncoding", base_->ToPdfObject());
    // ApplyDifferences makes no layer for an empty map, so a layer made by it has an array to
    // write.
    if (auto diffs = toFontDifferences(differences_)) {
      dict->Set("Differences", diffs);
    } else {
      Log.Debug("WARN: font Differences array is nil. Output may be incorrect.");
    }
    return core::MakeIndirectObject(dict);
  }

 private:
  SimpleEncoderPtr base_;
  Differences differences_;
  std::array<Rune, 256> decode_;
  std::unordered_map<Rune, std::uint8_t> encode_;
};

}  // namespace

// [65 /A /B 70 /C] gives 65:A, 66:B, 70:C. Names before the first integer count from 0, and a code
// named twice keeps the later name.
common::Result<Differences> FromFontDifferences(const std::shared_ptr<core::PdfObjectArray>& diffList) {
  Differences diffs;
  if (!diffList) return diffs;
  CharCode code = 0;
  for (const auto& obj : diffList->Elements()) {
    if (auto i = core::As<core::PdfObjectInteger>(obj)) {
      // Kept to 16 bits as before: the single-byte tables fold every code to its low byte.
      code = static_cast<std::uint16_t>(static_cast<std::uint64_t>(i->val));
    } else if (auto n = core::As<core::PdfObjectName>(obj)) {
      diffs[code] = n->val;
      // The step wraps from 65535 to 0.
      code = static_cast<std::uint16_t>(code + 1);
    } else {
      Log.Debug("ERROR: Bad type. obj={}", obj ? obj->String() : std::string("<nil>"));
      // The entries read so far are given up; the caller gets only the error.
      return core::ErrTypeError;
    }
  }
  return diffs;
}

SimpleEncoderPtr ApplyDifferences(const SimpleEncoderPtr& base, const Differences& differences) {
  if (differences.empty()) return base;
  return std::make_shared<differencesEncoding>(base, differences);
}

std::shared_ptr<core::PdfObjectArray> toFontDifferences(const Differences& differences) {
  if (differences.empty()) return nullptr;
  auto arr = core::MakeArray();
  bool first = true;
  CharCode prev = 0;
  for (const auto& [code, name] : differences) {
    // An integer is written only where a run of consecutive codes begins. The flag is needed for a
    // map starting at code 1, which would otherwise seem to continue from the initial prev of 0
    // and lose its integer.
    if (first || code != prev + 1) arr->Append(core::MakeInteger(code));
    arr->Append(core::MakeName(name));
    prev = code;
    first = false;
  }
  return arr;
}

}  // namespace doriziveze::internal::textencoding
