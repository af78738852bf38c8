/*
 * Maps character codes to CIDs and to Unicode text, and back, over sorted disjoint ranges. Loading
 * parses a program, lets later records override earlier ones where they overlap, and indexes the
 * codespaces that split byte strings into codes. Forward queries search the ranges directly;
 * reverse queries use maps built under a lock at first use and published through an atomic
 * pointer. Predefined maps follow their usecmap links to the root, are merged from the root back
 * to the named map, and are then shared through a cache bounded by size.
 */
#include "doriziveze/internal/cmap/cmap.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <list>
#include <map>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/internal/cmap/bcmaps/bcmaps.h"
#include "doriziveze/internal/cmap/cmap_parser.h"
#include "doriziveze/internal/strutils/strutils.h"

namespace doriziveze::internal::cmap {

using common::ByteView;
using common::Error;
using common::Limits;
using common::Log;
using common::Result;
using common::Status;

namespace {

// Wider than any CharCode, so it can stand for "none yet" and lose every std::min against a real
// code.
constexpr std::uint64_t kNoCode = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kPastUnicode = 0x110000;

// The character v in UTF-8; U+FFFD when v is no Unicode scalar value.
void appendUTF8(std::string& s, std::uint64_t v) {
  std::uint32_t r = strutils::IsScalarValue(v) ? static_cast<std::uint32_t>(v) : 0xFFFD;
  if (r < 0x80) {
    s += static_cast<char>(r);
  } else if (r < 0x800) {
    // U+00E9 gives C3 A9: the top bits 3 go into the lead byte, the low six bits 0x29 into the
    // second.
    s += static_cast<char>(0xC0 | (r >> 6));
    s += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    s += static_cast<char>(0xE0 | (r >> 12));
    s += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (r >> 18));
    s += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Values lo..hi of a reverse map give the code value + offset.
struct InvRange {
  CharCode lo = 0;
  CharCode hi = 0;
  // Signed, since a code may lie below its value: codes from 0x20 for CIDs from 5 give 27, for
  // CIDs from 100 they give -68.
  std::int64_t offset = 0;
};

// The CID moves on by the codes cut from the front: codes 0x20..0x2F from CID 100, clipped to
// 0x28..0x2F, start at CID 108.
CIDRange clipRange(const CIDRange& r, std::uint64_t lo, std::uint64_t hi) {
  return {static_cast<CharCode>(lo), static_cast<CharCode>(hi),
          static_cast<CharCode>(r.cid + static_cast<CharCode>(lo - r.lo))};
}
TextRange clipRange(const TextRange& r, std::uint64_t lo, std::uint64_t hi) {
  TextRange c = r;
  c.lo = static_cast<CharCode>(lo);
  c.hi = static_cast<CharCode>(hi);
  // Capped at the first value past Unicode: without the cap the 32-bit field could wrap round to a
  // valid character, while from the cap upwards the text is U+FFFD anyway.
  if (r.step) c.last = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.last + (lo - r.lo), kPastUnicode));
  return c;
}
// The offset is a difference between code and value, so it holds for any part of the range and
// needs no shift.
InvRange clipRange(const InvRange& r, std::uint64_t lo, std::uint64_t hi) {
  return {static_cast<CharCode>(lo), static_cast<CharCode>(hi), r.offset};
}

// Records in order of precedence, the last winning where they overlap, made sorted and
// disjoint. Programs mostly list their entries in order already, which costs one pass.
template <class R>
bool disjointInOrder(const std::vector<R>& v) {
  for (std::size_t i = 1; i < v.size(); ++i) {
    // Both bounds are inclusive, so a range that starts on the previous one's last code already
    // overlaps it.
    if (v[i].lo <= v[i - 1].hi) return false;
  }
  return true;
}

// When ranges do overlap, they are placed from the last to the first, and each one fills only the
// gaps left by those placed before it. For 0..9 followed by 3..5, the range 3..5 goes in whole and
// 0..9 is cut to 0..2 and 6..9.
template <class R>
std::vector<R> overlay(std::vector<R> in) {
  if (disjointInOrder(in)) return in;
  // Sections often come out of order without overlapping: then sorting is all it takes.
  std::vector<R> sorted = in;
  // Sorts a copy, because the slow path below still needs the original order as the precedence.
  std::stable_sort(sorted.begin(), sorted.end(), [](const R& a, const R& b) { return a.lo < b.lo; });
  if (disjointInOrder(sorted)) return sorted;
  std::map<CharCode, R> out;
  for (auto it = in.rbegin(); it != in.rend(); ++it) {
    // Held in 64 bits so that stepping past 0xFFFFFFFF ends the loop instead of wrapping to 0.
    std::uint64_t cur = it->lo;
    const std::uint64_t end = it->hi;
    auto next = out.upper_bound(it->lo);
    if (next != out.begin()) {
      auto prev = std::prev(next);
      // A placed piece that begins at or below this range may cover its front; start after that
      // piece.
      if (prev->second.hi >= cur) cur = std::uint64_t{prev->second.hi} + 1;
    }
    while (cur <= end) {
      if (next != out.end() && next->first <= end) {
        // Fill the gap before the next placed piece, if there is one, then jump over the piece. In
        // the example, 0..2 is filled here and the cursor moves from 0 to 6.
        if (next->first > cur) out.emplace_hint(next, static_cast<CharCode>(cur), clipRange(*it, cur, next->first - 1));
        cur = std::uint64_t{next->second.hi} + 1;
        ++next;
      } else {
        out.emplace_hint(next, static_cast<CharCode>(cur), clipRange(*it, cur, end));
        break;
      }
    }
  }
  std::vector<R> v;
  v.reserve(out.size());
  for (auto& kv : out) v.push_back(kv.second);
  return v;
}

// The record holding `code` in sorted disjoint records, or null.
template <class R>
const R* findRange(const std::vector<R>& v, CharCode code) {
  // Finds the first record that begins past the code. As the records are disjoint, only the one
  // before it can hold the code, and the code may still fall in a gap after that record.
  auto it = std::upper_bound(v.begin(), v.end(), code, [](CharCode c, const R& r) { return c < r.lo; });
  if (it == v.begin()) return nullptr;
  --it;
  return code <= it->hi ? &*it : nullptr;
}

// Smallest code wins: the record with the smallest offset takes every value it covers.
std::vector<InvRange> resolveReverse(std::vector<InvRange> v) {
  // For a given value the code is value + offset, so the smallest offset must come last to win in
  // overlay. CID 7 reached from codes 0x41 and 0x20 has offsets 58 and 25, and 0x20 is kept.
  std::stable_sort(v.begin(), v.end(), [](const InvRange& a, const InvRange& b) { return a.offset > b.offset; });
  return overlay(std::move(v));
}

// Go's %#q: back quotes when the text allows, else double quotes with escapes.
std::string backQuote(std::string_view s) {
  bool plain = true;
  for (unsigned char c : s) {
    // A back-quoted string has no escapes, so a back quote or a control character other than tab
    // forces the double-quoted form.
    if (c == '`' || (c < 0x20 && c != '\t') || c == 0x7F) plain = false;
  }
  if (plain) return fmt::format("`{}`", s);
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string hexBytes(ByteView b) {
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += fmt::format("{:02x}", b[i]);
  }
  return s;
}

}  // namespace

