// CircularBuffer: a fixed-size ring of the last runes seen, used by the rune machines.
// Thread safety: owned by one machine.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace strutil {

class CircularBuffer {
 public:
  explicit CircularBuffer(size_t n) : buffer(n == 0 ? 1 : n, 0), size(n == 0 ? 1 : n) {}

  void Append(char32_t c) {
    if (count < size) {
      size_t at = start + count;
      if (at >= size) at -= size;
      buffer[at] = c;
      ++count;
    } else {
      buffer[start] = c;
      if (++start == size) start = 0;
    }
  }
  void Reset();
  // The storage as it lies, not in age order.
  const std::vector<char32_t>& Runes() const { return buffer; }
  // The held runes, oldest first, as UTF-8.
  std::string String() const;
  size_t Count() const { return count; }
  // The i-th held rune, oldest first (i < Count()).
  char32_t At(size_t i) const {
    size_t at = start + i;
    if (at >= size) at -= size;
    return buffer[at];
  }

 private:
  std::vector<char32_t> buffer;
  size_t size;
  size_t start = 0;
  size_t count = 0;
};

inline CircularBuffer NewCircularBuffer(size_t n) { return CircularBuffer(n); }

}  // namespace strutil
