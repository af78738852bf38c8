/*
 * Codes bitmaps, integers and symbol IDs into one MQ arithmetic code stream. Each procedure turns
 * its input into pairs of context number and bit; code() then narrows the interval held in a_ and
 * c_ and adapts that context's state, and renormalize() moves finished bits out through byteOut()
 * and emit() into chunks. Init must come first, since it sets the registers and creates the
 * contexts, and flush must run before the output is taken, as it pushes out the bits still in c_.
 */
#include "doriziveze/internal/jbig2/encoder/arithmetic/encoder.h"

#include <array>
#include <cstring>

#include "doriziveze/internal/jbig2/decoder/arithmetic/decoder.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::encoder::arithmetic {

namespace {

using decoder::arithmetic::kQe;

constexpr std::uint32_t kSLTPContext = 0x9B25;

// The prefix is sent from its lowest bit up, the value bits from the highest down. For 25 the row
// starting at 20 sends 6 as 0,1,1,0, then 25 - 20 = 5 in six bits, 000101.
struct IntRange {
  std::int64_t low, high;
  std::uint8_t prefix, prefixLen;
  std::uint32_t offset;
  std::uint8_t valueBits;
};

// The decoder's prefixes read backwards: sign first, then the range prefix, then the bits.
constexpr std::array<IntRange, 13> kIntEncRange = {{
    {0, 3, 0, 2, 0, 2},
    {-1, -1, 9, 4, 0, 0},
    {-3, -2, 5, 3, 2, 1},
    {4, 19, 2, 3, 4, 4},
    {-19, -4, 3, 3, 4, 4},
    {20, 83, 6, 4, 20, 6},
    {-83, -20, 7, 4, 20, 6},
    {84, 339, 14, 5, 84, 8},
    {-339, -84, 15, 5, 84, 8},
    {340, 4435, 30, 6, 340, 12},
    {-4435, -340, 31, 6, 340, 12},
    {4436, kMaxEncodedInteger, 62, 6, 4436, 32},
    {-kMaxEncodedInteger, -4436, 63, 6, 4436, 32},
}};

// A row of the bitmap with two zero bytes on each side and its pad bits cleared, so that the
// template reads 0 left of the row, right of the width and past the row's end.
constexpr std::size_t kMargin = 2;

// Rows above the bitmap or past the end of its data load as blank. The buffer must hold RowStride
// + 2 * kMargin bytes.
void loadRow(const bitmap::Bitmap& bm, std::int64_t y, std::vector<std::uint8_t>& row) {
  std::fill(row.begin(), row.end(), 0);
  if (y < 0) return;
  const auto stride = static_cast<std::size_t>(bm.RowStride);
  const std::size_t start = static_cast<std::size_t>(y) * stride;
  if (start >= bm.Data.size()) return;
  const std::size_t n = std::min(stride, bm.Data.size() - start);
  std::memcpy(row.data() + kMargin, bm.Data.data() + start, n);
  const auto used = static_cast<std::size_t>((bm.Width + 7) / 8);
  if (used > 0 && used <= n && (bm.Width & 7) != 0) {
    row[kMargin + used - 1] &= bitmap::lmaskByte[static_cast<std::size_t>(bm.Width & 7)];
  }
  // Bytes of the stride past the width's bytes hold no pixels.
  for (std::size_t i = used; i < n; ++i) row[kMargin + i] = 0;
}

// The margin makes x valid from -16 on; x = -4 gives p = 12, a bit of the second margin byte.
inline std::uint32_t pixelAt(const std::vector<std::uint8_t>& row, std::int64_t x) {
  const auto p = static_cast<std::size_t>(x + static_cast<std::int64_t>(kMargin) * 8);
  return (row[p >> 3] >> (7 - (p & 7))) & 1u;
}

}  // namespace

const char* String(Class c) {
  static constexpr const char* kNames[] = {"IAAI", "IADH",  "IADS",  "IADT",  "IADW",  "IAEX", "IAFS",
                                           "IAIT", "IARDH", "IARDW", "IARDX", "IARDY", "IARI"};
  if (c < IAAI || c > IARI) return "UNKNOWN";
  return kNames[c];
}

codingContext newContext(std::size_t size) {
  codingContext cx;
  cx.context.assign(size, 0);
  cx.mpsTable.assign(size, 0);
  return cx;
}

