// Decoding: one pass over the coded bits through a 64-bit window, producing each row's
// changing elements; Decode and PackRows fill pixels from them.
//
// Line ends: a line end is 11 or more 0 bits and a 1, so fill before it is accepted. With
// EncodedByteAlign and rows that carry no line ends, a line end must stand exactly at the
// aligned position, since zero padding before a row that begins with 0 bits is no line end.
// With K > 0 the tag bit after a line end chooses the coding of the row that follows; rows
// without one follow the K schedule. Zero bits up to the end of the data end decoding.
#include <algorithm>
#include <bit>
#include <climits>
#include <optional>

#include "doriziveze/internal/ccittfax/codes.h"
#include "doriziveze/internal/ccittfax/encoder.h"
#include "doriziveze/internal/jbig2/writer/words.h"

namespace doriziveze::internal::ccittfax {
namespace {

using common::Error;
using common::Result;
using common::Status;
namespace words = jbig2::writer;

// One longest make-up and terminating code past Columns; a row that grows further is damage.
constexpr std::int64_t kMaxRowOverrun = 2623;

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> d) : d_(d), total_(std::uint64_t{d.size()} * 8) {
    for (std::size_t i = d.size(); i > 0; --i) {
      if (d[i - 1] != 0) {
        lastOne_ = static_cast<std::int64_t>((i - 1) * 8 + 7) - std::countr_zero(d[i - 1]);
        break;
      }
    }
  }

  // The bits from q on, left-aligned, 0 past the end; at least the high 57 bits are valid.
  std::uint64_t WindowAt(std::uint64_t q) const {
    const std::size_t byte = static_cast<std::size_t>(q >> 3);
    if (byte >= d_.size()) return 0;
    const std::size_t left = d_.size() - byte;
    const std::uint64_t w = left >= 8 ? words::LoadBE64(d_.data() + byte) : words::LoadBEPartial(d_.data() + byte, left);
    return w << (q & 7);
  }
  std::uint64_t Remaining() const { return pos < total_ ? total_ - pos : 0; }
  bool AtEnd() const { return pos >= total_; }
  bool OnlyZerosFrom(std::uint64_t q) const { return static_cast<std::int64_t>(q) > lastOne_; }
  bool Bit(std::uint64_t q) const { return (WindowAt(q) >> 63) != 0; }
  std::uint64_t Total() const { return total_; }

  std::uint64_t pos = 0;

 private:
  std::span<const std::uint8_t> d_;
  std::uint64_t total_;
  std::int64_t lastOne_ = -1;
};

// The position after a line end at q, or none. exact: the 12 bits at q and nothing else.
std::optional<std::uint64_t> lineEndAt(const BitReader& br, std::uint64_t q, bool exact) {
  if (exact) {
    if (q + 12 <= br.Total() && (br.WindowAt(q) >> 52) == 1) return q + 12;
    return std::nullopt;
  }
  std::uint64_t zeros = 0;
  for (std::uint64_t at = q;;) {
    if (br.OnlyZerosFrom(at)) return std::nullopt;
    const std::uint64_t w = br.WindowAt(at) & ~std::uint64_t{0xFF};
    if (w == 0) {
      zeros += 56;
      at += 56;
      continue;
    }
    const auto z = static_cast<unsigned>(std::countl_zero(w));
    if (zeros + z < 11) return std::nullopt;
    return at + z + 1;
  }
}

struct Ref {
  std::size_t first = 0;
  std::uint32_t count = 0;
  std::int64_t length = 0;
};

class Decoder {
 public:
  Decoder(const Encoder& e, std::span<const std::uint8_t> data, std::uint64_t maxPixels)
      : e_(e), br_(data), maxPixels_(maxPixels), maxRow_(std::int64_t{e.Columns} + kMaxRowOverrun) {
    lineEnds_ = e.EndOfLine || lineEndAt(br_, 0, false).has_value();
    exactLineEnd_ = e.EncodedByteAlign && !lineEnds_;
  }

  Result<RowChanges> Run(bool keepRowsBeforeDamage) {
    Status st = e_.K == 0 ? group3OneD() : e_.K > 0 ? group3Mixed() : group4();
    if (!st) {
      if (!keepRowsBeforeDamage || out_.rows.empty() || common::Is(st.error(), common::ErrLimitExceeded)) {
        return st.error();
      }
      // The damaged row's changing elements go; the complete rows before it stay.
      const auto& last = out_.rows.back();
      out_.changes.resize(last.first + last.count);
      out_.damage = st.error();
    }
    return std::move(out_);
  }

