// Encoding: each row's changing elements are found eight pixels at a time, then coded one-
// or two-dimensionally; codes go into a 64-bit accumulator stored a word at a time.
#include <algorithm>
#include <array>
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

// A row's changing elements, white before the first pixel; a byte other than `white` is black.
struct Line {
  std::vector<std::int32_t> changes;
  std::int64_t length = 0;
};

void changesOf(const std::vector<std::uint8_t>& row, std::uint8_t white, Line& line) {
  line.changes.clear();
  line.length = static_cast<std::int64_t>(row.size());
  const std::uint64_t whites = 0x0101010101010101ull * white;
  bool black = false;
  std::size_t i = 0;
  const std::size_t n = row.size();
  while (i < n) {
    // Skip eight pixels at a time while all of them keep the colour.
    while (i + 8 <= n) {
      std::uint64_t v;
      std::memcpy(&v, row.data() + i, 8);
      const std::uint64_t diff = v ^ whites;  // 0 bytes are white
      if (black ? (((diff - 0x0101010101010101ull) & ~diff & 0x8080808080808080ull) != 0) : diff != 0) break;
      i += 8;
    }
    while (i < n && (row[i] != white) == black) ++i;
    if (i >= n) break;
    line.changes.push_back(static_cast<std::int32_t>(i));
    black = !black;
  }
}

// Changing elements after q and colours, as the decoder sees them.
std::int64_t nextChange(const Line& l, std::int64_t q) {
  if (q >= l.length) return q;
  const auto it = std::upper_bound(l.changes.begin(), l.changes.end(), q);
  return it == l.changes.end() ? l.length : *it;
}
bool blackAt(const Line& l, std::int64_t x) {
  return (std::upper_bound(l.changes.begin(), l.changes.end(), x) - l.changes.begin()) % 2 == 1;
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

void encodeRow2D(CodeWriter& w, const Line& coding, const Line& ref) {
  std::int64_t a0 = -1;
  while (a0 < coding.length) {
    const std::int64_t a1 = nextChange(coding, a0);
    const bool a0Black = a0 >= 0 && blackAt(coding, a0);
    std::int64_t b1 = nextChange(ref, a0);
    if (b1 < ref.length && blackAt(ref, b1) == a0Black) b1 = nextChange(ref, b1);
    const std::int64_t b2 = nextChange(ref, b1);
    if (b2 < a1) {
      w.Put(p);
      a0 = b2;
    } else if (b1 - a1 > 3 || a1 - b1 > 3) {
      const std::int64_t a2 = nextChange(coding, a1);
      w.Put(h);
      encodeRunLen(w, a0 < 0 ? a1 : a1 - a0, !a0Black);
      encodeRunLen(w, a2 - a1, a0Black);
      a0 = a2;
    } else {
      static constexpr code vertical[] = {v3r, v2r, v1r, v0, v1l, v2l, v3l};
      w.Put(vertical[b1 - a1 + 3]);
      a0 = a1;
    }
  }
}

}  // namespace

std::vector<std::uint8_t> Encoder::Encode(const std::vector<std::vector<std::uint8_t>>& rows) const {
  std::size_t count = rows.size();
  if (Rows > 0 && !EndOfBlock) count = std::min(count, static_cast<std::size_t>(Rows));
  CodeWriter w;
  Line ref;
  Line coding;
  for (std::size_t r = 0; r < count; ++r) {
    if (EncodedByteAlign) w.Align();
    changesOf(rows[r], White(), coding);
    if (K == 0) {
      encodeRow1D(w, coding, eol);
    } else if (K > 0) {
      if (r % static_cast<std::size_t>(K) == 0) {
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
  if (EndOfBlock) {
    if (EncodedByteAlign) w.Align();
    const int n = K < 0 ? 2 : 6;
    for (int i = 0; i < n; ++i) w.Put(K > 0 ? eol1 : eol);
  }
  return w.Finish();
}

}  // namespace doriziveze::internal::ccittfax
