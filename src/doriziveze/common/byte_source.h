// A seekable source of bytes, what the PDF parser reads a document from, with an in-memory
// and a file implementation.
// Thread safety: one source serves one reader at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "doriziveze/common/byte_view.h"
#include "doriziveze/common/result.h"

namespace doriziveze::common {

// The end of the input: a read at the end, or a lookahead that found fewer bytes than asked.
inline constexpr ErrorId ErrEOF{"EOF"};

enum class Whence { Start, Current, End };

class ReadSeeker {
 public:
  virtual ~ReadSeeker() = default;
  // Reads up to n bytes into p. Gives the count (at least 1), or ErrEOF at the end of the
  // input, or another error.
  [[nodiscard]] virtual Result<std::size_t> Read(std::uint8_t* p, std::size_t n) = 0;
  // Moves the position; gives the new position from the start. A position below 0 is an
  // error; a position past the end is allowed (reads there give ErrEOF).
  [[nodiscard]] virtual Result<std::int64_t> Seek(std::int64_t offset, Whence whence) = 0;
};

// Reads bytes held in memory: its own copy, or a view whose storage outlives the source.
class MemoryReadSeeker final : public ReadSeeker {
 public:
  explicit MemoryReadSeeker(Bytes owned) : owned_(std::move(owned)), view_(owned_) {}
  static std::unique_ptr<MemoryReadSeeker> View(ByteView v) {
    return std::unique_ptr<MemoryReadSeeker>(new MemoryReadSeeker(v));
  }
  Result<std::size_t> Read(std::uint8_t* p, std::size_t n) override;
  Result<std::int64_t> Seek(std::int64_t offset, Whence whence) override;

 private:
  explicit MemoryReadSeeker(ByteView v) : view_(v) {}
  Bytes owned_;
  ByteView view_;
  std::int64_t pos_ = 0;
};

// Reads a file through stdio; the source owns the open file.
class FileReadSeeker final : public ReadSeeker {
 public:
  [[nodiscard]] static Result<std::unique_ptr<FileReadSeeker>> Open(const std::string& path);
  ~FileReadSeeker() override;
  FileReadSeeker(const FileReadSeeker&) = delete;
  FileReadSeeker& operator=(const FileReadSeeker&) = delete;
  Result<std::size_t> Read(std::uint8_t* p, std::size_t n) override;
  Result<std::int64_t> Seek(std::int64_t offset, Whence whence) override;

 private:
  explicit FileReadSeeker(std::FILE* f) : f_(f) {}
  std::FILE* f_;
  std::int64_t pos_ = 0;      // the position readers see
  std::int64_t filePos_ = 0;  // where the stream stands; -1 when unknown
};

}  // namespace doriziveze::common
