// A plain MQ encoder for the tests: it writes the coded data the decoder must read back, so
// integers and IDs at the bounds of their classes can be coded on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "doriziveze/internal/jbig2/decoder/arithmetic/decoder.h"

namespace doriziveze::internal::jbig2::testing {

// a_ is the width of the current interval, c_ its lower end with the bits not yet written, and ct_
// the shifts left before the next byte leaves. The adaptive statistics live in the caller's Ctx,
// so one stream can mix several contexts. Finish flushes the registers, so it belongs after the
// last symbol.
class MQEncoder {
 public:
  struct Ctx {
    std::vector<std::uint8_t> state, mps;
    explicit Ctx(std::size_t n) : state(n), mps(n) {}
  };

  void Encode(Ctx& cx, std::size_t i, int d) {
    auto& st = cx.state[i];
    auto& m = cx.mps[i];
    const auto& row = decoder::arithmetic::kQe[st];
    const std::uint32_t qe = row.qe;
    a_ -= qe;
    if (d == m) {
      if ((a_ & 0x8000) == 0) {
        // The likelier symbol takes the upper part of the interval, hence c_ += qe. When that part
        // has shrunk below qe the two parts swap, so the likelier symbol still gets the larger
        // one.
        if (a_ < qe) a_ = qe; else c_ += qe;
        st = static_cast<std::uint8_t>(row.nmps);
        renorm();
      } else {
        c_ += qe;
      }
    } else {
      if (a_ < qe) c_ += qe; else a_ = qe;
      if (row.switchMps == 1) m = static_cast<std::uint8_t>(1 - m);
      st = static_cast<std::uint8_t>(row.nlps);
      renorm();
    }
  }

  // Integer by the IAx procedure (oob: the S=1, V=0 form).
  void EncodeInt(Ctx& cx, std::int64_t v, bool oob = false) {
    prev_ = 1;
    std::uint64_t mag = oob ? 0 : static_cast<std::uint64_t>(v < 0 ? -v : v);
    bit(cx, (oob || v < 0) ? 1 : 0);
    static constexpr std::array<std::pair<int, std::uint64_t>, 6> cls = {
        {{2, 0}, {4, 4}, {6, 20}, {8, 84}, {12, 340}, {32, 4436}}};
    // -25 has sign bit 1 and magnitude 25, which lies in 20..83, so k = 2: prefix 110, then 25 -
    // 20 = 5 in six bits, 000101. The last class has no 0 after its five 1s.
    std::size_t k = 0;
    while (k < 5 && mag >= cls[k + 1].second) ++k;
    for (std::size_t j = 0; j < k; ++j) bit(cx, 1);
    if (k < 5) bit(cx, 0);
    const std::uint64_t rest = mag - cls[k].second;
    for (int j = cls[k].first - 1; j >= 0; --j) bit(cx, static_cast<int>((rest >> j) & 1));
  }

  void EncodeIAID(Ctx& cx, int codeLen, std::uint64_t id) {
    // The leading 1 keeps prefixes of different lengths apart: ID 5 in 3 bits uses contexts 1, 3
    // and 6, so cx needs 1 << codeLen entries.
    std::uint64_t p = 1;
    for (int j = codeLen - 1; j >= 0; --j) {
      const int d = static_cast<int>((id >> j) & 1);
      Encode(cx, p, d);
      p = (p << 1) | static_cast<std::uint64_t>(d);
    }
  }

  // Flushes with the 0xFF 0xAC marker; withMarker false leaves it off.
  std::vector<std::uint8_t> Finish(bool withMarker = true) {
    const std::uint32_t temp = c_ + a_;
    c_ |= 0xFFFF;
    if (c_ >= temp) c_ -= 0x8000;
    c_ <<= ct_;
    byteOut();
    c_ <<= ct_;
    byteOut();
    // A last byte of 0xFF already serves as the first half of the marker.
    if (b() != 0xFF) out_.push_back(0xFF);
    out_.push_back(0xAC);
    std::vector<std::uint8_t> r(out_.begin() + 1, out_.end());
    if (!withMarker) r.resize(r.size() - 2);
    return r;
  }

 private:
  void bit(Ctx& cx, int d) {
    Encode(cx, static_cast<std::size_t>(prev_), d);
    // From 256 on, the last eight bits are kept under a fixed top bit, so prev_ stays below 512
    // and a Ctx of 512 entries is enough.
    prev_ = prev_ < 256 ? ((prev_ << 1) | d) : ((((prev_ << 1) | d) & 511) | 256);
  }
  std::uint8_t& b() { return out_.back(); }
  void renorm() {
    do {
      a_ <<= 1;
      c_ <<= 1;
      if (--ct_ == 0) byteOut();
    } while ((a_ & 0x8000) == 0);
  }
  void byteOut() {
    if (b() == 0xFF) {
      out_.push_back(static_cast<std::uint8_t>(c_ >> 20));
      c_ &= 0xFFFFF;
      ct_ = 7;
    } else if (c_ < 0x8000000) {
      out_.push_back(static_cast<std::uint8_t>(c_ >> 19));
      c_ &= 0x7FFFF;
      ct_ = 8;
    } else {
      // A carry out of c_ goes into the byte already written. If that makes it 0xFF, the next byte
      // takes just 7 new bits, which leaves room for a later carry.
      ++b();
      if (b() == 0xFF) {
        c_ &= 0x7FFFFFF;
        out_.push_back(static_cast<std::uint8_t>(c_ >> 20));
        c_ &= 0xFFFFF;
        ct_ = 7;
      } else {
        out_.push_back(static_cast<std::uint8_t>(c_ >> 19));
        c_ &= 0x7FFFF;
        ct_ = 8;
      }
    }
  }

  std::uint32_t a_ = 0x8000;
  std::uint32_t c_ = 0;
  std::uint32_t ct_ = 12;
  int prev_ = 1;
  std::vector<std::uint8_t> out_{0};  // the byte before the data, dropped at the end
};

}  // namespace doriziveze::internal::jbig2::testing