// The reverse maps, filled once by derived() and not changed after they are published. They stay
// empty while noDerived_ is set.
struct CMap::Derived {
  std::vector<InvRange> cidToCode;
  std::unordered_map<std::string, CharCode> fixedText;  // texts of records without step
  struct Group {
    std::vector<InvRange> ranges;     // last character -> code
    // Surrogates and values past 0x10FFFF both print as U+FFFD, so a search for that character has
    // to consider their codes too.
    std::uint64_t invalidMin = kNoCode;  // smallest code whose character came out U+FFFD
  };
  // The key is the text without its last character, the part that is the same for all codes of a
  // stepping record.
  std::unordered_map<std::string, Group> stepText;  // by prefix
};

// With 8 bits, BytesToCharcodes takes each byte as one code and ignores the codespaces.
CMap::CMap(bool isSimple) : nbits_(isSimple ? 8 : 16) {}
CMap::~CMap() = default;

// The supplement is padded to three digits, as in Adobe-UCS-000.
std::string CIDSystemInfo::String() const { return fmt::format("{}-{}-{:03d}", Registry, Ordering, Supplement); }

Result<CIDSystemInfo> NewCIDSystemInfo(const core::PdfObjectPtr& obj) {
  auto [d, ok] = core::GetDict(obj);
  if (!ok) return core::ErrTypeError;
  auto [reg, okR] = core::GetString(d->Get("Registry"));
  auto [ord, okO] = core::GetString(d->Get("Ordering"));
  auto [sup, okS] = core::GetIntVal(d->Get("Supplement"));
  // All three entries are required; one that is not of its expected type fails the whole record.
  if (!okR || !okO || !okS) return core::ErrTypeError;
  return CIDSystemInfo{reg->Str(), ord->Str(), static_cast<int>(sup)};
}

