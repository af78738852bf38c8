// The checks a command, tool or scan makes before it reads a file: only a regular file is read,
// so a FIFO, a device, a socket or a folder is refused at once instead of blocking the open or
// being read without end. OpenRegularFile makes the check on the open descriptor itself, so a
// file swapped after it was listed or checked is refused as well.
// Thread safety: free functions; a RegularFile belongs to one caller.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "doriziveze/common/result.h"

namespace fileutil {

inline constexpr doriziveze::common::ErrorId kErrNotRegularFile{"not a regular file"};
// A file that could not be opened for want of what the system gives (descriptors, memory): no
// fault of the file, which another moment may open.
inline constexpr doriziveze::common::ErrorId kErrOpenWanting{"cannot open now"};

// What a file that is not regular is, as messages name it: "a FIFO", "a folder", "a symbolic
// link", "a character device", "a block device", "a socket".
const char* KindOfFile(mode_t mode);

// The size of the regular file at `path`, links followed. Fails with "not a regular file: PATH"
// for anything else, and with "stat PATH: REASON" when the information cannot be read.
[[nodiscard]] doriziveze::common::Result<std::uint64_t> CheckRegularFile(const std::string& path);

// A descriptor open for reading on a regular file, closed with the object (close-on-exec).
class RegularFile {
 public:
  RegularFile() = default;
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~RegularFile();
  RegularFile(RegularFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  RegularFile& operator=(RegularFile&& o) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  int fd() const { return fd_; }
  // The size when the file was opened; the file may have grown or shrunk since.
  std::uint64_t size() const { return size_; }
  // Hands the descriptor to the caller, who closes it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Whether a link in the last component of the path is followed: a path the user named may be
// one; a path recorded as a regular file by enumeration was not, and a link found there now
// means the file was swapped.
enum class LastLink { kFollow, kRefuse };

// Opens `path` for reading once: without blocking (a FIFO or a device answers the open at
// once), without becoming a controlling terminal, then checks on the open descriptor that it is
// a regular file and makes reads block again. Fails with kErrNotRegularFile, "not a regular
// file: PATH (a FIFO)" (a folder, a symbolic link, a device, a socket), or with
// "open PATH: REASON" when the file cannot be opened.
[[nodiscard]] doriziveze::common::Result<RegularFile> OpenRegularFile(const std::string& path, LastLink links);

}  // namespace fileutil
