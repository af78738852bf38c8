// A buffered reader with a 4096-byte buffer over a seekable source: what every lexer of the
// engine reads through. It can look ahead without consuming, put one byte back, skip bytes.
// Thread safety: one reader serves one task. Lifetime: the source must outlive the reader;
// views from Peek stay valid until the next call on the reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/pdf_object.h"

namespace doriziveze::core {

using common::ErrEOF;

class BufferedReader {
 public:
  static constexpr std::size_t kSize = 4096;

  explicit BufferedReader(common::ReadSeeker* source) : src_(source) {}

  struct Peeked {
    ByteView bytes;  // what is there, up to n bytes
    Status status;   // ErrEOF (or a read error) when fewer than n bytes are there
  };
  // Looks at the next n bytes (n at most kSize, larger n is treated as kSize) without
  // consuming them.
  Peeked Peek(std::size_t n);
  [[nodiscard]] Result<std::uint8_t> ReadByte();
  // Puts back the byte the last ReadByte gave; fails when there is none.
  [[nodiscard]] Status UnreadByte();
  // Skips up to n bytes; gives the count skipped, or the error when fewer were there.
  [[nodiscard]] Result<std::size_t> Discard(std::size_t n);
  // Reads up to n bytes, at least one; ErrEOF at the end of the input.
  [[nodiscard]] Result<std::size_t> Read(std::uint8_t* p, std::size_t n);
  // Bytes held in the buffer and not yet consumed.
  std::size_t Buffered() const { return end_ - pos_; }

  // Starts over at `position`, where the source now stands (-1: unknown). The buffer is
  // reused as it is: looking objects up one after another must not cost a fresh buffer each.
  void Reset(std::int64_t position);
  // Moves to `position` without reading when the buffer holds that byte (or ends there) and
  // the source still stands where this reader left it; false otherwise, nothing changed.
  bool Reposition(std::int64_t position);
  // Reset over another source (which must outlive the reader).
  void Retarget(common::ReadSeeker* source, std::int64_t position) {
    src_ = source;
    Reset(position);
  }

 private:
  Status fill();

  common::ReadSeeker* src_;
  std::array<std::uint8_t, kSize> buf_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool canUnread_ = false;
  Status err_;  // a sticky read error or end of input, reported once the buffer runs dry
  std::int64_t base_ = -1;  // file position of buf_[0]; -1 when unknown
};

// Reads one PDF number (digits, '.', 'e'/'E' and a sign while signs are allowed) and gives a
// PdfObjectInteger or PdfObjectFloat; text that does not convert gives 0 of that kind. Only a
// read error other than the end of input is returned.
[[nodiscard]] Result<PdfObjectPtr> ParseNumber(BufferedReader& reader);

// ParseNumber's rules a byte at a time, for lexers that read from memory: Take answers whether
// c belongs to the number token read so far (and notes it).
struct NumberScan {
  bool allowSigns = true;
  bool isFloat = false;
  bool Take(std::uint8_t c) {
    if ((c == '+' || c == '-') && allowSigns) {
      allowSigns = false;
    } else if (c >= '0' && c <= '9') {
    } else if (c == '.') {
      isFloat = true;
    } else if (c == 'e' || c == 'E') {
      isFloat = true;
      allowSigns = true;
    } else {
      return false;
    }
    return true;
  }
};
// The number object of a whole token ParseNumber's way: 0 of its kind when the text does not
// convert or is longer than a number a file means.
PdfObjectPtr NumberFromText(std::string_view text, bool isFloat);
// NumberFromText's value without the object: a real's or an integer's, by the same rules.
double RealFromText(std::string_view text);
std::int64_t IntegerFromText(std::string_view text);

}  // namespace doriziveze::core