// -- building

Status CMap::addEntry(const Limits& limits) {
  // Counts first and compares after, so exactly maxCMapEntries entries pass and the next one
  // fails. MergeUseCMap adds to the same counter.
  if (++entries_ > limits.maxCMapEntries) return common::LimitError("CMap entries");
  return {};
}

void CMap::addCID(CharCode lo, CharCode hi, CharCode cid) {
  // Room is reserved only when the first record arrives, so a map that has just texts does not pay
  // for CIDs, and the other way round.
  if (cids_.empty()) cids_.reserve(reserveHint_);
  cids_.push_back({lo, hi, cid});
}

// With step, the last character is kept as a number that grows with the code, and the rest becomes
// a fixed prefix in the pool. Codes 0x10..0x12 with "ab" then give "ab", "ac" and "ad"; without
// step all three give "ab".
void CMap::addText(CharCode lo, CharCode hi, std::u32string_view runes, bool step) {
  if (texts_.empty()) texts_.reserve(reserveHint_);
  TextRange r;
  r.lo = lo;
  r.hi = hi;
  r.step = step && !runes.empty();
  if (r.step) {
    r.last = runes.back();
    runes.remove_suffix(1);
  }
  // Offset and length count UTF-8 bytes in the pool, not characters. Being an offset, it stays
  // valid when the pool grows and moves.
  r.off = static_cast<std::uint32_t>(pool_.size());
  for (char32_t c : runes) appendUTF8(pool_, c);
  r.len = static_cast<std::uint32_t>(pool_.size() - r.off);
  texts_.push_back(r);
}

// Has to run after the last record is added and before any query, since findRange relies on sorted
// disjoint records.
void CMap::finishEntries() {
  cids_ = overlay(std::move(cids_));
  texts_ = overlay(std::move(texts_));
  // Fresh memory is what a load mostly pays for: copy only when much of the room is unused.
  if (cids_.capacity() > cids_.size() + cids_.size() / 4) cids_.shrink_to_fit();
  // With room for 100, 80 records are left where they are (80 + 20 is not below 100), while 79 are
  // copied (79 + 19 is 98).
  if (texts_.capacity() > texts_.size() + texts_.size() / 4) texts_.shrink_to_fit();
  pool_.shrink_to_fit();
}

std::string CMap::textOf(const TextRange& r, CharCode code) const {
  std::string s = pool_.substr(r.off, r.len);
  // The sum is taken in 64 bits, so a long range cannot wrap back to a valid character; values
  // outside Unicode come out as U+FFFD.
  if (r.step) appendUTF8(s, std::uint64_t{r.last} + (code - r.lo));
  return s;
}

// Builds three tables for each code length: merged spans for a quick number test, the separate
// ranges for the byte test, and the highest High so far, which tells the byte test when to stop.
// The tables are cleared first because a merge runs this again.
void CMap::indexCodespaces() {
  std::stable_sort(codespaces_.begin(), codespaces_.end(), [](const Codespace& a, const Codespace& b) { return a.Low < b.Low; });
  for (auto& v : codespaceIndex_) v.clear();
  for (auto& v : codespaceRanges_) v.clear();
  for (auto& v : codespaceMaxHigh_) v.clear();
  for (const auto& cs : codespaces_) {
    if (cs.NumBytes < 1 || cs.NumBytes > 4) continue;
    auto& v = codespaceIndex_[cs.NumBytes];
    // Overlapping and touching spans are joined: 0x20..0x7E and 0x7F..0x80 become 0x20..0x80. The
    // 64-bit sum keeps a High of 0xFFFFFFFF from wrapping to 0.
    if (!v.empty() && std::uint64_t{cs.Low} <= std::uint64_t{v.back().second} + 1) {
      v.back().second = std::max(v.back().second, cs.High);
    } else {
      v.emplace_back(cs.Low, cs.High);
    }
    auto& ranges = codespaceRanges_[cs.NumBytes];
    if (!ranges.empty() && ranges.back().Low == cs.Low && ranges.back().High == cs.High) continue;
    auto& maxHigh = codespaceMaxHigh_[cs.NumBytes];
    maxHigh.push_back(maxHigh.empty() ? cs.High : std::max(maxHigh.back(), cs.High));
    ranges.push_back(cs);
  }
}