// Integer contexts are pushed in Class order because the class value indexes intCtx_. Dropping
// iaidCtx_ lets the next EncodeIAID choose its size anew.
void Encoder::Init() {
  context_ = newContext(65536);
  a_ = 0x8000;
  c_ = 0;
  ct_ = 12;
  bp_ = -1;
  b_ = 0;
  outbufUsed_ = 0;
  outbuf_.assign(kChunkSize, 0);
  intCtx_.clear();
  for (int i = 0; i <= IARI; ++i) intCtx_.push_back(newContext(512));
  iaidCtx_.reset();
}

// Bounds check for context numbers; code() itself does none.
common::Status Encoder::encodeBit(codingContext& cx, std::uint32_t n, int d) {
  ++ec_;
  if (n >= cx.size()) {
    return errors::Errorf("Encoder.encodeBit", "arithmetic encoder - invalid ctx number: '{}'", n);
  }
  code(cx, n, d);
  return {};
}

void Encoder::code(codingContext& cx, std::size_t n, int d) {
  std::uint8_t& state = cx.context[n];
  const auto& row = kQe[state];
  if (d == cx.mpsTable[n]) {
    codeMPS(state, row.qe, row.nmps);
  } else {
    codeLPS(cx, n, row.qe);
  }
}

// The more probable symbol normally takes the upper part of the interval, so c_ moves up by qe.
// While a_ stays at 0x8000 or more, neither the state changes nor bits shift out.
void Encoder::codeMPS(std::uint8_t& state, std::uint32_t qe, std::uint8_t nmps) {
  a_ = static_cast<std::uint16_t>(a_ - qe);
  if ((a_ & 0x8000) != 0) {
    c_ += qe;
    return;
  }
  // Conditional exchange: the likelier symbol must get the larger part. With a_ = 0x8000 and qe =
  // 0x5601 the rest is 0x29FF, so a_ becomes 0x5601 and c_ stays.
  if (a_ < qe) {
    a_ = static_cast<std::uint16_t>(qe);
  } else {
    c_ += qe;
  }
  state = nmps;
  renormalize();
}

void Encoder::codeLPS(codingContext& cx, std::size_t n, std::uint32_t qe) {
  std::uint8_t& state = cx.context[n];
  const auto& row = kQe[state];
  a_ = static_cast<std::uint16_t>(a_ - qe);
  // Mirror image of the exchange in codeMPS: this symbol gets the smaller part, whichever end that
  // is. The decoder makes the same comparison, so both must agree exactly.
  if (a_ < qe) {
    c_ += qe;
  } else {
    a_ = static_cast<std::uint16_t>(qe);
  }
  if (row.switchMps == 1) cx.flipMps(n);
  state = row.nlps;
  renormalize();
}

// Callers arrive with a_ below 0x8000, so at least one shift is due. ct_ counts the shifts left
// until c_ holds a full byte.
void Encoder::renormalize() {
  do {
    a_ = static_cast<std::uint16_t>(a_ << 1);
    c_ <<= 1;
    --ct_;
    if (ct_ == 0) byteOut();
  } while ((a_ & 0x8000) == 0);
}

// b_ is held back one step so that a carry can still reach it. After 0xFF only seven new bits are
// taken, leaving the next byte's top bit free for a carry.
void Encoder::byteOut() {
  bool seven = false;
  if (b_ == 0xFF) {
    seven = true;
  } else if (c_ >= 0x8000000) {
    // A carry: b_ has not been written yet, so it can still grow.
    ++b_;
    // The carry made 0xFE into 0xFF and is used up; left in c_, it would be added again through
    // the next byte's top bit.
    if (b_ == 0xFF) {
      c_ &= 0x7FFFFFF;
      seven = true;
    }
  }
  emit();
  ++bp_;
  if (seven) {
    b_ = static_cast<std::uint8_t>(c_ >> 20);
    c_ &= 0xFFFFF;
    ct_ = 7;
  } else {
    b_ = static_cast<std::uint8_t>(c_ >> 19);
    c_ &= 0x7FFFF;
    ct_ = 8;
  }
}

// The first call, with bp_ at -1, drops the placeholder b_ from Init. A full buffer moves to
// outputChunks_ only when another byte arrives.
void Encoder::emit() {
  if (bp_ < 0) return;
  if (outbufUsed_ == kChunkSize) {
    outputChunks_.push_back(std::move(outbuf_));
    outbuf_.assign(kChunkSize, 0);
    outbufUsed_ = 0;
  }
  outbuf_[outbufUsed_++] = b_;
}

