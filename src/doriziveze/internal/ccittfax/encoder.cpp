// Encoding: each row's changing elements are found eight pixels at a time, then coded one-
// or two-dimensionally, the two-dimensional coder walking both lines' elements forward;
// codes go into a 64-bit accumulator stored a word at a time.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "doriziveze/internal/ccittfax/codes.h"
#include "doriziveze/internal/ccittfax/encoder.h"
#include "doriziveze/internal/jbig2/writer/words.h"

namespace doriziveze::internal::ccittfax {
namespace {

namespace words = jbig2::writer;

struct RunCodes {
  std::array<code, 64> terms;
  std::array<code, 28> makeups;  // index m / 64, for m from 64 to 1728
};

code codeOf(const codeMap& m, int run) { return m.at(run); }

const RunCodes& runCodes(bool white) {
  static const auto make = [](const codeMap& terms, const codeMap& makeups) {
    RunCodes rc{};
    for (int n = 0; n < 64; ++n) rc.terms[static_cast<std::size_t>(n)] = codeOf(terms, n);
    for (int m = 64; m <= 1728; m += 64) rc.makeups[static_cast<std::size_t>(m / 64)] = codeOf(makeups, m);
    return rc;
  };
  static const RunCodes w = make(wTerms(), wMakeups());
  static const RunCodes b = make(bTerms(), bMakeups());
  return white ? w : b;
}

const std::array<code, 13>& extendedCodes() {
  static const auto t = [] {
    std::array<code, 13> a{};
    for (int m = 1792; m <= 2560; m += 64) a[static_cast<std::size_t>((m - 1792) / 64)] = codeOf(commonMakeups(), m);
    return a;
  }();
  return t;
}

class CodeWriter {
 public:
  void Put(const code& c) {
    const auto n = static_cast<unsigned>(c.BitsWritten);
    const std::uint64_t v = static_cast<std::uint64_t>(c.Code) >> (16 - n);
    if (fill_ + n > 64) flushWords();
    acc_ |= v << (64 - fill_ - n);
    fill_ += n;
  }
  void Align() {
    const unsigned pad = (8 - (bits() % 8)) % 8;
    if (pad != 0) Put(code{0, static_cast<int>(pad)});
  }
  std::vector<std::uint8_t> Finish() {
    const std::size_t bytes = (fill_ + 7) / 8;
    const std::size_t at = out_.size();
    out_.resize(at + bytes);
    words::StoreBEPartial(out_.data() + at, bytes, acc_);
    return std::move(out_);
  }

 private:
  std::uint64_t bits() const { return std::uint64_t{out_.size()} * 8 + fill_; }
  // Stores the whole bytes of the accumulator and keeps the rest.
  void flushWords() {
    const unsigned bytes = fill_ / 8;
    const std::size_t at = out_.size();
    out_.resize(at + 8);
    words::StoreBE64(out_.data() + at, acc_);
    out_.resize(at + bytes);
    acc_ = bytes == 8 ? 0 : acc_ << (bytes * 8);
    fill_ -= bytes * 8;
  }

  std::vector<std::uint8_t> out_;
  std::uint64_t acc_ = 0;
  unsigned fill_ = 0;
};

void encodeRunLen(CodeWriter& w, std::int64_t n, bool white) {
  const RunCodes& rc = runCodes(white);
  while (n >= 64) {
    if (n >= 2624) {
      w.Put(extendedCodes().back());
      n -= 2560;
      continue;
    }
    const std::int64_t m = n / 64 * 64;
    w.Put(m >= 1792 ? extendedCodes()[static_cast<std::size_t>((m - 1792) / 64)] : rc.makeups[static_cast<std::size_t>(m / 64)]);
    n %= 64;
  }
  w.Put(rc.terms[static_cast<std::size_t>(n)]);
}

// A row's changing elements (white before the first pixel) and its length.
struct Line {
  std::vector<std::int32_t> changes;
  std::int64_t length = 0;
};

std::uint64_t loadLE64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The first index from i on (or n) whose byte is `marker` (equal) or is not (!equal), eight
// bytes at a time: in a word XORed with the marker, equal bytes are the zero bytes; the
// lowest flagged byte of the zero-byte test is exact.
std::size_t findByte(const std::uint8_t* p, std::size_t i, std::size_t n, std::uint8_t marker, bool equal) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const std::uint64_t pattern = kOnes * marker;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = loadLE64(p + i) ^ pattern;
    const std::uint64_t hit = equal ? (x - kOnes) & ~x & kHighs : x;
    if (hit != 0) return i + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
  }
  while (i < n && (p[i] == marker) != equal) ++i;
  return i;
}

// The changing elements of `length` pixels of which the first n are bytes at p: a byte equal
// to `marker` has the colour black when markerBlack, else white, any other byte the other
// colour; pixels past n are white.
void changesOf(const std::uint8_t* p, std::size_t n, std::int64_t length, std::uint8_t marker, bool markerBlack,
               Line& line) {
  line.changes.clear();
  line.length = length;
  bool black = false;
  for (std::size_t i = 0;;) {
    // The colour changes at the first byte that is (or is not) the marker.
    i = findByte(p, i, n, marker, black == markerBlack ? false : true);
    if (i >= n) break;
    line.changes.push_back(static_cast<std::int32_t>(i));
    black = !black;
  }
  if (black && static_cast<std::int64_t>(n) < length) line.changes.push_back(static_cast<std::int32_t>(n));
}