bool CMap::inCodespace(int k, CharCode v) const {
  const auto& spans = codespaceIndex_[k];
  auto it = std::upper_bound(spans.begin(), spans.end(), v,
                             [](CharCode x, const std::pair<CharCode, CharCode>& s) { return x < s.first; });
  // A quick rejection: a value outside every merged span cannot be in any single range.
  if (it == spans.begin() || v > std::prev(it)->second) return false;
  // For one byte the number and the byte are the same, so the merged spans are already exact.
  if (k == 1) return true;
  // The ranges that begin at or below v, latest first, while one of them still reaches v;
  // past kMaxRangesTried of them the code is taken as the number test took it.
  const auto& ranges = codespaceRanges_[k];
  const auto& maxHigh = codespaceMaxHigh_[k];
  auto end = std::upper_bound(ranges.begin(), ranges.end(), v, [](CharCode x, const Codespace& r) { return x < r.Low; });
  std::size_t tried = 0;
  // maxHigh never falls along the list, so once it is below v no earlier range can reach v either.
  for (auto i = static_cast<std::size_t>(end - ranges.begin()); i > 0 && maxHigh[i - 1] >= v; --i) {
    if (++tried > kMaxRangesTried) return true;
    const Codespace& r = ranges[i - 1];
    bool holds = true;
    // Each byte must lie between the matching bytes of Low and High. In 8140..9FFC the code 8240
    // is accepted, but 8210 is not, though its number lies between them: its low byte 10 is below
    // 40.
    for (int b = 0; b < k && holds; ++b) {
      unsigned shift = 8u * static_cast<unsigned>(b);
      unsigned byte = (v >> shift) & 0xFF;
      holds = byte >= ((r.Low >> shift) & 0xFF) && byte <= ((r.High >> shift) & 0xFF);
    }
    if (holds) return true;
  }
  return false;
}

// Must not run while another thread queries the map: references returned by derived() die with the
// owner.
void CMap::resetDerived() {
  derived_.store(nullptr, std::memory_order_release);
  derivedOwner_.reset();
}