 private:
  std::optional<std::uint64_t> lineEnd() const { return lineEndAt(br_, br_.pos, exactLineEnd_); }
  bool onlyZeros() const { return br_.OnlyZerosFrom(br_.pos); }
  bool enoughRows() const {
    return e_.Rows > 0 && !e_.EndOfBlock && out_.rows.size() >= static_cast<std::size_t>(e_.Rows);
  }
  // With EncodedByteAlign the next row starts on a byte boundary, unless a line end (with its
  // fill) follows the row directly.
  void afterRow() {
    if (!e_.EncodedByteAlign) return;
    if (lineEnds_ && lineEndAt(br_, br_.pos, false)) return;
    br_.pos = (br_.pos + 7) & ~std::uint64_t{7};
  }

  bool readRun(bool white, int& run) {
    const RunEntry& en = RunTable(white)[br_.WindowAt(br_.pos) >> (64 - kRunPeekBits)];
    if (en.run < 0 || en.bits > br_.Remaining()) return false;
    br_.pos += en.bits;
    run = en.run;
    return true;
  }
  Mode readMode() {
    const ModeEntry& en = ModeTable()[br_.WindowAt(br_.pos) >> (64 - kModePeekBits)];
    if (en.mode == Mode::None || en.bits > br_.Remaining()) return Mode::None;
    br_.pos += en.bits;
    return en.mode;
  }

  void startRow() {
    rowFirst_ = out_.changes.size();
    len_ = 0;
    lastBlack_ = false;
  }
  Status appendRun(bool black, std::int64_t count) {
    if (count <= 0) return {};
    if (len_ + count > maxRow_) return Error("fax row runs too far past Columns");
    if (black != lastBlack_) {
      out_.changes.push_back(static_cast<std::int32_t>(len_));
      lastBlack_ = black;
    }
    len_ += count;
    return {};
  }
  void dropRow() { out_.changes.resize(rowFirst_); }
  Status finishRow() {
    // An empty row still costs a record: it counts as one pixel.
    pixels_ += static_cast<std::uint64_t>(std::max<std::int64_t>(len_, 1));
    if (pixels_ > maxPixels_) return common::LimitError("fax image pixels");
    out_.rows.push_back({rowFirst_, static_cast<std::uint32_t>(out_.changes.size() - rowFirst_),
                         static_cast<std::int32_t>(len_)});
    return {};
  }
  Ref lastRowOrWhite() const {
    if (out_.rows.empty()) return {0, 0, e_.Columns};
    const auto& r = out_.rows.back();
    return {r.first, r.count, r.length};
  }

  // Row decoders: true when the row is complete, false when it stopped at bits that are no
  // code (the position stays there).
  Result<bool> row1D() {
    startRow();
    bool black = false;
    for (;;) {
      int run = 0;
      if (!readRun(!black, run)) return false;
      if (auto st = appendRun(black, run); !st) return st.error();
      if (run < 64) {
        if (len_ >= e_.Columns) return true;
        black = !black;
      }
    }
  }

  std::int32_t refAt(const Ref& r, std::uint32_t j) const { return out_.changes[r.first + j]; }
  // The next changing element of the reference after q; j is a search hint, left at the
  // index of the element found.
  std::int64_t nextChange(const Ref& r, std::int64_t q, std::uint32_t& j) const {
    if (q >= r.length) return q;
    q = std::max<std::int64_t>(q, -1);
    while (j > 0 && refAt(r, j - 1) > q) --j;
    while (j < r.count && refAt(r, j) <= q) ++j;
    return j < r.count ? refAt(r, j) : r.length;
  }
  bool rowPixelBlack(std::int64_t x) const {
    const auto first = out_.changes.begin() + static_cast<std::ptrdiff_t>(rowFirst_);
    const auto n = std::upper_bound(first, out_.changes.end(), x) - first;
    return n % 2 == 1;
  }
  std::int64_t seekB1(const Ref& r, std::int64_t a0, bool black, std::uint32_t& j) const {
    const std::int64_t c = nextChange(r, a0, j);
    if (c >= r.length || a0 < -1) return c;
    const bool a0Black = a0 == -1 ? false : a0 < len_ ? rowPixelBlack(a0) : black;
    const bool cBlack = j % 2 == 0;
    if (cBlack != a0Black) return c;
    return j + 1 < r.count ? refAt(r, j + 1) : r.length;
  }
  Status appendUpTo(bool black, std::int64_t x, std::int64_t a0) {
    return appendRun(black, a0 == -1 ? x : x - a0);
  }
  Status horizontalRun(bool black) {
    for (;;) {
      int run = 0;
      if (!readRun(!black, run)) return Error("wrong code in horizontal mode");
      if (auto st = appendRun(black, run); !st) return st;
      if (run < 64) return {};
    }
  }

