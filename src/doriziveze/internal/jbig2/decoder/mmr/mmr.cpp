/*
 * Turns MMR bits into a bitmap, one row at a time. UncompressMMR asks decodeLine for the columns
 * where the colour changes, paints the black spans between them, and hands that list on as the
 * reference for the next row. The two lists trade places after each row and stay padded with the
 * width, so lookups in the reference need no bounds check. Only the bit position changes between
 * calls, so bitmaps stored back to back must be decoded in order.
 */
#include "doriziveze/internal/jbig2/decoder/mmr/mmr.h"

#include <algorithm>

#include "doriziveze/internal/ccittfax/codes.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::decoder::mmr {
namespace {

namespace fax = doriziveze::internal::ccittfax;

// The codes the fax tables leave out, each of which ends a row of JBIG2's MMR data.
enum class Escape { EndOfLine, Extension };
struct EscapeRow {
  std::uint32_t bits;  // right-aligned
  int length;
  Escape kind;
};
constexpr EscapeRow kEscapes[] = {
    {0x001, 12, Escape::EndOfLine},
    {0x001, 7, Escape::Extension},  // two-dimensional extension
    {0x001, 9, Escape::Extension},  // one-dimensional extension
};

// Sets pixels [x0, x1) of a row.
void fillBlack(std::uint8_t* row, std::int64_t x0, std::int64_t x1) {
  if (x0 >= x1) return;
  std::int64_t b0 = x0 >> 3;
  const std::int64_t b1 = (x1 - 1) >> 3;
  // The leftmost pixel is the top bit: x0 = 3 and x1 = 14 give first = 0x1F (pixels 3 to 7) and
  // last = 0xFC (pixels 8 to 13). When both ends share a byte, only the bits in both masks are
  // set.
  const auto first = static_cast<std::uint8_t>(0xFFu >> (x0 & 7));
  const auto last = static_cast<std::uint8_t>(0xFFu << (7 - ((x1 - 1) & 7)));
  if (b0 == b1) {
    row[b0] |= static_cast<std::uint8_t>(first & last);
    return;
  }
  row[b0++] |= first;
  for (; b0 < b1; ++b0) row[b0] = 0xFF;
  row[b1] |= last;
}

}  // namespace

Decoder::Decoder(std::span<const std::uint8_t> data, std::int64_t width, std::int64_t height)
    : data_(data), width_(width), height_(height) {}

std::uint32_t Decoder::peek(int n) const {
  std::uint32_t v = 0;
  std::size_t byte = bit_ >> 3;
  const int offset = static_cast<int>(bit_ & 7);
  // Up to 24 bits from four bytes; bytes past the end read as 0.
  std::uint32_t window = 0;
  // With bit_ at 13 and n = 7 the window starts at byte 1, moves left by 5, then right by 25. n
  // must be at least 1, since a shift by 32 is undefined.
  for (int i = 0; i < 4; ++i, ++byte) window = (window << 8) | (byte < data_.size() ? data_[byte] : 0u);
  v = (window << offset) >> (32 - n);
  return v;
}

std::int64_t Decoder::readRun(bool white) {
  const fax::RunEntry* table = fax::RunTable(white);
  std::int64_t total = 0;
  for (;;) {
    const fax::RunEntry& e = table[peek(fax::kRunPeekBits)];
    if (e.run < 0) return -1;
    skip(e.bits);
    total += e.run;
    // Entries of 64 and up are make-up codes: a run of 130 comes as 128 then 2, and a run of
    // exactly 64 still needs a closing 0.
    if (e.run < 64) return total;
    // Make-up codes alone never end a run; past a row's worth the data is corrupt.
    if (total > width_ + 2560) return -1;
  }
}

