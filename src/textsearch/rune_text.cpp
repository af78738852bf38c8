/*
 * Maps rune indexes to byte offsets for windowed reads. The constructor scans the text once: pure
 * ASCII needs no table, other text gets a checkpoint every kStep runes. Runes and Text both rely
 * on RunesInto, which clamps the range, finds the first byte through byteOffset and decodes onward
 * from there.
 */
#include "textsearch/rune_text.h"

#include <algorithm>
#include <cstring>

#include "strutil/quote.h"

namespace textsearch {

RuneText::RuneText(std::string_view text) : text_(text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  // Word-at-a-time test for a byte with the high bit set.
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // Leaves i at the start of this word; the byte loop below then stops at the non-ASCII byte, so
    // i reaches n only for pure ASCII.
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  if (i == n) {
    runes_ = static_cast<int64_t>(n);
    return;
  }
  ascii_ = false;
  int64_t idx = 0;
  for (size_t b = 0; b < n; ++idx) {
    if (idx % kStep == 0) checkpoints_.push_back(b);
    if (p[b] < 0x80) {
      ++b;
    } else {
      size_t len;
      strutil::DecodeRune(text, b, len);
      b += len;
    }
  }
  runes_ = idx;
}

size_t RuneText::byteOffset(int64_t rune) const {
  if (ascii_) return static_cast<size_t>(rune);
  // Rune 600 starts from checkpoint 2 (rune 512) and decodes 88 runes forward.
  size_t b = checkpoints_[static_cast<size_t>(rune / kStep)];
  for (int64_t k = rune % kStep; k > 0 && b < text_.size(); --k) {
    size_t len;
    strutil::DecodeRune(text_, b, len);
    b += len;
  }
  return b;
}

std::u32string RuneText::Runes(int64_t start, int64_t end) const {
  std::u32string out;
  RunesInto(start, end, out);
  return out;
}

void RuneText::RunesInto(int64_t start, int64_t end, std::u32string& out) const {
  start = std::clamp<int64_t>(start, 0, runes_);
  end = std::clamp<int64_t>(end, start, runes_);
  out.clear();
  // Also keeps byteOffset in bounds: a non-ASCII text of 512 runes has two checkpoints, and rune
  // 512 would index a third.
  if (start == end) return;
  out.reserve(static_cast<size_t>(end - start));
  if (ascii_) {
    for (int64_t k = start; k < end; ++k) out.push_back(static_cast<unsigned char>(text_[k]));
    return;
  }
  size_t b = byteOffset(start);
  for (int64_t k = start; k < end; ++k) {
    size_t len;
    out.push_back(strutil::DecodeRune(text_, b, len));
    b += len;
  }
}

std::string RuneText::Text(int64_t start, int64_t end) const {
  start = std::clamp<int64_t>(start, 0, runes_);
  end = std::clamp<int64_t>(end, start, runes_);
  if (ascii_) return std::string(text_.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  return strutil::FromRunes(Runes(start, end));
}

}  // namespace textsearch