  Result<bool> row2D(const Ref& r, bool group4) {
    startRow();
    std::int64_t a0 = -1;
    bool black = false;
    std::uint32_t j = 0;
    for (;;) {
      if (group4 && a0 >= e_.Columns) return true;
      const Mode m = readMode();
      Status st;
      switch (m) {
        case Mode::None:
          return false;
        case Mode::Pass: {
          const std::int64_t b1 = seekB1(r, a0, black, j);
          const std::int64_t b2 = nextChange(r, b1, j);
          st = appendUpTo(black, b2, a0);
          a0 = b2;
          break;
        }
        case Mode::Horizontal:
          st = horizontalRun(black);
          if (st) st = horizontalRun(!black);
          a0 = len_;
          break;
        default: {
          const std::int64_t a1 = seekB1(r, a0, black, j) + VerticalOffset(m);
          st = appendUpTo(black, a1, a0);
          a0 = a1;
          black = !black;
          break;
        }
      }
      if (!st) return st.error();
      if (len_ >= e_.Columns) return true;
    }
  }

  Status group3OneD() {
    while (!br_.AtEnd()) {
      if (onlyZeros()) break;
      const std::uint64_t start = br_.pos;
      if (auto p = lineEnd()) {
        br_.pos = *p;
        int n = 1;
        for (; n < 6; ++n) {
          auto q = lineEnd();
          if (!q) break;
          br_.pos = *q;
        }
        if (n == 6) break;
        if (n >= 2) {
          if (onlyZeros()) break;
          return Error("invalid EOL");
        }
      } else if (e_.EndOfLine) {
        return Error("no EOL found while the EndOfLine parameter is true");
      }
      const std::uint64_t rowStart = br_.pos;
      auto done = row1D();
      if (!done) return done.error();
      if (br_.pos == rowStart && (br_.pos == start || onlyZeros())) {
        dropRow();
        if (onlyZeros()) break;
        return Error("invalid code in Group 3 data");
      }
      if (auto st = finishRow(); !st) return st;
      afterRow();
      if (enoughRows()) break;
    }
    return {};
  }

  Status group3Mixed() {
    int twoDLeft = 0;  // two-dimensional rows the K schedule still allows
    while (!br_.AtEnd()) {
      if (onlyZeros()) break;
      const std::uint64_t start = br_.pos;
      std::optional<bool> tag;
      if (auto p = lineEnd()) {
        br_.pos = *p;
        if (br_.AtEnd()) break;
        tag = br_.Bit(br_.pos++);
        if (*tag) {
          int n = 1;
          for (; n < 6; ++n) {
            auto q = lineEnd();
            if (!q || *q >= br_.Total() || !br_.Bit(*q)) break;
            br_.pos = *q + 1;
          }
          if (n == 6) break;
          if (n >= 2) {
            if (onlyZeros()) break;
            return Error("RTC code is corrupted");
          }
        }
      } else if (e_.EndOfLine) {
        return Error("no EOL found while the EndOfLine parameter is true");
      }
      const bool oneD = tag ? *tag : twoDLeft <= 0;
      const std::uint64_t rowStart = br_.pos;
      auto done = oneD ? row1D() : row2D(lastRowOrWhite(), false);
      if (!done) return done.error();
      if (br_.pos == rowStart && (br_.pos == start || onlyZeros())) {
        dropRow();
        if (onlyZeros()) break;
        return Error("invalid code in Group 3 data");
      }
      if (len_ > 0) {
        if (auto st = finishRow(); !st) return st;
      } else {
        dropRow();
      }
      twoDLeft = oneD ? e_.K - 1 : twoDLeft - 1;
      afterRow();
      if (enoughRows()) break;
    }
    return {};
  }