const CMap::Derived& CMap::derived() const {
  // Pairs with the release store at the end: a thread that sees the pointer also sees the filled
  // maps, without taking the lock.
  if (const Derived* d = derived_.load(std::memory_order_acquire)) return *d;
  std::lock_guard<std::mutex> g(mu_);
  // Another thread may have built the maps while this one waited; the mutex already gives the
  // ordering, so a relaxed load is enough.
  if (const Derived* d = derived_.load(std::memory_order_relaxed)) return *d;
  auto d = std::make_unique<Derived>();
  if (!noDerived_) {
    std::vector<InvRange> inv;
    for (const auto& r : cids_) {
      std::uint64_t n = r.hi - r.lo;
      std::uint64_t cidEnd = std::uint64_t{r.cid} + n;
      std::int64_t off = static_cast<std::int64_t>(r.lo) - static_cast<std::int64_t>(r.cid);
      if (cidEnd <= 0xFFFFFFFFu) {
        inv.push_back({r.cid, static_cast<CharCode>(cidEnd), off});
      } else {  // the CIDs wrap past 2^32
        // The range is split in two where CIDs wrap. Codes 0..3 from CID 0xFFFFFFFE give CIDs
        // 0xFFFFFFFE..0xFFFFFFFF for codes 0 and 1, and CIDs 0..1 with offset 2 for codes 2 and 3.
        inv.push_back({r.cid, 0xFFFFFFFFu, off});
        inv.push_back({0, static_cast<CharCode>(cidEnd - (std::uint64_t{1} << 32)), off + (std::int64_t{1} << 32)});
      }
    }
    d->cidToCode = resolveReverse(std::move(inv));
    std::unordered_map<std::string, std::vector<InvRange>> groups;
    for (const auto& r : texts_) {
      std::string prefix = pool_.substr(r.off, r.len);
      if (!r.step) {
        // Every code of such a record has the same text, so its lowest code stands for it; when a
        // text repeats, the lowest over all records is kept.
        auto [it, fresh] = d->fixedText.emplace(std::move(prefix), r.lo);
        if (!fresh && r.lo < it->second) it->second = r.lo;
        continue;
      }
      // Creates the group even if no valid character follows, so that invalidMin has a place.
      auto& g = d->stepText[prefix];
      std::uint64_t vlo = r.last, vEnd = std::uint64_t{r.last} + (r.hi - r.lo);
      std::int64_t off = static_cast<std::int64_t>(r.lo) - static_cast<std::int64_t>(r.last);
      if (vlo <= 0x10FFFF) {
        groups[prefix].push_back({static_cast<CharCode>(vlo), static_cast<CharCode>(std::min<std::uint64_t>(vEnd, 0x10FFFF)), off});
      }
      auto codeOf = [off](std::uint64_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v) + off); };
      // The code of the record's first surrogate. A record from code 0x10 at U+D7FE that runs past
      // U+D800 reaches it two codes later, so 0x12 is the candidate.
      if (vlo <= 0xDFFF && vEnd >= 0xD800) g.invalidMin = std::min(g.invalidMin, codeOf(std::max<std::uint64_t>(vlo, 0xD800)));
      if (vEnd >= kPastUnicode) g.invalidMin = std::min(g.invalidMin, codeOf(std::max<std::uint64_t>(vlo, kPastUnicode)));
    }
    for (auto& [prefix, v] : groups) d->stepText[prefix].ranges = resolveReverse(std::move(v));
  }
  derivedOwner_ = std::move(d);
  // Published last: a pointer stored before the maps were complete would let readers use them
  // without the lock while they were being filled.
  derived_.store(derivedOwner_.get(), std::memory_order_release);
  return *derivedOwner_;
}

// -- queries

std::pair<std::string, bool> CMap::CharcodeToUnicode(CharCode code) const {
  if (const TextRange* r = findRange(texts_, code)) return {textOf(*r, code), true};
  // The bytes are U+FFFD, so a caller that only joins texts still shows a mark for the code; the
  // flag tells this apart from a record that maps to U+FFFD.
  return {"\xEF\xBF\xBD", false};
}

std::pair<CharCode, bool> CMap::CharcodeToCID(CharCode code) const {
  if (const CIDRange* r = findRange(cids_, code)) return {static_cast<CharCode>(r->cid + (code - r->lo)), true};
  return {0, false};
}

std::pair<CharCode, bool> CMap::CIDToCharcode(CharCode cid) const {
  if (const InvRange* r = findRange(derived().cidToCode, cid)) {
    return {static_cast<CharCode>(static_cast<std::int64_t>(cid) + r->offset), true};
  }
  return {0, false};
}

// The result is a character code, the smallest whose text equals the argument. Fixed texts are
// looked up whole; stepping records are looked up by prefix, then by the last character, and the
// smaller result wins.
std::pair<CharCode, bool> CMap::StringToCID(std::string_view text) const {
  const Derived& d = derived();
  std::uint64_t best = kNoCode;
  if (auto it = d.fixedText.find(std::string(text)); it != d.fixedText.end()) best = it->second;
  std::u32string runes = strutils::DecodeUTF8(text);
  // Decoding and encoding again must give the same bytes; this keeps malformed UTF-8 from matching
  // through replacement characters.
  if (!runes.empty() && strutils::EncodeUTF8(runes) == text) {
    char32_t last = runes.back();
    runes.pop_back();
    if (auto g = d.stepText.find(strutils::EncodeUTF8(runes)); g != d.stepText.end()) {
      if (strutils::IsScalarValue(last)) {
        if (const InvRange* r = findRange(g->second.ranges, static_cast<CharCode>(last))) {
          best = std::min(best, static_cast<std::uint64_t>(static_cast<std::int64_t>(last) + r->offset));
        }
      }
      if (last == U'\uFFFD') best = std::min(best, g->second.invalidMin);
    }
  }
  if (best == kNoCode) return {0, false};
  return {static_cast<CharCode>(best), true};
}

