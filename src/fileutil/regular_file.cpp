/*
 * Opens and reads files while making sure that they are regular ones. An open goes through the
 * kernel or an element-by-element walk when links are refused, and the kind is then checked on the
 * descriptor, whose ownership passes to a RegularFile. Reading builds on one chunked loop, with a
 * bounded whole-file read on top. The settings reader joins these steps and adds checks of owner,
 * mode and size before it reads.
 */
#include "fileutil/regular_file.h"

#include <fcntl.h>
#include <linux/openat2.h>  // struct open_how, RESOLVE_NO_SYMLINKS: glibc has no wrapper
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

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

// Looks at the path, not at an open file, so the answer may be out of date by the time the file is
// opened.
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
  // Without this test a self-assignment would close the descriptor and then keep its number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The source gives up its descriptor below, so that two objects never close the same one.
    fd_ = o.fd_;
    size_ = o.size_;
    o.fd_ = -1;
  }
  return *this;
}

// openat2 resolves the path so in the kernel at once; where it is missing (an older kernel
// says ENOSYS; a container's system-call filter written before it existed says EPERM) the path
// is walked.
int OpenNoLinks(const std::string& path, int flags) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return OpenWalkingNoLinks(path, flags);
}

int OpenWalkingNoLinks(const std::string& path, int flags) {
  // The folder reached so far. Each step opens the next element relative to it and then closes it;
  // AT_FDCWD is no real descriptor and must not be closed.
  int dir = AT_FDCWD;
  size_t at = 0;
  if (!path.empty() && path[0] == '/') {
    dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    at = 1;
  }
  auto closeDir = [&] {
    if (dir != AT_FDCWD) ::close(dir);
  };
  for (;;) {
    while (at < path.size() && path[at] == '/') ++at;
    const size_t end = std::min(path.find('/', at), path.size());
    const std::string name = path.substr(at, end - at);
    size_t next = end;
    while (next < path.size() && path[next] == '/') ++next;
    // Trailing slashes are skipped before this test, so "a/b/" ends at "b". For "/" the name is
    // empty and the root itself is opened as ".".
    if (next >= path.size()) {  // the last element
      const int out = ::openat(dir, name.empty() ? "." : name.c_str(), flags | O_NOFOLLOW);
      // Closing the folder could change errno, which the caller reads.
      const int err = errno;
      closeDir();
      errno = err;
      return out;
    }
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so fstat can tell a link
    // (ELOOP) from another non-folder (ENOTDIR).
    const int sub = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (sub < 0 || ::fstat(sub, &st) != 0 || !S_ISDIR(st.st_mode)) {
      const int err = sub < 0 ? errno : S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      if (sub >= 0) ::close(sub);
      closeDir();
      errno = err;
      return -1;
    }
    closeDir();
    dir = sub;
    at = next;
  }
}

Result<RegularFile> OpenRegularFile(const std::string& path, Links links) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd;
  do {
    fd = links == Links::kRefuse ? OpenNoLinks(path, flags) : ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved because the stat call below may overwrite it.
    const int openErrno = errno;
    // A refused link gives ELOOP and a socket ENXIO: say what the path is instead.
    struct stat st {};
    // Looks at the path in the way the open did: with links refused, a link in the last place is
    // itself what gets named.
    const int got = links == Links::kRefuse ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (got == 0 && !S_ISREG(st.st_mode)) return notRegular(path, st.st_mode);
    // lstat still follows links in the folders on the way, so a regular file here together with
    // ELOOP means the link is earlier in the path.
    if (links == Links::kRefuse && openErrno == ELOOP) {
      return Error(kErrLinkInPath, std::string(kErrNotRegularFile.text) + ": " + path + " (" + kErrLinkInPath.text + ")");
    }
    const std::string message = "open " + path + ": " + std::strerror(openErrno);
    // These errors speak of the system's state, not of the file, and get their own id so that a
    // caller can tell them apart.
    if (openErrno == EMFILE || openErrno == ENFILE || openErrno == ENOMEM || openErrno == EAGAIN) {
      return Error(kErrOpenWanting, message);
    }
    return Error(message);
  }
  // Owns the descriptor from here on, so the error returns below close it.
  RegularFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error("stat " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return notRegular(path, st.st_mode);
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    return Error("open " + path + ": " + std::strerror(errno));
  }
  // The size is known only now, so the descriptor moves into a new object; release keeps the first
  // one from closing it.
  return RegularFile(file.release(), static_cast<std::uint64_t>(st.st_size));
}

