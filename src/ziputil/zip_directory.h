// Our own reading of a ZIP archive's central directory, to learn where each entry's data lies
// (libzip does not give the local header's offset). Entries whose data ranges overlap or share
// a local header are how the classic ZIP bomb multiplies one member's output: of each such
// group only the first entry in directory order is to be read.
// Thread safety: pure functions over the source given. No views are returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/common/result.h"

namespace ziputil {

// Random access to an archive's bytes.
class ArchiveBytes {
 public:
  virtual ~ArchiveBytes() = default;
  virtual uint64_t size() const = 0;
  // Fills `out` with the n bytes at `offset`. REQUIRES: offset + n <= size().
  [[nodiscard]] virtual doriziveze::common::Result<void> ReadAt(uint64_t offset, size_t n,
                                                                char* out) = 0;
};

// Bytes in memory; the storage must outlive the source.
class MemoryArchiveBytes final : public ArchiveBytes {
 public:
  explicit MemoryArchiveBytes(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  doriziveze::common::Result<void> ReadAt(uint64_t offset, size_t n, char* out) override;

 private:
  std::string_view bytes_;
};

// An open file read with pread; the descriptor stays the caller's and must outlive the source.
class FileArchiveBytes final : public ArchiveBytes {
 public:
  FileArchiveBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const override { return size_; }
  doriziveze::common::Result<void> ReadAt(uint64_t offset, size_t n, char* out) override;

 private:
  int fd_;
  uint64_t size_;
};

enum class EntryState {
  kept,        // its data range overlaps no earlier kept entry's
  sharesData,  // its data range overlaps that of an earlier kept entry
  damaged,     // no local header at its offset, or its data runs past the end of the file
};

struct DirectoryEntry {
  uint64_t localHeaderOffset = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t crc = 0;
  // [localHeaderOffset, dataEnd): the local header, its name and extra field, and the data.
  // 0 when the entry is damaged.
  uint64_t dataEnd = 0;
  EntryState state = EntryState::kept;
  std::string name;  // the bytes the central entry stores
};

// Every entry of the central directory in directory order, each with its data range and its
// state. Fails when the end record, the zip64 records or the directory are missing or do not
// fit the file: every count, offset and length is checked against the file's size.
[[nodiscard]] doriziveze::common::Result<std::vector<DirectoryEntry>> ReadDirectory(ArchiveBytes& in);

}  // namespace ziputil