// Bytes are gathered most significant first, and the shortest length whose codespace holds the
// value wins. With codespaces 00..80 and 8140..9FFC, the bytes 82 A0 fail as 0x82 and match as
// 0x82A0.
std::pair<std::vector<CharCode>, bool> CMap::BytesToCharcodes(ByteView data) const {
  std::vector<CharCode> codes;
  if (nbits_ == 8) {
    codes.assign(data.begin(), data.end());
    return {std::move(codes), true};
  }
  std::size_t i = 0;
  while (i < data.size()) {
    CharCode value = 0;
    std::size_t len = 0;
    bool matched = false;
    for (int k = 1; k <= 4 && !matched; ++k) {
      if (i + static_cast<std::size_t>(k) <= data.size()) {
        value = (value << 8) | data[i + static_cast<std::size_t>(k) - 1];
        ++len;
        matched = inCodespace(k, value);
      } else {
        // The string ends inside the code: its bytes are the whole value.
        const auto& spans = codespaceIndex_[k];
        // Only the number is tested here, as bytes are missing. A lone last byte 41 under a
        // two-byte codespace 0000..FFFF is accepted as code 0x41, and len still counts just the
        // bytes present.
        auto it = std::upper_bound(spans.begin(), spans.end(), value,
                                   [](CharCode v, const std::pair<CharCode, CharCode>& s) { return v < s.first; });
        matched = it != spans.begin() && value <= std::prev(it)->second;
      }
    }
    if (!matched) {
      Log.Debug("ERROR: No codespace matches bytes=[{}] cmap={}", hexBytes(data.sub(i, 4)), String());
      Log.Debug("ERROR: No code match at i={} bytes=[{}]", i, hexBytes(data));
      // The codes found before the failure are returned along with false.
      return {std::move(codes), false};
    }
    codes.push_back(value);
    i += len;
  }
  return {std::move(codes), true};
}

// Bytes that cannot be split give empty text and a count of 0, and only the log tells this from
// empty input. A code without a text adds U+FFFD and counts as missing.
std::pair<std::string, int> CMap::CharcodeBytesToUnicode(ByteView data) const {
  auto [codes, ok] = BytesToCharcodes(data);
  if (!ok) {
    Log.Debug("ERROR: CharcodeBytesToUnicode. Not in codespaces. data=[{}] cmap={}", hexBytes(data), String());
    return {"", 0};
  }
  std::string text;
  int missing = 0;
  for (CharCode c : codes) {
    auto [s, found] = CharcodeToUnicode(c);
    if (!found) ++missing;
    text += s;
  }
  if (missing > 0) Log.Debug("CharcodeBytesToUnicode: {} of {} codes missing, result {}", missing, codes.size(), text);
  return {std::move(text), missing};
}

// The records are disjoint, so no code is counted twice; 64 bits are needed because one range may
// span all 2^32 codes.
std::uint64_t CMap::UnicodeCodeCount() const {
  std::uint64_t n = 0;
  for (const auto& r : texts_) n += std::uint64_t{r.hi} - r.lo + 1;
  return n;
}

std::string CMap::String() const {
  std::vector<std::string> parts;
  parts.push_back(fmt::format("nbits:{}", nbits_));
  parts.push_back(fmt::format("type:{}", ctype_));
  if (!version_.empty()) parts.push_back(fmt::format("version:{}", version_));
  if (!usecmap_.empty()) parts.push_back(fmt::format("usecmap:{}", backQuote(usecmap_)));
  parts.push_back(fmt::format("systemInfo:{}", systemInfo_.String()));
  if (!codespaces_.empty()) parts.push_back(fmt::format("codespaces:{}", codespaces_.size()));
  if (!texts_.empty()) parts.push_back(fmt::format("codeToUnicode:{}", UnicodeCodeCount()));
  return fmt::format("CMAP{{{} {}}}", backQuote(name_), fmt::join(parts, " "));
}