common::Result<Decoder::Line> Decoder::decodeLine(std::vector<std::int64_t>& ref, std::vector<std::int64_t>& cur,
                                                  std::size_t& curCount, bool first) {
  const std::int64_t width = width_;
  const fax::ModeEntry* modes = fax::ModeTable();
  // Stands just before the row, so a reference change at column 0 still lies to its right.
  std::int64_t a0 = -1;
  std::size_t color = 0;  // 0 white, 1 black: the parity of the next change to record
  std::size_t r = 0;
  curCount = 0;
  bool firstCode = first;
  const std::size_t maxChanges = static_cast<std::size_t>(width) + 1;
  auto record = [&](std::int64_t x) -> bool {
    if (curCount >= maxChanges) return false;
    cur[curCount++] = std::min(x, width);
    return true;
  };
  for (;;) {
    std::size_t i = r;
    while (ref[i] <= a0 && ref[i] < width) ++i;
    // Even entries of ref turn to black and odd ones to white, so b1 must have the parity of
    // color. At most width + 1 changes in a list of width + 5 leave room for i + 1.
    if ((i & 1u) != color) ++i;
    const std::int64_t b1 = ref[i];
    const std::int64_t b2 = ref[i + 1];
    const fax::ModeEntry& m = modes[peek(fax::kModePeekBits)];
    if (m.mode == fax::Mode::None) {
      for (const EscapeRow& e : kEscapes) {
        if (peek(e.length) != e.bits) continue;
        if (e.kind == Escape::Extension) return Line::Invalid;
        if (firstCode) return errors::Error("UncompressMMR", "an end-of-line code opens the data");
        // The code stays unread, so UncompressMMR can still match both halves of an end-of-block.
        return Line::End;
      }
      return Line::Invalid;
    }
    firstCode = false;
    skip(m.bits);
    switch (m.mode) {
      case fax::Mode::Pass:
        a0 = b2;
        break;
      case fax::Mode::Horizontal: {
        const std::int64_t start = std::max<std::int64_t>(a0, 0);
        const std::int64_t run1 = readRun(color == 0);
        const std::int64_t run2 = run1 < 0 ? -1 : readRun(color != 0);
        if (run2 < 0) return Line::Invalid;
        const std::int64_t a1 = start + run1;
        const std::int64_t a2 = a1 + run2;
        if (!record(a1)) return errors::Error("UncompressMMR", "more changes in a row than pixels");
        if (a1 < width && !record(a2)) return errors::Error("UncompressMMR", "more changes in a row than pixels");
        a0 = a2;
        break;
      }
      default: {
        const std::int64_t a1 = b1 + fax::VerticalOffset(m.mode);
        if (a1 < 0 || a1 < a0) return Line::Invalid;
        if (!record(a1)) return errors::Error("UncompressMMR", "more changes in a row than pixels");
        color ^= 1u;
        a0 = a1;
        break;
      }
    }
    // Entries before i - 1 are not right of the old a0, and a0 never moves back, so one step back
    // is enough after a vertical code that lands left of b1.
    r = i > 0 ? i - 1 : 0;
    if (a0 >= width) return Line::Done;
  }
}

common::Result<bitmap::BitmapPtr> Decoder::UncompressMMR(const common::Limits& limits) {
  auto made = bitmap::New(width_, height_, limits);
  if (!made.ok()) return made.error();
  bitmap::BitmapPtr bm = *made;
  const auto n = static_cast<std::size_t>(width_) + 5;
  // Each list: the changes, then sentinels at the width.
  std::vector<std::int64_t> ref(n, width_);
  std::vector<std::int64_t> cur(n, width_);
  const bool atStart = bit_ == 0;
  for (std::int64_t y = 0; y < height_; ++y) {
    std::size_t curCount = 0;
    auto line = decodeLine(ref, cur, curCount, atStart && y == 0);
    if (!line.ok()) return line.error();
    if (*line == Line::End) break;
    if (*line == Line::Invalid) {
      // The row stays white and serves as the next reference.
      curCount = 0;
    }
    std::uint8_t* row = bm->Data.data() + y * bm->RowStride;
    // An odd count leaves the last black span open to the right edge: changes 3, 14, 20 at width
    // 32 paint 3 to 13 and 20 to 31.
    for (std::size_t k = 0; k < curCount; k += 2) {
      fillBlack(row, cur[k], k + 1 < curCount ? cur[k + 1] : width_);
    }
    // Clears out what an older row left behind; after an invalid row the whole list becomes the
    // width, which is a white reference.
    std::fill(cur.begin() + static_cast<std::ptrdiff_t>(curCount), cur.end(), width_);
    std::swap(ref, cur);
    if (*line == Line::Invalid && atEnd()) break;  // nothing further can decode
  }
  // A closing end-of-block (two end-of-line codes) belongs to this bitmap.
  if (peek(24) == 0x001001) skip(24);
  bit_ = (bit_ + 7) & ~static_cast<std::size_t>(7);
  return bm;
}

}  // namespace doriziveze::internal::jbig2::decoder::mmr
