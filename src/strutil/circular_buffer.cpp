/*
 * Clears the ring, zeroing the storage too because Runes() exposes every slot, and joins the held
 * runes through At(), which undoes the wrap.
 */
#include "strutil/circular_buffer.h"

#include <algorithm>

#include "strutil/quote.h"

namespace strutil {

void CircularBuffer::Reset() {
  start = 0;
  count = 0;
  std::fill(buffer.begin(), buffer.end(), 0);
}

std::string CircularBuffer::String() const {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) AppendUtf8(out, At(i));
  return out;
}

}  // namespace strutil