void encodeRow1D(CodeWriter& w, const Line& l, const code& lineEnd) {
  w.Put(lineEnd);
  std::int64_t at = 0;
  bool white = true;
  for (std::int32_t c : l.changes) {
    encodeRunLen(w, c - at, white);
    at = c;
    white = !white;
  }
  if (at < l.length || !l.changes.empty()) encodeRunLen(w, l.length - at, white);
}

// Codes the coding line against the reference, walking both lines' changing elements
// forward with a0. A changing element past the end of a line is the line's length (and a0
// itself once a0 is there); a pass code is taken only when it moves a0, so a coding line
// longer than its reference still ends.
void encodeRow2D(CodeWriter& w, const Line& coding, const Line& ref) {
  const std::vector<std::int32_t>& c = coding.changes;
  const std::vector<std::int32_t>& rc = ref.changes;
  const std::size_t nc = c.size();
  const std::size_t nr = rc.size();
  std::int64_t a0 = -1;
  std::size_t i = 0;  // changing elements of the coding line at or before a0
  std::size_t j = 0;  // changing elements of the reference at or before a0
  while (a0 < coding.length) {
    const std::int64_t a1 = i < nc ? c[i] : coding.length;
    const bool a0Black = (i & 1) != 0;
    std::int64_t b1 = a0;
    std::int64_t b2 = a0;
    if (a0 < ref.length) {
      while (j < nr && rc[j] <= a0) ++j;
      // Element k turns the reference black when k is even; b1 has the other colour than a0.
      std::size_t k = j;
      if (k < nr && ((k & 1) == 0) == a0Black) ++k;
      b1 = k < nr ? rc[k] : ref.length;
      b2 = k + 1 < nr ? rc[k + 1] : ref.length;
    }
    if (b2 < a1 && b2 > a0) {
      w.Put(p);
      a0 = b2;
    } else if (b1 - a1 > 3 || a1 - b1 > 3) {
      const std::int64_t a2 = i + 1 < nc ? c[i + 1] : coding.length;
      w.Put(h);
      encodeRunLen(w, a0 < 0 ? a1 : a1 - a0, !a0Black);
      encodeRunLen(w, a2 - a1, a0Black);
      a0 = a2;
      i += 2;
    } else {
      static constexpr code vertical[] = {v3r, v2r, v1r, v0, v1l, v2l, v3l};
      w.Put(vertical[b1 - a1 + 3]);
      a0 = a1;
      i += 1;
    }
  }
}

// Codes `count` rows, each line filled by row(r, line), by the K schedule.
template <class RowFn>
std::vector<std::uint8_t> encodeRows(const Encoder& e, std::size_t count, RowFn&& row) {
  if (e.Rows > 0 && !e.EndOfBlock) count = std::min(count, static_cast<std::size_t>(e.Rows));
  CodeWriter w;
  Line ref;
  Line coding;
  for (std::size_t r = 0; r < count; ++r) {
    if (e.EncodedByteAlign) w.Align();
    row(r, coding);
    if (e.K == 0) {
      encodeRow1D(w, coding, eol);
    } else if (e.K > 0) {
      if (r % static_cast<std::size_t>(e.K) == 0) {
        encodeRow1D(w, coding, eol1);
      } else {
        w.Put(eol0);
        encodeRow2D(w, coding, ref);
      }
    } else {
      if (r == 0) ref = Line{{}, coding.length};
      encodeRow2D(w, coding, ref);
    }
    std::swap(ref, coding);
  }
  if (e.EndOfBlock) {
    if (e.EncodedByteAlign) w.Align();
    const int n = e.K < 0 ? 2 : 6;
    for (int i = 0; i < n; ++i) w.Put(e.K > 0 ? eol1 : eol);
  }
  return w.Finish();
}

}  // namespace

std::vector<std::uint8_t> Encoder::Encode(const std::vector<std::vector<std::uint8_t>>& rows) const {
  const std::uint8_t white = White();
  return encodeRows(*this, rows.size(), [&](std::size_t r, Line& line) {
    const auto& px = rows[r];
    changesOf(px.data(), px.size(), static_cast<std::int64_t>(px.size()), white, false, line);
  });
}

std::vector<std::uint8_t> Encoder::EncodeSamples(std::span<const std::uint8_t> samples) const {
  if (Columns < 1) return {};
  const auto cols = static_cast<std::size_t>(Columns);
  // 255 is the pixel value 1, which is white unless BlackIs1.
  const bool markerBlack = BlackIs1;
  return encodeRows(*this, (samples.size() + cols - 1) / cols, [&](std::size_t r, Line& line) {
    const std::size_t at = r * cols;
    changesOf(samples.data() + at, std::min(cols, samples.size() - at), Columns, 255, markerBlack, line);
  });
}

}  // namespace doriziveze::internal::ccittfax