// Picks a value inside the final interval with as many trailing one bits as possible: c_ = 0 and
// a_ = 0x8000 give 0xFFFF, which is too high, then 0x7FFF. Two byteOut calls push it out, and the
// stream ends with 0xFF 0xAC, reusing a last data byte that is already 0xFF.
void Encoder::flush() {
  const std::uint32_t temp = c_ + a_;
  c_ |= 0xFFFF;
  if (c_ >= temp) c_ -= 0x8000;
  c_ <<= ct_;
  byteOut();
  c_ <<= ct_;
  byteOut();
  emit();
  if (b_ != 0xFF) {
    b_ = 0xFF;
    emit();
  }
  b_ = 0xAC;
  emit();
}

common::Status Encoder::encodeIntBit(codingContext& cx, int d) {
  if (auto s = encodeBit(cx, prev_, d); !s) return s;
  const std::uint32_t next = (prev_ << 1) | static_cast<std::uint32_t>(d);
  // From 256 on, the context is 256 plus the last eight bits, so it stays below 512: 300 followed
  // by a 0 gives 600, cut to 88, then 344.
  prev_ = prev_ < 256 ? next : ((next & 511) | 256);
  return {};
}

common::Status Encoder::EncodeInteger(Class proc, std::int64_t value) {
  if (value < -kMaxEncodedInteger || value > kMaxEncodedInteger) {
    auto e = errors::Errorf("Encoder.encodeInteger", "arithmetic encoder - invalid integer value: '{}'", value);
    return errors::Wrap(e, "EncodeInteger", "");
  }
  if (proc < IAAI || proc > IARI) return errors::Error("EncodeInteger", "unknown integer class");
  codingContext& cx = intCtx_[static_cast<std::size_t>(proc)];
  // The rows leave no gap between the limits checked above, so a row is found and r is not null
  // below.
  const IntRange* r = nullptr;
  for (const auto& row : kIntEncRange) {
    if (value >= row.low && value <= row.high) {
      r = &row;
      break;
    }
  }
  prev_ = 1;
  for (int i = 0; i < r->prefixLen; ++i) {
    if (auto s = encodeIntBit(cx, (r->prefix >> i) & 1); !s) {
      return errors::Wrap(errors::Wrap(s.error(), "Encoder.encodeInteger", ""), "EncodeInteger", "");
    }
  }
  const auto mag = static_cast<std::uint64_t>(value < 0 ? -value : value) - r->offset;
  for (int i = r->valueBits - 1; i >= 0; --i) {
    if (auto s = encodeIntBit(cx, static_cast<int>((mag >> i) & 1)); !s) {
      return errors::Wrap(errors::Wrap(s.error(), "Encoder.encodeInteger", "move data to the top of word"),
                          "EncodeInteger", "");
    }
  }
  return {};
}

common::Status Encoder::EncodeOOB(Class proc) {
  if (proc < IAAI || proc > IARI) return errors::Error("EncodeOOB", "unknown integer class");
  codingContext& cx = intCtx_[static_cast<std::size_t>(proc)];
  // These are the contexts prev_ would pass through for bits 1,0,0,0: the code of a negative zero,
  // which EncodeInteger never produces.
  static constexpr std::array<std::pair<std::uint32_t, int>, 4> kOOB = {{{1, 1}, {3, 0}, {6, 0}, {12, 0}}};
  for (const auto& [n, d] : kOOB) {
    if (auto s = encodeBit(cx, n, d); !s) return errors::Wrap(s.error(), "EncodeOOB", "");
  }
  return {};
}

common::Status Encoder::EncodeIAID(int symbolCodeLength, std::int64_t value) {
  if (symbolCodeLength < 0 || symbolCodeLength > 24) {
    return errors::Errorf("EncodeIAID", "symbol code length out of range: '{}'", symbolCodeLength);
  }
  // The first call fixes the table size, so later calls should use the same code length. A code of
  // n bits uses contexts below 2^n: length 3 and value 5 code bits 1,0,1 in contexts 1, 3, 6.
  if (!iaidCtx_) iaidCtx_ = std::make_unique<codingContext>(newContext(std::size_t{1} << symbolCodeLength));
  std::uint32_t prev = 1;
  const std::uint32_t mask = (std::uint32_t{1} << (symbolCodeLength + 1)) - 1;
  for (int i = symbolCodeLength - 1; i >= 0; --i) {
    const int d = static_cast<int>((static_cast<std::uint64_t>(value) >> i) & 1);
    if (auto s = encodeBit(*iaidCtx_, prev & mask, d); !s) return errors::Wrap(s.error(), "EncodeIAID", "");
    prev = (prev << 1) | static_cast<std::uint32_t>(d);
  }
  return {};
}

