// Word routines over packed rows of bits, most significant bit first: big-endian 64-bit
// loads and stores at any byte address, partial words at row ends, and filling a run of bits.
// The raster code and the fax codec fill and pack rows through them, 64 bits at a time.
// Thread safety: stateless.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace doriziveze::internal::jbig2::writer {

inline std::uint64_t LoadBE64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

inline void StoreBE64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// The n bytes at p (n from 0 to 8) as the high bytes of a word; the low bytes are 0.
inline std::uint64_t LoadBEPartial(const std::uint8_t* p, std::size_t n) {
  std::uint8_t tmp[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (n > 0) std::memcpy(tmp, p, n);
  return LoadBE64(tmp);
}

// Stores the n high bytes of v at p (n from 0 to 8).
inline void StoreBEPartial(std::uint8_t* p, std::size_t n, std::uint64_t v) {
  std::uint8_t tmp[8];
  StoreBE64(tmp, v);
  if (n > 0) std::memcpy(p, tmp, n);
}

// A word with the bits [from, to) set, counted from the most significant (0 <= from <= to <= 64).
inline std::uint64_t RangeMask(unsigned from, unsigned to) {
  if (from >= to) return 0;
  const std::uint64_t high = from == 0 ? ~std::uint64_t{0} : ~std::uint64_t{0} >> from;
  const std::uint64_t low = to == 64 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> to);
  return high & low;
}

// Sets (value true) or clears the bits [from, from + count) of the packed bits at `bytes`.
// REQUIRES: the run lies inside the array.
inline void FillBits(std::uint8_t* bytes, std::uint64_t from, std::uint64_t count, bool value) {
  if (count == 0) return;
  std::uint64_t end = from + count;
  std::uint8_t* p = bytes + from / 8;
  const std::uint8_t fill = value ? 0xFF : 0x00;
  const unsigned head = static_cast<unsigned>(from % 8);
  if (head != 0) {
    const unsigned stop = end - (from - head) < 8 ? static_cast<unsigned>(end - (from - head)) : 8;
    const auto m = static_cast<std::uint8_t>((0xFFu >> head) & ~(0xFFu >> stop));
    *p = value ? static_cast<std::uint8_t>(*p | m) : static_cast<std::uint8_t>(*p & ~m);
    if (stop < 8) return;
    ++p;
    from = from - head + 8;
  }
  const std::uint64_t whole = (end - from) / 8;
  std::memset(p, fill, static_cast<std::size_t>(whole));
  p += whole;
  const unsigned tail = static_cast<unsigned>((end - from) % 8);
  if (tail != 0) {
    const auto m = static_cast<std::uint8_t>(~(0xFFu >> tail));
    *p = value ? static_cast<std::uint8_t>(*p | m) : static_cast<std::uint8_t>(*p & ~m);
  }
}

}  // namespace doriziveze::internal::jbig2::writer
