// The writer: the code-to-text map as a ToUnicode program with a fixed header.
#include <fmt/format.h>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/internal/cmap/cmap.h"
#include "doriziveze/internal/strutils/strutils.h"

namespace doriziveze::internal::cmap {

using common::Log;

namespace {

// The codespace line declares two-byte codes, which is why toBfData pads each code to four hex
// digits.
constexpr const char* kHeader =
    "\n"
    "/CIDInit /ProcSet findresource begin\n"
    "12 dict begin\n"
    "begincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /Adobe-Identity-UCS def\n"
    "/CMapType 2 def\n"
    "1 begincodespacerange\n"
    "<0000> <FFFF>\n"
    "endcodespacerange\n";
// The two end lines close the two dictionaries that kHeader opens with begin, so header and
// trailer must change together.
constexpr const char* kTrailer =
    "endcmap\n"
    "CMapName currentdict /CMap defineresource pop\n"
    "end\n"
    "end\n";


// Writes text as UTF-16BE hex in angle brackets. A character above U+FFFF becomes a surrogate
// pair: U+1F600 leaves v = F600, whose upper bits give d83d and lower ten bits de00, so the result
// is <d83dde00>. Empty text gives <>.
std::string hexCode(const std::u32string& text) {
  std::string s = "<";
  for (char32_t r : text) {
    if (r > 0xFFFF) {
      char32_t v = r - 0x10000;
      s += fmt::format("{:04x}{:04x}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    } else {
      s += fmt::format("{:04x}", static_cast<unsigned>(r));
    }
  }
  return s + ">";
}

// A run of codes c0..c1 whose texts step their last character by one from `first`.
struct Run {
  CharCode c0 = 0;
  CharCode c1 = 0;
  std::u32string first;
  std::u32string end;  // text of c1
};

// True when next equals prev except for a last character one higher: "fa" then "fb" passes, "fa"
// then "ga" does not. The empty test comes first because back() needs a character; equal sizes
// then cover next as well.
bool continues(const std::u32string& prev, const std::u32string& next) {
  if (prev.empty() || next.size() != prev.size()) return false;
  if (next.back() != prev.back() + 1) return false;
  return std::equal(prev.begin(), prev.end() - 1, next.begin());
}

}  // namespace

// Turns texts_ into bfchar and bfrange blocks. Records are cut into pieces, neighbouring pieces
// are merged into the open run cur, and close() files a finished run as a single or a range. An
// empty map gives an empty body.
std::string CMap::toBfData() const {
  if (texts_.empty()) return "";
  // Each record is cut into pieces: stretches whose characters step (one piece however long)
  // and codes that stand alone (a record without step, a character that came out U+FFFD).
  // Standing-alone codes are written one line each, so they are bounded by the entry limit.
  const std::size_t cap = common::Limits::Default().maxCMapEntries;
  std::vector<std::pair<CharCode, std::u32string>> singles;
  std::vector<Run> ranges;
  bool open = false;
  bool capped = false;
  Run cur;
  auto close = [&] {
    // A run of one code goes to bfchar, a longer one to bfrange. The text is moved out of cur, so
    // cur must not be read again until piece() refills it; open guards that.
    if (!open) return;
    if (cur.c0 == cur.c1) singles.emplace_back(cur.c0, std::move(cur.first));
    else ranges.push_back(std::move(cur));
    open = false;
  };
  // Codes c..c+n-1 starting at text t, stepping when n > 1.
  auto piece = [&](CharCode c, std::uint64_t n, std::u32string t) {
    std::u32string endText = t;
    if (n > 1) endText.back() += static_cast<char32_t>(n - 1);
    // The open run grows only if both the code and the text follow on, even across records. Code 1
    // "A" then code 2 "B" becomes the run 1..2 with first "A" and end "B", written later as
    // <0001><0002> <0041>.
    if (open && c == cur.c1 + 1 && continues(cur.end, t)) {
      cur.c1 = static_cast<CharCode>(c + (n - 1));
      cur.end = std::move(endText);
      return;
    }
    close();
    cur = Run{c, static_cast<CharCode>(c + (n - 1)), std::move(t), std::move(endText)};
    open = true;
  };
  for (const auto& r : texts_) {
    // For a record without step this is the whole text; with step it is the part before the last
    // character, which is computed from r.last below.
    std::u32string prefix = strutils::DecodeUTF8(std::string_view(pool_).substr(r.off, r.len));
    if (!r.step) {
      // The 64-bit counter can pass r.hi even when that is the largest 32-bit value, so the loop
      // ends instead of wrapping.
      for (std::uint64_t c = r.lo; c <= r.hi; ++c) {
        if (singles.size() + ranges.size() >= cap) { capped = true; break; }
        piece(static_cast<CharCode>(c), 1, prefix);
      }
    } else {
      std::uint64_t c = r.lo;
      // Takes whole valid stretches at once. With last D7FE and codes 10..13 (hex), codes 10 and
      // 11 form one piece from D7FE to D7FF; 12 and 13 would land on surrogates, so each becomes a
      // separate U+FFFD.
      while (c <= r.hi) {
        if (singles.size() + ranges.size() >= cap) { capped = true; break; }
        std::uint64_t v = std::uint64_t{r.last} + (c - r.lo);
        std::u32string t = prefix;
        if (strutils::IsScalarValue(v)) {
          // Up to the end of the record or of the valid stretch.
          std::uint64_t vMax = v <= 0xD7FF ? 0xD7FF : 0x10FFFF;
          std::uint64_t n = std::min<std::uint64_t>(r.hi - c + 1, vMax - v + 1);
          t += static_cast<char32_t>(v);
          piece(static_cast<CharCode>(c), n, std::move(t));
          c += n;
        } else {
          t += U'\uFFFD';
          piece(static_cast<CharCode>(c), 1, std::move(t));
          ++c;
        }
      }
    }
    // The breaks above leave only the loop over one record; this one ends the loop over all
    // records.
    if (capped) break;
  }
  // The last run is still open here and would be missing from the output without this call.
  close();
  if (capped) Log.Debug("CMap writer: stopped after {} entries", cap);
  Log.Trace("charRanges={} fbChars={} fbRanges={}", singles.size() + ranges.size(), singles.size(), ranges.size());

  std::vector<std::string> lines;
  // A block holds at most 100 entries, the limit of the CMap operators: 250 singles give blocks of
  // 100, 100 and 50.
  for (std::size_t i = 0; i < singles.size(); i += 100) {
    std::size_t n = std::min<std::size_t>(100, singles.size() - i);
    lines.push_back(fmt::format("{} beginbfchar", n));
    for (std::size_t j = i; j < i + n; ++j) lines.push_back(fmt::format("<{:04x}> {}", singles[j].first, hexCode(singles[j].second)));
    lines.push_back("endbfchar");
  }
  for (std::size_t i = 0; i < ranges.size(); i += 100) {
    std::size_t n = std::min<std::size_t>(100, ranges.size() - i);
    lines.push_back(fmt::format("{} beginbfrange", n));
    for (std::size_t j = i; j < i + n; ++j) {
      lines.push_back(fmt::format("<{:04x}><{:04x}> {}", ranges[j].c0, ranges[j].c1, hexCode(ranges[j].first)));
    }
    lines.push_back("endbfrange");
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Builds the program on the first call and keeps it in writer_ under writerMu_. Empty bytes mean
// not built yet, which works because the header makes every built program non-empty.
common::Bytes CMap::Bytes() const {
  Log.Trace("CMap Bytes: {}", String());
  std::lock_guard<std::mutex> g(writerMu_);
  if (!writer_) writer_ = std::make_unique<WriterCache>();
  if (writer_->bytes.empty()) {
    std::string prog = std::string(kHeader) + "\n" + toBfData() + "\n" + kTrailer;
    writer_->bytes.assign(prog.begin(), prog.end());
  }
  return writer_->bytes;
}

common::Result<std::shared_ptr<core::PdfObjectStream>> CMap::Stream() const {
  {
    std::lock_guard<std::mutex> g(writerMu_);
    if (writer_ && writer_->stream) return writer_->stream;
  }
  // The lock is released before this call because Bytes() takes the same mutex, which is not
  // recursive. Bytes() also creates writer_, which the lines below dereference.
  common::Bytes prog = Bytes();
  auto s = core::MakeStream(prog, core::NewFlateEncoder());
  if (!s) return s.error();
  std::lock_guard<std::mutex> g(writerMu_);
  // Two threads may both have encoded a stream by now; the first one stored is kept and returned
  // to both. A failed encoding is not stored, so a later call tries again.
  if (!writer_->stream) writer_->stream = *s;
  return writer_->stream;
}

}  // namespace doriziveze::internal::cmap