// An estimate from capacities. It counts the reverse maps only if they exist and does not build
// them.
std::size_t CMap::HeapBytes() const {
  std::size_t n = name_.capacity() + version_.capacity() + usecmap_.capacity() + pool_.capacity() +
                  codespaces_.capacity() * sizeof(Codespace) + cids_.capacity() * sizeof(CIDRange) +
                  texts_.capacity() * sizeof(TextRange);
  for (int k = 1; k <= 4; ++k) {
    n += codespaceIndex_[k].capacity() * sizeof(codespaceIndex_[k][0]) +
         codespaceRanges_[k].capacity() * sizeof(Codespace) + codespaceMaxHigh_[k].capacity() * sizeof(CharCode);
  }
  if (const Derived* d = derived_.load(std::memory_order_acquire)) {
    n += d->cidToCode.capacity() * sizeof(InvRange);
    for (const auto& [k, v] : d->fixedText) n += k.capacity() + sizeof(v) + 32;
    for (const auto& [k, g] : d->stepText) n += k.capacity() + g.ranges.capacity() * sizeof(InvRange) + 48;
  }
  return n;
}

// -- loading

Result<std::shared_ptr<CMap>> LoadCmapFromData(ByteView data, bool isSimple, const Limits& limits) {
  Log.Trace("LoadCmapFromData: isSimple={}", isSimple);
  auto cm = std::make_shared<CMap>(isSimple);
  // An entry line takes a dozen bytes at least: room for the first map a program fills.
  cm->reserveHint_ = std::min<std::size_t>(data.size() / 12, limits.maxCMapEntries);
  CMapParser parser(data, limits);
  if (auto st = parser.parse(*cm); !st) return st.error();
  // Overlaps are settled before the map is returned, also when it still waits for its base.
  cm->finishEntries();
  if (!cm->codespaces_.empty()) {
    cm->indexCodespaces();
    return cm;
  }
  // A program without codespaces is usable only as an extension of another map, so it must name
  // one.
  if (cm->usecmap_.empty()) {
    Log.Debug("ERROR: No codespaces. cmap={}", cm->String());
    return Error(ErrBadCMap);
  }
  // Reverse maps stay off until MergeUseCMap has brought in the base. This function does not load
  // the base itself.
  cm->noDerived_ = true;
  return cm;
}

Result<std::shared_ptr<CMap>> LoadCmapFromDataCID(ByteView data, const Limits& limits) {
  return LoadCmapFromData(data, false, limits);
}

// Takes over CIDs and codespaces, not texts. The base records go in first, so where both maps
// cover a code, overlay keeps the one from cmap.
Status MergeUseCMap(CMap& cmap, const CMap& base, const Limits& limits) {
  std::size_t added = base.cids_.size() + base.codespaces_.size();
  // Checked before anything is changed, so a map that fails the limit is left as it was.
  if (cmap.entries_ + added > limits.maxCMapEntries) return common::LimitError("CMap entries");
  cmap.entries_ += added;
  std::vector<CIDRange> all;
  all.reserve(base.cids_.size() + cmap.cids_.size());
  all.insert(all.end(), base.cids_.begin(), base.cids_.end());
  all.insert(all.end(), cmap.cids_.begin(), cmap.cids_.end());
  cmap.cids_ = overlay(std::move(all));
  cmap.codespaces_.insert(cmap.codespaces_.end(), base.codespaces_.begin(), base.codespaces_.end());
  cmap.indexCodespaces();
  cmap.noDerived_ = false;
  // Reverse maps built before the merge would lack the base records, so they are dropped and
  // rebuilt on the next reverse query.
  cmap.resetDerived();
  return {};
}

