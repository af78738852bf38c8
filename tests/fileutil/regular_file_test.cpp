#include "fileutil/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

  auto path = [&](const char* name) { return (dir / name).string(); };
  struct Case {
    std::string path;
    LastLink links;
    std::string wantError;  // empty: opens with size 5
  };
  const Case kCases[] = {
      {path("five.txt"), LastLink::kRefuse, ""},
      {path("link"), LastLink::kFollow, ""},
      {path("link"), LastLink::kRefuse, "not a regular file: " + path("link") + " (a symbolic link)"},
      {path("zero"), LastLink::kRefuse, "not a regular file: " + path("zero") + " (a symbolic link)"},
      {path("zero"), LastLink::kFollow, "not a regular file: " + path("zero") + " (a character device)"},
      {path("pipe"), LastLink::kRefuse, "not a regular file: " + path("pipe") + " (a FIFO)"},
      {path("folder"), LastLink::kRefuse, "not a regular file: " + path("folder") + " (a folder)"},
      {sock, LastLink::kRefuse, "not a regular file: " + sock + " (a socket)"},
      {path("gone"), LastLink::kRefuse, "open " + path("gone") + ": No such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path + (c.links == LastLink::kFollow ? " following links" : ""));
    auto r = OpenRegularFile(c.path, c.links);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.wantError);
      EXPECT_EQ(doriziveze::common::Is(r.error(), kErrNotRegularFile), c.wantError.rfind("not a", 0) == 0);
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

}  // namespace
}  // namespace fileutil
