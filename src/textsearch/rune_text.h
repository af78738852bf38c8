// RuneText: rune-indexed access to UTF-8 text without decoding all of it, for the windows
// the detectors cut around hits. Byte offsets are kept for every 256th rune; a text of
// ASCII only maps runes to bytes directly.
// Thread safety: immutable after construction; the text must outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace textsearch {

class RuneText {
 public:
  explicit RuneText(std::string_view text);

  int64_t Size() const { return runes_; }
  // The runes [start, end), cut to the text.
  std::u32string Runes(int64_t start, int64_t end) const;
  // The same into out (replacing its contents), so that a caller can reuse the buffer.
  void RunesInto(int64_t start, int64_t end, std::u32string& out) const;
  // The same as UTF-8 (invalid bytes as U+FFFD).
  std::string Text(int64_t start, int64_t end) const;

 private:
  size_t byteOffset(int64_t rune) const;

  static constexpr int64_t kStep = 256;
  std::string_view text_;
  bool ascii_ = true;
  int64_t runes_ = 0;
  std::vector<size_t> checkpoints_;  // byte offset of rune i * kStep
};

}  // namespace textsearch