  Status group4() {
    while (!br_.AtEnd()) {
      if (onlyZeros()) break;
      // A line end before a row is skipped; two in a row end the block.
      if (auto p = lineEnd()) {
        br_.pos = *p;
        if (auto q = lineEnd()) {
          br_.pos = *q;
          break;
        }
        if (onlyZeros()) break;
      }
      const std::uint64_t rowStart = br_.pos;
      auto done = row2D(lastRowOrWhite(), true);
      if (!done) return done.error();
      if (!*done) {
        dropRow();
        if (br_.pos == rowStart && onlyZeros()) break;
        return Error("invalid 2D code");
      }
      if (auto st = finishRow(); !st) return st;
      afterRow();
      if (enoughRows()) break;
    }
    return {};
  }

  const Encoder& e_;
  BitReader br_;
  std::uint64_t maxPixels_;
  std::int64_t maxRow_;
  bool lineEnds_ = false;
  bool exactLineEnd_ = false;
  RowChanges out_;
  std::size_t rowFirst_ = 0;
  std::int64_t len_ = 0;
  bool lastBlack_ = false;
  std::uint64_t pixels_ = 0;
};

// Calls f(from, to) for every black run of row r, cut to `limit` pixels.
template <class F>
void forBlackRuns(const RowChanges& rc, std::size_t r, std::int64_t limit, F&& f) {
  const auto ch = rc.Changes(r);
  const std::int64_t len = std::min<std::int64_t>(rc.rows[r].length, limit);
  for (std::size_t i = 0; i < ch.size(); i += 2) {
    const std::int64_t from = ch[i];
    if (from >= len) break;
    const std::int64_t to = i + 1 < ch.size() ? std::min<std::int64_t>(ch[i + 1], len) : len;
    f(from, to);
  }
}

}  // namespace

Result<RowChanges> Encoder::DecodeChanges(std::span<const std::uint8_t> encoded, std::uint64_t maxPixels,
                                          bool keepRowsBeforeDamage) const {
  if (Columns < 0 || Columns > INT32_MAX - kMaxRowOverrun) return Error("invalid Columns");
  return Decoder(*this, encoded, maxPixels).Run(keepRowsBeforeDamage);
}

Result<DecodedRows> Encoder::Decode(std::span<const std::uint8_t> encoded, std::uint64_t maxPixels) const {
  auto rc = DecodeChanges(encoded, maxPixels, false);
  if (!rc) return rc.error();
  DecodedRows out;
  std::size_t total = 0;
  out.starts.reserve(rc->rows.size() + 1);
  out.starts.push_back(0);
  for (const auto& r : rc->rows) {
    total += static_cast<std::size_t>(r.length);
    out.starts.push_back(total);
  }
  out.pixels.assign(total, White());
  for (std::size_t r = 0; r < rc->rows.size(); ++r) {
    std::uint8_t* row = out.pixels.data() + out.starts[r];
    forBlackRuns(*rc, r, INT64_MAX, [&](std::int64_t from, std::int64_t to) {
      std::fill(row + from, row + to, Black());
    });
  }
  return out;
}

std::vector<std::uint8_t> PackRows(const RowChanges& rows, int columns, bool blackIs1, std::size_t minRows) {
  const std::uint64_t cols = columns > 0 ? static_cast<std::uint64_t>(columns) : 0;
  const std::uint64_t bits = cols * std::max(rows.rows.size(), minRows);
  std::vector<std::uint8_t> out(static_cast<std::size_t>((bits + 7) / 8), blackIs1 ? 0x00 : 0xFF);
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    const std::uint64_t base = cols * r;
    forBlackRuns(rows, r, static_cast<std::int64_t>(cols), [&](std::int64_t from, std::int64_t to) {
      words::FillBits(out.data(), base + static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to - from), blackIs1);
    });
  }
  // Only the bits past the last row are fill, always 0.
  if (bits % 8 != 0) out.back() = static_cast<std::uint8_t>(out.back() & ~(0xFFu >> (bits % 8)));
  return out;
}

}  // namespace doriziveze::internal::ccittfax
