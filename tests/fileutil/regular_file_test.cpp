#include "fileutil/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <seccomp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>

namespace fileutil {
namespace {

namespace fs = std::filesystem;

// A fresh folder holding five.txt (5 bytes), a link to it, a folder and a FIFO.
fs::path makeTree(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / (name + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "five.txt") << "12345";
  fs::create_symlink(dir / "five.txt", dir / "link");
  if (::mkfifo((dir / "pipe").c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo failed";
  return dir;
}

// Links are followed to what they name; everything that is no regular file is refused by name.
TEST(RegularFileTest, OnlyRegularFilesPassWithTheirSize) {
  const fs::path dir = makeTree("regular_file_");
  fs::create_symlink(dir / "folder", dir / "folder-link");
  struct Case {
    std::string path;
    std::string wantError;  // empty: passes with size 5
  };
  const Case kCases[] = {
      {(dir / "five.txt").string(), ""},
      {(dir / "link").string(), ""},
      {(dir / "pipe").string(), "not a regular file: " + (dir / "pipe").string()},
      {"/dev/zero", "not a regular file: /dev/zero"},
      {(dir / "folder").string(), "not a regular file: " + (dir / "folder").string()},
      {(dir / "folder-link").string(), "not a regular file: " + (dir / "folder-link").string()},
      {(dir / "gone").string(), "stat " + (dir / "gone").string() + ": No such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    auto r = CheckRegularFile(c.path);
    if (c.wantError.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, 5u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.wantError);
    }
  }
  fs::remove_all(dir);
}

// The file opened is the file checked: whatever stands at the path when it is opened, only a
// regular file gives a descriptor, and a link is followed only when asked. Nothing blocks.
TEST(RegularFileTest, OpenChecksTheDescriptorItOpens) {
  const fs::path dir = makeTree("open_regular_");
  fs::create_symlink("/dev/zero", dir / "zero");
  const std::string sock = (dir / "sock").string();
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  std::ofstream(dir / "folder" / "inner.txt") << "12345";
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  auto path = [&](const char* name) { return (dir / name).string(); };
  struct Case {
    std::string path;
    Links links;
    std::string wantError;  // empty: opens with size 5
  };
  const Case kCases[] = {
      {path("five.txt"), Links::kRefuse, ""},
      {path("link"), Links::kFollow, ""},
      {path("link"), Links::kRefuse, "not a regular file: " + path("link") + " (a symbolic link)"},
      {path("zero"), Links::kRefuse, "not a regular file: " + path("zero") + " (a symbolic link)"},
      {path("zero"), Links::kFollow, "not a regular file: " + path("zero") + " (a character device)"},
      {path("pipe"), Links::kRefuse, "not a regular file: " + path("pipe") + " (a FIFO)"},
      {path("folder"), Links::kRefuse, "not a regular file: " + path("folder") + " (a folder)"},
      {sock, Links::kRefuse, "not a regular file: " + sock + " (a socket)"},
      {path("gone"), Links::kRefuse, "open " + path("gone") + ": No such file or directory"},
      // A folder on the way swapped for a link: refused anywhere in the path, not only last.
      {path("folder-link") + "/inner.txt", Links::kFollow, ""},
      {path("folder-link") + "/inner.txt", Links::kRefuse,
       "not a regular file: " + path("folder-link") + "/inner.txt (the path runs through a symbolic link)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path + (c.links == Links::kFollow ? " following links" : ""));
    auto r = OpenRegularFile(c.path, c.links);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.wantError);
      EXPECT_EQ(doriziveze::common::Is(r.error(), kErrNotRegularFile) || doriziveze::common::Is(r.error(), kErrLinkInPath),
                c.wantError.rfind("not a", 0) == 0);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->size(), 5u);
    // Reads block again as usual, and the descriptor is not inherited by a reader process.
    EXPECT_EQ(::fcntl(r->fd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(r->fd(), F_GETFD) & FD_CLOEXEC, 0);
    char buf[8];
    EXPECT_EQ(::read(r->fd(), buf, sizeof buf), 5);
  }
  ::close(s);
  fs::remove_all(dir);
}

// Where the kernel cannot refuse links, the path is walked: a link in any place of it, last or
// on the way, refuses the open; the folders on the way need only be searchable.
TEST(RegularFileTest, WalkOpensNoLinkAnywhereInThePath) {
  const fs::path dir = makeTree("walk_open_");
  std::ofstream(dir / "folder" / "inner.txt") << "12345";
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  struct Case {
    std::string path;
    int wantErrno;  // 0: opens
  };
  const Case kCases[] = {
      {(dir / "five.txt").string(), 0},
      {(dir / "folder" / "inner.txt").string(), 0},
      {(dir / "folder" / "." / "inner.txt").string(), 0},
      {dir.string() + "//folder///inner.txt", 0},
      {(dir / "link").string(), ELOOP},
      {(dir / "folder-link" / "inner.txt").string(), ELOOP},
      {(dir / "five.txt" / "x").string(), ENOTDIR},
      {(dir / "gone" / "x").string(), ENOENT},
  };
  for (bool walked : {true, false}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.path + (walked ? " walked" : " by the kernel"));
      errno = 0;
      const int fd = walked ? OpenWalkingNoLinks(c.path, O_RDONLY | O_CLOEXEC) : OpenNoLinks(c.path, O_RDONLY | O_CLOEXEC);
      if (c.wantErrno == 0) {
        ASSERT_GE(fd, 0) << std::strerror(errno);
        char buf[8];
        EXPECT_EQ(::read(fd, buf, sizeof buf), 5);
        ::close(fd);
      } else {
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, c.wantErrno) << std::strerror(errno);
      }
    }
  }
  // Relative to the current folder too.
  const fs::path was = fs::current_path();
  fs::current_path(dir);
  const int fd = OpenWalkingNoLinks("folder/inner.txt", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  errno = 0;
  EXPECT_EQ(OpenWalkingNoLinks("folder-link/inner.txt", O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, ELOOP);
  fs::current_path(was);
  fs::remove_all(dir);
}

// A container whose system-call filter predates openat2 refuses it with EPERM rather than
// ENOSYS: the path is walked there too, links still refused. In a child, as a filter stays.
TEST(RegularFileTest, OpenWithoutLinksWalksWhereAFilterRefusesOpenat2) {
  const fs::path dir = makeTree("filtered_open_");
  std::ofstream(dir / "folder" / "inner.txt") << "12345";
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  const std::pair<fs::path, int> kCases[] = {
      {dir / "folder" / "inner.txt", 0},
      {dir / "link", ELOOP},
      {dir / "folder-link" / "inner.txt", ELOOP},
  };
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (ctx == nullptr || seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(openat2), 0) != 0 ||
        seccomp_load(ctx) != 0) {
      ::_exit(100);
    }
    int wrong = 0;
    for (const auto& [path, want] : kCases) {
      errno = 0;
      const int fd = OpenNoLinks(path.string(), O_RDONLY | O_CLOEXEC);
      if (want == 0 ? fd < 0 : fd != -1 || errno != want) ++wrong;
      if (fd >= 0) ::close(fd);
    }
    ::_exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 100) << "the filter could not be put on";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "cases opened or refused wrongly";
  fs::remove_all(dir);
}

// The one reader stops at its bound or at the end, says which, and reads on from where it
// stopped: what the scan's content-type head and then its body rely on. Files past the first
// read (a megabyte and one byte) and files grown since they were opened are read whole too.
TEST(RegularFileTest, ReadOnStopsAtTheBoundOrTheEndAndReadsOn) {
  const fs::path dir = makeTree("read_on_");
  const size_t kMiB = size_t{1} << 20;
  std::string large(2 * kMiB + 3, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  std::ofstream(dir / "large.bin", std::ios::binary) << large;
  struct Case {
    const char* name;
    std::string content;
    std::vector<size_t> bounds;  // one ReadOn per bound, on the same descriptor
    std::vector<bool> wantEnded;
    std::string grow;  // appended after the open
  };
  const std::vector<Case> kCases = {
      {"five.txt", "12345", {10}, {true}, ""},
      {"five.txt", "12345", {5, 10}, {false, true}, ""},
      {"five.txt", "12345", {3, 10}, {false, true}, ""},
      {"five.txt", "12345", {0, 2, 5, 6}, {false, false, false, true}, ""},
      {"large.bin", large, {kMiB + 7, large.size() + 1}, {false, true}, ""},
      {"large.bin", large, {large.size()}, {false}, ""},
      {"grown.txt", "abcxyz", {100}, {true}, "xyz"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " first bound " + std::to_string(c.bounds[0]));
    const fs::path p = dir / c.name;
    if (!c.grow.empty()) std::ofstream(p, std::ios::binary) << c.content.substr(0, c.content.size() - c.grow.size());
    auto f = OpenRegularFile(p.string(), Links::kRefuse);
    ASSERT_TRUE(f) << f.error().message();
    if (!c.grow.empty()) std::ofstream(p, std::ios::binary | std::ios::app) << c.grow;
    std::string out;
    for (size_t i = 0; i < c.bounds.size(); ++i) {
      auto ended = ReadOn(*f, p.string(), out, c.bounds[i]);
      ASSERT_TRUE(ended) << ended.error().message();
      EXPECT_EQ(*ended, c.wantEnded[i]) << "read " << i;
      EXPECT_EQ(out, c.content.substr(0, std::min(c.bounds[i], c.content.size()))) << "read " << i;
    }
  }
  // ReadAll is ReadOn with its bound: the size itself passes, one byte less does not.
  for (const uint64_t bound : {uint64_t{5}, uint64_t{4}}) {
    auto f = OpenRegularFile((dir / "five.txt").string(), Links::kFollow);
    ASSERT_TRUE(f);
    auto all = ReadAll(*f, "five.txt", bound);
    if (bound == 5) {
      ASSERT_TRUE(all) << all.error().message();
      EXPECT_EQ(*all, "12345");
    } else {
      ASSERT_FALSE(all);
      EXPECT_EQ(all.error().message(), "five.txt is larger than 4 bytes");
    }
  }
  // A failing read names the file and keeps what came before it.
  RegularFile folder(::open((dir / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0);
  ASSERT_GE(folder.fd(), 0);
  std::string out = "kept";
  auto failed = ReadOn(folder, "folder", out, 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), std::string("read folder: ") + std::strerror(EISDIR));
  EXPECT_EQ(out, "kept");
  fs::remove_all(dir);
}

// A rule file is read only when it is a regular file of the user's that no one else may change,
// and not too large to be one; the message names the file and what is wrong. No such file is
// told apart, since it only means no rules.
TEST(RegularFileTest, SettingsFileIsReadOnlyWhenTheUsersOwn) {
  const fs::path dir = makeTree("settings_file_");
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "nothing", dir / "dangling");
  auto path = [&](const char* name) { return (dir / name).string(); };
  std::ofstream(dir / "loose.json") << "{}";
  ::chmod(path("loose.json").c_str(), 0666);
  std::ofstream(dir / "group.json") << "{}";
  ::chmod(path("group.json").c_str(), 0620);
  std::ofstream(dir / "readable.json") << "{}";
  ::chmod(path("readable.json").c_str(), 0644);
  {
    std::ofstream big(dir / "big.json");
    big.seekp(static_cast<std::streamoff>(kMaxSettingsFileBytes));
    big << "x";
  }
  ::chmod(path("big.json").c_str(), 0600);
  const bool root = ::geteuid() == 0;
  if (root) {
    std::ofstream(dir / "theirs.json") << "{}";
    ::chmod(path("theirs.json").c_str(), 0600);
    EXPECT_EQ(::chown(path("theirs.json").c_str(), 65534, 65534), 0);
  }
  struct Case {
    const char* name;
    std::string wantError;  // empty: read; otherwise a part of the message
  };
  const std::vector<Case> kCases = {
      {"readable.json", ""},
      {"link", ""},  // to five.txt, the user's own
      {"pipe", "refused " + path("pipe") + ": it is a FIFO, not a regular file"},
      {"zero", "refused " + path("zero") + ": it is a character device, not a regular file"},
      {"folder", "refused " + path("folder") + ": it is a folder, not a regular file"},
      {"dangling", "refused " + path("dangling") + ": it is a symbolic link to nothing"},
      {"loose.json", "refused " + path("loose.json") + ": its mode 0666 lets others change it"},
      {"group.json", "refused " + path("group.json") + ": its mode 0620 lets others change it"},
      {"big.json", "refused " + path("big.json") + ": it holds 16777217 bytes, more than the 16777216"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = ReadUsersSettingsFile(path(c.name));
    if (c.wantError.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_FALSE(r->empty());
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(doriziveze::common::Is(r.error(), kErrNotUsersOwn));
    EXPECT_EQ(r.error().message().rfind(c.wantError, 0), 0u) << r.error().message();
  }
  if (root) {
    auto r = ReadUsersSettingsFile(path("theirs.json"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("it belongs to nobody (uid 65534), not to you, root (uid 0)"), std::string::npos)
        << r.error().message();
  }
  auto gone = ReadUsersSettingsFile(path("gone.json"));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(doriziveze::common::Is(gone.error(), kErrNoSuchFile));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fileutil
