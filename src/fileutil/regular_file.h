// The checks a command, tool or scan makes before it reads a file: only a regular file is read,
// so a FIFO, a device, a socket or a folder is refused at once instead of blocking the open or
// being read without end. OpenRegularFile makes the check on the open descriptor itself, so a
// file swapped after it was listed or checked is refused as well.
// Thread safety: free functions; a RegularFile belongs to one caller.
#pragma once

#include <sys/types.h>

#include <cstddef>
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

// Whether links in the path are followed: a path the user named may hold some; a path recorded
// by enumeration holds none (its root was resolved, and the walk follows no link), so a link
// found anywhere in it now means a file or a folder on the way was swapped, perhaps for a link
// to a place its owner cannot read but the user can.
enum class Links { kFollow, kRefuse };

// Opens `path` for reading once: without blocking (a FIFO or a device answers the open at
// once), without becoming a controlling terminal, then checks on the open descriptor that it is
// a regular file and makes reads block again. Fails with kErrNotRegularFile, "not a regular
// file: PATH (a FIFO)" (a folder, a symbolic link, a device, a socket), with kErrLinkInPath,
// "not a regular file: PATH (the path runs through a symbolic link)", when a folder on the way
// is a link and links are refused, or with "open PATH: REASON" when the file cannot be opened.
[[nodiscard]] doriziveze::common::Result<RegularFile> OpenRegularFile(const std::string& path, Links links);

inline constexpr doriziveze::common::ErrorId kErrLinkInPath{"the path runs through a symbolic link"};

// open(2) of `path` with `flags` (no O_CREAT) and no link followed in any element of the path:
// -1 with errno ELOOP when one is a link. OpenWalkingNoLinks walks the path one element at a
// time, each opened without following a link (ELOOP for a link on the way too),
// which OpenNoLinks does where the kernel cannot refuse links itself; open here for its test.
int OpenNoLinks(const std::string& path, int flags);
int OpenWalkingNoLinks(const std::string& path, int flags);

// The one reader of a file's bytes: reads on from where the descriptor stands, appending to
// `out` until it holds `upTo` bytes or the file ends; true when it ended. The first read asks
// for what is left of the size the file had when opened (of which `out` holds what is read) and
// one byte more, which finds the end, at most a megabyte; the later ones for a megabyte, so a
// small file costs no megabyte buffer to clear (and map). Fails with "read PATH: REASON", `out`
// then holding what was read.
[[nodiscard]] doriziveze::common::Result<bool> ReadOn(const RegularFile& file, const std::string& path,
                                                      std::string& out, std::size_t upTo);

// Reads what is left of the file, at most `maxBytes`; fails with "PATH is larger than N bytes"
// when it holds more, and with "read PATH: REASON".
[[nodiscard]] doriziveze::common::Result<std::string> ReadAll(RegularFile& file, const std::string& path,
                                                              std::uint64_t maxBytes);

// "alice (uid 1001)", or "uid 1001" for a user the system cannot name.
std::string UserName(uid_t uid);

// The largest settings file of the user's that is read (a rule set is some kilobytes).
inline constexpr std::uint64_t kMaxSettingsFileBytes = std::uint64_t{16} << 20;
inline constexpr doriziveze::common::ErrorId kErrNoSuchFile{"no such file"};
inline constexpr doriziveze::common::ErrorId kErrNotUsersOwn{"refused"};

// The whole of a settings file the user keeps in the folder a command runs in (a rule set):
// read only when, on the open descriptor (a link in the last place followed), it is a regular
// file of the user running the command that neither group nor others may write, of at most
// kMaxSettingsFileBytes; another user could otherwise choose the rules or make the command
// hang (a FIFO) or read without end (a device). Fails with kErrNoSuchFile when there is no file,
// else with kErrNotUsersOwn, "refused PATH: WHAT IS WRONG".
[[nodiscard]] doriziveze::common::Result<std::string> ReadUsersSettingsFile(const std::string& path);

}  // namespace fileutil