Result<std::shared_ptr<CMap>> loadPredefinedChain(std::string_view name, AssetFn asset, const Limits& limits) {
  std::vector<std::shared_ptr<CMap>> chain;
  std::vector<std::string> seen;
  std::string cur(name);
  for (;;) {
    if (std::find(seen.begin(), seen.end(), cur) != seen.end()) {
      Log.Debug("ERROR: usecmap cycle at {}", cur);
      return Error(ErrBadCMap);
    }
    // The named map itself does not count as depth: with a limit of 2, it and two bases load, and
    // a third base fails.
    if (static_cast<int>(chain.size()) > limits.maxUseCMapDepth) return common::LimitError("usecmap depth");
    auto bytes = asset(cur);
    if (!bytes) return bytes.error();
    auto cm = LoadCmapFromDataCID(*bytes, limits);
    if (!cm) return cm.error();
    seen.push_back(cur);
    chain.push_back(*cm);
    if (chain.back()->UseCMap().empty()) break;
    cur = chain.back()->UseCMap();
  }
  // Runs from the root back to the named map, so each base is complete before it is merged. For A
  // using B using C, C goes into B, then B into A; a single map skips the loop.
  for (std::size_t i = chain.size() - 1; i-- > 0;) {
    if (auto st = MergeUseCMap(*chain[i], *chain[i + 1], limits); !st) return st.error();
  }
  return chain.front();
}

namespace {

// Parsed predefined CMaps, shared by every font that names them; least recently used out first.
class PredefinedCache {
 public:
  static constexpr std::size_t kBudgetBytes = 48u << 20;

  std::shared_ptr<const CMap> get(const std::string& key) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    // Moves the entry to the front without invalidating its iterator, so index_ needs no update.
    // As this changes the list, even a lookup needs the lock.
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->cmap;
  }

  std::shared_ptr<const CMap> put(const std::string& key, std::shared_ptr<const CMap> cm) {
    // Charged twice its records: the reverse maps, built on first use, take about as much.
    std::size_t cost = 2 * cm->HeapBytes() + sizeof(CMap);
    std::lock_guard<std::mutex> g(mu_);
    if (auto it = index_.find(key); it != index_.end()) return it->second->cmap;  // another thread won
    lru_.push_front({key, cm, cost});
    index_[key] = lru_.begin();
    total_ += cost;
    // The newest entry stays even if it alone exceeds the budget. Evicted maps live on for as long
    // as a caller holds them.
    while (total_ > kBudgetBytes && lru_.size() > 1) {
      total_ -= lru_.back().cost;
      // The index entry goes first, because the key is read from the list node that pop_back
      // destroys.
      index_.erase(lru_.back().key);
      lru_.pop_back();
    }
    return cm;
  }

  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    index_.clear();
    lru_.clear();
    total_ = 0;
  }

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const CMap> cmap;
    std::size_t cost;
  };
  std::mutex mu_;
  std::list<Entry> lru_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::size_t total_ = 0;
};

PredefinedCache& cache() {
  static PredefinedCache c;
  return c;
}

}  // namespace

Result<std::shared_ptr<const CMap>> LoadPredefinedCMap(std::string_view name) {
  std::string key(name);
  // The same slash rule as the asset lookup, so both spellings of a name share one cache entry.
  std::replace(key.begin(), key.end(), '\\', '/');
  if (auto hit = cache().get(key)) return hit;
  // Parsed outside the cache lock: two threads may load the same map at once, and put then gives
  // both the one stored first. Failures are not cached.
  auto r = loadPredefinedChain(name, &bcmaps::Asset, Limits::Default());
  if (!r) return r.error();
  return cache().put(key, std::shared_ptr<const CMap>(std::move(*r)));
}

bool IsPredefinedCMap(std::string_view name) { return bcmaps::AssetExists(name); }

void ClearPredefinedCMapCache() { cache().clear(); }

std::shared_ptr<CMap> NewToUnicodeCMap(const std::unordered_map<CharCode, char32_t>& codeToRune) {
  auto cm = std::make_shared<CMap>(false);
  std::vector<std::pair<CharCode, char32_t>> sorted(codeToRune.begin(), codeToRune.end());
  // finishEntries is not called here, so the order findRange needs comes from this sort; the keys
  // are unique, so single-code records cannot overlap.
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [code, r] : sorted) {
    char32_t c = strutils::IsScalarValue(r) ? r : U'\uFFFD';
    cm->addText(code, code, std::u32string_view(&c, 1), false);
  }
  cm->name_ = "Adobe-Identity-UCS";
  cm->ctype_ = 2;
  cm->systemInfo_ = {"Adobe", "UCS", 0};
  // One two-byte codespace from 0 to 0xFFFF.
  cm->codespaces_.push_back({2, 0, 0xFFFF});
  cm->indexCodespaces();
  return cm;
}

}  // namespace doriziveze::internal::cmap