namespace {

constexpr size_t kReadChunk = size_t{1} << 20;

}  // namespace

Result<bool> ReadOn(const RegularFile& file, const std::string& path, std::string& out, size_t upTo) {
  const uint64_t left = file.size() > out.size() ? file.size() - out.size() : 0;
  // For a 100-byte file and an empty `out` this asks for 101 bytes: 100 arrive, the next read
  // gives 0, and the end is found without a further round. A file that reports size 0 starts with
  // one byte and goes on in chunks if there is more.
  size_t want = static_cast<size_t>(std::min<uint64_t>(left, kReadChunk)) + 1;
  while (out.size() < upTo) {
    const size_t at = out.size();
    const size_t n = std::min(want, upTo - at);
    out.resize(at + n);
    size_t filled = 0;
    while (filled < n) {
      const ssize_t got = ::read(file.fd(), out.data() + at + filled, n - filled);
      if (got < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        // Cuts off the zeros that resize added, leaving only bytes that were read.
        out.resize(at + filled);
        return Error("read " + path + ": " + std::strerror(err));
      }
      if (got == 0) break;
      filled += static_cast<size_t>(got);
    }
    out.resize(at + filled);
    // The inner loop stops short of n only at the end of the file. Reaching `upTo` gives false,
    // even if the file happens to end just there.
    if (filled < n) return true;
    want = kReadChunk;
  }
  return false;
}

Result<std::string> ReadAll(RegularFile& file, const std::string& path, std::uint64_t maxBytes) {
  std::string out;
  // One byte past the bound already tells: what grew past it is not read on.
  const size_t upTo = maxBytes >= SIZE_MAX ? SIZE_MAX : static_cast<size_t>(maxBytes) + 1;
  auto ended = ReadOn(file, path, out, upTo);
  if (!ended) return ended.error();
  if (out.size() > maxBytes) return Error(fmt::format("{} is larger than {} bytes", path, maxBytes));
  return out;
}

std::string UserName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // A missing entry also returns 0, with `found` left null, so both have to be tested.
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
    return fmt::format("{} (uid {})", found->pw_name, uid);
  }
  return fmt::format("uid {}", uid);
}

Result<std::string> ReadUsersSettingsFile(const std::string& path) {
  auto refused = [&](const std::string& what) {
    return Error(kErrNotUsersOwn, fmt::format("{} {}: {}", kErrNotUsersOwn.text, path, what));
  };
  auto opened = OpenRegularFile(path, Links::kFollow);
  if (!opened) {
    if (doriziveze::common::Is(opened.error(), kErrNotRegularFile)) {
      struct stat st {};
      return refused(::stat(path.c_str(), &st) == 0 ? fmt::format("it is {}, not a regular file", KindOfFile(st.st_mode))
                                                     : "it is not a regular file");
    }
    struct stat lst {};
    // lstat tells a missing name from a link that is there but could not be opened through; only
    // the first is "no such file".
    if (::lstat(path.c_str(), &lst) != 0 && errno == ENOENT) return Error(kErrNoSuchFile, opened.error().message());
    // A link to nothing is no rule file either, but it is not "no file".
    if (S_ISLNK(lst.st_mode)) return refused("it is a symbolic link to nothing");
    return refused(opened.error().message());
  }
  struct stat st {};
  // Owner, mode and size are read from the open descriptor, so they belong to the very file that
  // is read below.
  if (::fstat(opened->fd(), &st) != 0) return refused(std::string("stat: ") + std::strerror(errno));
  const uid_t me = ::geteuid();
  if (st.st_uid != me) {
    return refused(fmt::format("it belongs to {}, not to you, {}: its owner would choose what is looked for; "
                               "use a file of your own",
                               UserName(st.st_uid), UserName(me)));
  }
  const unsigned mode = st.st_mode & 07777;
  // 022 are the write bits of group and others: mode 0664 leaves 020 and is refused, 0644 leaves 0
  // and passes.
  if ((mode & 022) != 0) {
    return refused(fmt::format("its mode {:04o} lets others change it: if it holds what you want, make it yours "
                               "alone (chmod go-w {})",
                               mode, path));
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSettingsFileBytes) {
    return refused(fmt::format("it holds {} bytes, more than the {} a rule file may", st.st_size, kMaxSettingsFileBytes));
  }
  // The bound is given again because the file may have grown since its size was checked.
  auto text = ReadAll(*opened, path, kMaxSettingsFileBytes);
  if (!text) return refused(text.error().message());
  return text;
}

}  // namespace fileutil