common::Status Encoder::EncodeBitmap(const bitmap::Bitmap& bm, bool duplicateLineRemoval) {
  if (bm.Width < 0 || bm.Height < 0 || bm.RowStride < (bm.Width + 7) / 8) {
    return errors::Error("EncodeBitmap", "inconsistent bitmap");
  }
  const auto rowBytes = static_cast<std::size_t>(bm.RowStride) + 2 * kMargin;
  std::vector<std::uint8_t> r2(rowBytes), r1(rowBytes), r0(rowBytes);
  loadRow(bm, -1, r1);
  loadRow(bm, -2, r2);
  std::uint8_t ltp = 0;
  for (std::int64_t y = 0; y < bm.Height; ++y) {
    loadRow(bm, y, r0);
    if (duplicateLineRemoval) {
      std::uint8_t ltpNew = 0;
      // The first row is never a duplicate, even when blank. Comparing whole buffers works because
      // loadRow has cleared the pad bits.
      if (y > 0) ltpNew = r0 == r1 ? 1 : 0;
      // Only a change of the duplicate state is coded as 1: rows A, A, A, B give 0, 1, 0, 1, and
      // the pixels of the second and third rows are skipped.
      const int sltp = ltpNew ^ ltp;
      ltp = ltpNew;
      code(context_, kSLTPContext, sltp);
      ec_++;
    }
    if (ltp == 0) {
      // Context of pixel 0, then shifted along the row: bits 15-11 row y-2 (x-2..x+2),
      // bits 10-4 row y-1 (x-3..x+3), bits 3-0 row y (x-4..x-1).
      std::uint32_t cx = 0;
      for (std::int64_t k = 0; k <= 2; ++k) cx |= pixelAt(r2, k) << (13 - k);
      for (std::int64_t k = 0; k <= 3; ++k) cx |= pixelAt(r1, k) << (7 - k);
      for (std::int64_t x = 0; x < bm.Width; ++x) {
        const std::uint32_t p = pixelAt(r0, x);
        code(context_, cx, static_cast<int>(p));
        // The mask clears bits 11, 4 and 0, where the shift leaves pixels of a neighbouring group
        // or nothing; the next pixel of each row fills them.
        cx = ((cx << 1) & 0xF7EE) | (x + 3 < bm.Width ? pixelAt(r2, x + 3) << 11 : 0) |
             (x + 4 < bm.Width ? pixelAt(r1, x + 4) << 4 : 0) | p;
      }
      ec_ += bm.Width;
    }
    // Rotates the buffers for skipped rows too; r0 gets the oldest one, which the next loadRow
    // overwrites.
    std::swap(r2, r1);
    std::swap(r1, r0);
  }
  return {};
}

// Leaves the encoder unchanged, so it can be repeated. Full chunks go first, then the used part of
// outbuf_, which holds the latest bytes.
common::Result<std::int64_t> Encoder::WriteTo(writer::BinaryWriter& w) const {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < outputChunks_.size(); ++i) {
    auto n = w.Write(outputChunks_[i]);
    if (!n) return errors::Wrapf(n.error(), "Encoder.WriteTo", "failed at i'th: '{}' chunk", i);
    total += static_cast<std::int64_t>(*n);
  }
  auto n = w.Write(std::span<const std::uint8_t>(outbuf_.data(), outbufUsed_));
  if (!n) return errors::Wrap(n.error(), "Encoder.WriteTo", "buffered chunks");
  return total + static_cast<std::int64_t>(*n);
}

std::vector<std::uint8_t> Encoder::Bytes() const {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(Len()));
  for (const auto& c : outputChunks_) out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), outbuf_.begin(), outbuf_.begin() + static_cast<std::ptrdiff_t>(outbufUsed_));
  return out;
}

}  // namespace doriziveze::internal::jbig2::encoder::arithmetic
