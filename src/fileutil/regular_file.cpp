#include "fileutil/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fileutil {

using doriziveze::common::Error;
using doriziveze::common::Result;

const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

namespace {

Error notRegular(const std::string& path, mode_t mode) {
  return Error(kErrNotRegularFile, std::string(kErrNotRegularFile.text) + ": " + path + " (" + KindOfFile(mode) + ")");
}

}  // namespace

Result<std::uint64_t> CheckRegularFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error("stat " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Error("not a regular file: " + path);
  return static_cast<std::uint64_t>(st.st_size);
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

RegularFile& RegularFile::operator=(RegularFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    size_ = o.size_;
    o.fd_ = -1;
  }
  return *this;
}

Result<RegularFile> OpenRegularFile(const std::string& path, LastLink links) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (links == LastLink::kRefuse) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int openErrno = errno;
    // A refused link gives ELOOP and a socket ENXIO: say what the path is instead.
    struct stat st {};
    const int got = links == LastLink::kRefuse ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (got == 0 && !S_ISREG(st.st_mode)) return notRegular(path, st.st_mode);
    const std::string message = "open " + path + ": " + std::strerror(openErrno);
    if (openErrno == EMFILE || openErrno == ENFILE || openErrno == ENOMEM || openErrno == EAGAIN) {
      return Error(kErrOpenWanting, message);
    }
    return Error(message);
  }
  RegularFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error("stat " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return notRegular(path, st.st_mode);
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    return Error("open " + path + ": " + std::strerror(errno));
  }
  return RegularFile(file.release(), static_cast<std::uint64_t>(st.st_size));
}

}  // namespace fileutil
