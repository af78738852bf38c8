/*
 * Recovers binary decisions from arithmetic-coded bytes and builds integers and symbol IDs out of
 * them. The constructor loads the code register c_ and the interval a_; each decision then goes
 * through decide, which splits the interval, updates the context's state and calls renormalize,
 * which in turn pulls in bytes through byteIn. DecodeInt and DecodeIAID choose the context of each
 * bit from the bits decoded before it. Decoder and statistics both change with every decision, so
 * calls must follow the order in which the data was coded.
 */
#include "doriziveze/internal/jbig2/decoder/arithmetic/decoder.h"

#include <fmt/format.h>

#include <algorithm>

#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::decoder::arithmetic {

// A negative size gives empty tables, on which every DecodeBit fails. The size of mps_ is read
// from codingContextTable_, which works because that member is declared, and so initialized,
// first.
DecoderStats::DecoderStats(std::int32_t contextSize, std::int32_t index)
    : index_(index),
      codingContextTable_(static_cast<std::size_t>(contextSize > 0 ? contextSize : 0)),
      mps_(codingContextTable_.size()) {}

DecoderStats NewStats(std::int32_t contextSize, std::int32_t index) { return DecoderStats(contextSize, index); }

void DecoderStats::Reset() {
  std::fill(codingContextTable_.begin(), codingContextTable_.end(), 0);
  std::fill(mps_.begin(), mps_.end(), 0);
}

DecoderStats DecoderStats::Copy() const {
  DecoderStats d = *this;
  d.index_ = 0;
  return d;
}

// The length check comes before any copying, so a failure leaves this record untouched. Extra
// entries of a longer source are ignored and the index is kept.
common::Status DecoderStats::Overwrite(const DecoderStats& dNew) {
  if (dNew.codingContextTable_.size() < codingContextTable_.size()) {
    return errors::Errorf("Overwrite", "source of {} contexts is shorter than {}", dNew.codingContextTable_.size(),
                          codingContextTable_.size());
  }
  std::copy_n(dNew.codingContextTable_.begin(), codingContextTable_.size(), codingContextTable_.begin());
  std::copy_n(dNew.mps_.begin(), mps_.size(), mps_.begin());
  return {};
}

std::string DecoderStats::String() const {
  std::string s = fmt::format("Stats:  {}\n", codingContextTable_.size());
  for (std::size_t i = 0; i < codingContextTable_.size(); ++i) {
    if (codingContextTable_[i] != 0) s += fmt::format("Not zero at: {} - {}\n", i, codingContextTable_[i]);
  }
  return s;
}

// The first byte goes to bits 16 to 23 and byteIn adds the next one below it. The shift by 7 uses
// up seven of the bits that ct_ counts, leaving 1, or 0 when the first byte was 0xFF followed by a
// byte up to 0x8F.
Decoder::Decoder(std::span<const std::uint8_t> data) : data_(data) {
  c_ = static_cast<std::uint64_t>(byteAt(0)) << 16;
  byteIn();
  c_ <<= 7;
  ct_ -= 7;
  a_ = 0x8000;
}

common::Error Decoder::badContext(std::int32_t cx, std::int32_t size) {
  return errors::Errorf("DecodeBit", "context {} outside the table of {}", cx, size);
}

void Decoder::byteIn() {
  if (byteAt(bp_) == 0xFF) {
    const std::uint8_t b1 = byteAt(bp_ + 1);
    if (b1 > 0x8F) {
      // A marker (or the end of the data): 1-bits from here on, the position stays.
      c_ += 0xFF00;
      ct_ = 8;
    } else {
      // After 0xFF the next byte brings only 7 new bits, so it is added one place higher and ct_
      // is 7 instead of 8.
      ++bp_;
      c_ += static_cast<std::uint64_t>(b1) << 9;
      ct_ = 7;
    }
  } else {
    ++bp_;
    c_ += static_cast<std::uint64_t>(byteAt(bp_)) << 8;
    ct_ = 8;
  }
  c_ &= 0xFFFFFFFFFFull;
}

void Decoder::renormalize() {
  do {
    // ct_ counts the shifts left before new bits are needed, so the byte must be added before the
    // shift.
    if (ct_ == 0) byteIn();
    a_ <<= 1;
    c_ <<= 1;
    --ct_;
  } while ((a_ & 0x8000) == 0);
  c_ &= 0xFFFFFFFFull;
}

// Subtracts qe from the interval and compares the top of c_ with it: below qe lies the LPS part,
// above it the MPS part. When the remainder is smaller than qe, the two meanings swap. From a_ =
// 0x8000 with qe = 0x5601 the remainder is 0x29FF, so a code value below qe yields the MPS.
int Decoder::decide(std::uint8_t& state, std::uint8_t& mps) {
  const QeRow& row = kQe[state & 0x7F];
  const std::uint32_t qe = row.qe;
  a_ -= qe;
  int d;
  if ((c_ >> 16) < qe) {
    // LPS sub-interval, with the conditional exchange.
    if (a_ < qe) {
      d = mps;
      state = row.nmps;
    } else {
      d = 1 - mps;
      if (row.switchMps == 1) mps = static_cast<std::uint8_t>(1 - mps);
      state = row.nlps;
    }
    a_ = qe;
    renormalize();
  } else {
    c_ -= static_cast<std::uint64_t>(qe) << 16;
    // The state adapts only when the interval needs renormalizing; otherwise the MPS is returned
    // and the context stays as it was.
    if ((a_ & 0x8000) == 0) {
      if (a_ < qe) {
        d = 1 - mps;
        if (row.switchMps == 1) mps = static_cast<std::uint8_t>(1 - mps);
        state = row.nlps;
      } else {
        d = mps;
        state = row.nmps;
      }
      renormalize();
    } else {
      d = mps;
    }
  }
  return d;
}

common::Result<int> Decoder::decodeIntBit(DecoderStats& stats) {
  stats.SetIndex(static_cast<std::int32_t>(previous_));
  auto d = DecodeBit(stats);
  if (!d.ok()) return d;
  const std::int64_t bit = *d;
  if (previous_ < 256) {
    previous_ = (previous_ << 1) | bit;
  } else {
    // Keeps the last eight bits below a fixed 256, so contexts stay below 512. From 300, a 1-bit
    // gives 601, then 89 after the mask, then 345.
    previous_ = (((previous_ << 1) | bit) & 511) | 256;
  }
  return d;
}

// Reads a sign bit, a prefix that selects the class, and the value bits. Sign 0, prefix 1 0 and
// bits 0101 give 5 + 4 = 9; with sign 1 the result is -9. Sign 1 with a value of 0 is the
// out-of-band report.
common::Result<std::int32_t> Decoder::DecodeInt(DecoderStats* stats) {
  DecoderStats fresh(0, 0);
  if (stats == nullptr) {
    fresh = NewStats(512, 1);
    stats = &fresh;
  }
  previous_ = 1;
  auto next = [&]() { return decodeIntBit(*stats); };
  auto s = next();
  if (!s.ok()) return s.error();
  // Prefix of up to five 1-bits: value bits and offset.
  static constexpr std::array<std::pair<int, std::uint32_t>, 6> kClasses = {
      {{2, 0}, {4, 4}, {6, 20}, {8, 84}, {12, 340}, {32, 4436}}};
  std::size_t cls = 0;
  while (cls < 5) {
    auto b = next();
    if (!b.ok()) return b.error();
    if (*b == 0) break;
    ++cls;
  }
  std::uint32_t value = 0;
  for (int i = 0; i < kClasses[cls].first; ++i) {
    auto b = next();
    if (!b.ok()) return b.error();
    value = (value << 1) | static_cast<std::uint32_t>(*b);
  }
  // The sum wraps in 32 bits, as the coded form allows.
  const auto v = static_cast<std::int32_t>(value + kClasses[cls].second);
  if (*s == 0) return v;
  if (v > 0) return -v;
  return kOOB;
}

// The leading 1 in prev keeps contexts of different bit positions apart and is subtracted at the
// end. For codeLen 3 and bits 1, 0, 1, prev goes 1, 3, 6, 13, and 13 - 8 gives 5. The table needs
// at least 2^codeLen contexts.
common::Result<std::int64_t> Decoder::DecodeIAID(std::uint64_t codeLen, DecoderStats& stats) {
  std::uint64_t prev = 1;
  for (std::uint64_t i = 0; i < codeLen; ++i) {
    // A table never holds 2^31 contexts, so a longer code fails on the context check.
    if (prev >= static_cast<std::uint64_t>(stats.ContextSize())) {
      return badContext(prev > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(prev), stats.ContextSize());
    }
    stats.SetIndex(static_cast<std::int32_t>(prev));
    auto d = DecodeBit(stats);
    if (!d.ok()) return d.error();
    prev = (prev << 1) | static_cast<std::uint64_t>(*d);
  }
  // A 64-bit value must not be shifted by 64 or more, which the last line would do.
  if (codeLen >= 64) return 0;
  return static_cast<std::int64_t>(prev - (std::uint64_t{1} << codeLen));
}

}  // namespace doriziveze::internal::jbig2::decoder::arithmetic
