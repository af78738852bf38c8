// `velmorandi serve` over real connections: requests from other sites are refused, pages are
// not stored, and a request is answered while many slow and idle connections are held open.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../loopback_socket.h"
#include "../read_file.h"
#include "cmd/db.h"
#include "program.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSlow = 64;
constexpr int kIdle = 500;

// A connection to the viewer whose reads give up after 30 s.
class Conn {
 public:
  Conn() : fd_(ConnectLoopback(8080)), ok_(fd_ >= 0) {}
  ~Conn() {
    if (fd_ >= 0) close(fd_);
  }
  Conn(Conn&& o) noexcept : fd_(o.fd_), ok_(o.ok_) { o.fd_ = -1; }
  Conn(const Conn&) = delete;

  bool ok() const { return ok_; }
  bool send(const std::string& s) {
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // Everything up to the end of the connection (the requests here ask to close it).
  std::string readAll() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// One request with Connection: close and the given header lines; the whole answer.
std::string ask(const std::string& target, const std::string& headers) {
  Conn c;
  if (!c.ok() || !c.send("GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n")) return "";
  return c.readAll();
}

int status(const std::string& answer) { return answer.size() >= 12 ? std::atoi(answer.substr(9, 3).c_str()) : 0; }

std::string header(const std::string& answer, const std::string& name) {
  size_t end = answer.find("\r\n\r\n");
  size_t at = answer.find("\r\n" + name + ": ");
  if (at == std::string::npos || at > end) return "";
  at += name.size() + 4;
  return answer.substr(at, answer.find("\r\n", at) - at);
}

// Starts `serve` in `dir`, its output in serve.log there, with no display (no browser opens).
pid_t spawnServe(const fs::path& dir) {
  e2e::Launch how;
  how.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  how.out = how.err = "serve.log";
  return e2e::StartVelmorandi(dir, {"serve"}, how);
}

class WebServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("webserve_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    own_ = "/fixture/" + std::to_string(getpid()) + "_" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".txt";
    {
      auto d = cmd::DB::Open((dir_ / "velmorandi.db").string());
      ASSERT_TRUE(d) << d.error().message();
      auto c = (*d)->Acquire();
      ASSERT_TRUE(c);
      ASSERT_TRUE((*c)->Exec(cmd::kSchema));
      ASSERT_TRUE((*c)->Run("INSERT INTO files (path, size, mime_type, scan_started_at, scan_finished_at) "
                            "VALUES (?, 10, 'text/plain', 1726844640000, 1726844641250)",
                            {own_}));
      ASSERT_TRUE((*c)->Run("INSERT INTO matches (file_path, type, text) VALUES (?, 'email', 'a@x.com')", {own_}));
    }
    server_ = spawnServe(dir_);
    ASSERT_GT(server_, 0);
    bool exited = false;
    for (int i = 0; i < 300 && !up_ && !exited; ++i) {
      exited = waitpid(server_, nullptr, WNOHANG) == server_;
      std::string a = exited ? "" : ask("/files", "Host: 127.0.0.1:8080\r\n");
      up_ = status(a) == 200 && a.find(own_) != std::string::npos;
      if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (exited) server_ = -1;
    ASSERT_TRUE(up_) << "this test's viewer does not answer on 127.0.0.1:8080; its output:\n"
                     << ReadWholeFile(dir_ / "serve.log");
  }
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  std::string own_;
  pid_t server_ = -1;
  bool up_ = false;
};

TEST_F(WebServeTest, OnlyItsOwnPagesAreAnswered) {
  struct Case {
    const char* what;
    const char* target;
    const char* headers;
    int status;
  };
  static const Case kCases[] = {
      {"own page", "/files", "Host: 127.0.0.1:8080\r\n", 200},
      {"own origin", "/", "Host: localhost:8080\r\nOrigin: http://localhost:8080\r\nSec-Fetch-Site: same-origin\r\n",
       200},
      {"typed address", "/", "Host: 127.0.0.1:8080\r\nSec-Fetch-Site: none\r\n", 200},
      {"foreign origin", "/files/csv", "Host: 127.0.0.1:8080\r\nOrigin: http://evil.example\r\n", 403},
      {"cross-site rescan", "/scan_file?path=/etc/passwd", "Host: 127.0.0.1:8080\r\nSec-Fetch-Site: cross-site\r\n",
       403},
      {"another port", "/file_info?path=/x",
       "Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:3000\r\nSec-Fetch-Site: same-site\r\n", 403},
      {"same-site without Origin", "/", "Host: 127.0.0.1:8080\r\nSec-Fetch-Site: same-site\r\n", 403},
      {"two Host headers", "/files", "Host: 127.0.0.1:8080\r\nHost: 127.0.0.1:8080\r\n", 403},
      {"two different Host headers", "/files", "Host: 127.0.0.1:8080\r\nHost: evil.example\r\n", 403},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string a = ask(c.target, c.headers);
    EXPECT_EQ(status(a), c.status) << a.substr(0, 200);
    if (c.status == 200) {
      EXPECT_EQ(header(a, "Cache-Control"), "no-store");
    }
  }
  std::string csv = ask("/files/csv", "Host: 127.0.0.1:8080\r\n");
  EXPECT_EQ(status(csv), 200);
  EXPECT_EQ(header(csv, "Cache-Control"), "no-store");
  EXPECT_NE(csv.find(own_), std::string::npos) << csv;
  // A static file comes whole.
  std::string js = ask("/static/js/htmx.min.js", "Host: 127.0.0.1:8080\r\n");
  EXPECT_EQ(status(js), 200);
  EXPECT_EQ(header(js, "Content-Length"), "47755");
  EXPECT_EQ(js.size() - js.find("\r\n\r\n") - 4, 47755u);
  EXPECT_EQ(header(js, "Cache-Control"), "");
}

TEST_F(WebServeTest, AnswersWhileSlowAndIdleConnectionsAreOpen) {
  // Both ends of every connection below are open files of this process or the viewer.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  const rlim_t want = kSlow + kIdle + 128;
  if (lim.rlim_cur < want) {
    if (lim.rlim_max < want) GTEST_SKIP() << "the open-file limit is below " << want;
    lim.rlim_cur = want;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  std::vector<Conn> held;
  for (int i = 0; i < kIdle; ++i) {
    held.emplace_back();
    ASSERT_TRUE(held.back().ok());
  }
  for (int i = 0; i < kSlow; ++i) {
    held.emplace_back();
    ASSERT_TRUE(held.back().ok());
    // A request line and part of the headers, the rest never coming.
    ASSERT_TRUE(held.back().send("GET /files HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: sl"));
  }
  for (const char* target : {"/", "/files", "/static/style.css"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(status(ask(target, "Host: 127.0.0.1:8080\r\n")), 200);
  }
}

}  // namespace

// While the viewer runs, its database is exchanged for another database (renameat2
// RENAME_EXCHANGE, as someone who may write the folder could), and a recorded file's folder for a
// link to a folder of the user's: no page load shows a row of the other database, the loads
// that would need a new connection fail instead, and the rescan of the file reads nothing
// through the link ("File is no longer accessible").
TEST_F(WebServeTest, PagesShowOnlyTheCheckedDatabaseAndRescanNoLink) {
  const fs::path share = dir_ / "share";
  fs::create_directories(share / "sub");
  fs::create_directories(dir_ / "private");
  std::ofstream(share / "sub" / "taxes.txt") << "nothing here\n";
  std::ofstream(dir_ / "private" / "taxes.txt") << "card 5555555555554444\n";
  const std::string recorded = fs::canonical(share).string() + "/sub/taxes.txt";
  {
    auto d = cmd::DB::Open((dir_ / "velmorandi.db").string());
    ASSERT_TRUE(d) << d.error().message();
    auto c = (*d)->Acquire();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->Run("INSERT INTO files (path, size, mime_type) VALUES (?, 13, 'text/plain')", {recorded}));
  }
  fs::rename(share / "sub", share / "sub.old");
  fs::create_directory_symlink(dir_ / "private", share / "sub");
  std::string encoded;
  for (char ch : recorded) encoded += ch == '/' ? std::string("%2F") : std::string(1, ch);
  const std::string rescan = ask("/scan_file?path=" + encoded, "Host: 127.0.0.1:8080\r\n");
  EXPECT_EQ(status(rescan), 200) << rescan;
  EXPECT_NE(rescan.find("File is no longer accessible"), std::string::npos) << rescan;
  EXPECT_EQ(rescan.find("5555555555554444"), std::string::npos) << rescan;

  const fs::path other = dir_ / "other.db";
  {
    auto d = cmd::DB::Open(other.string());
    ASSERT_TRUE(d) << d.error().message();
    auto c = (*d)->Acquire();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->Exec(cmd::kSchema));
    ASSERT_TRUE((*c)->Run("INSERT INTO files (path, size, mime_type, scan_started_at, scan_finished_at) "
                          "VALUES ('/planted/finding.txt', 10, 'text/plain', 1726844640000, 1726844641250)"));
    ASSERT_TRUE((*c)->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  const fs::path db = dir_ / "velmorandi.db";
  ASSERT_EQ(::renameat2(AT_FDCWD, db.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
  constexpr int kLoads = 12;
  std::vector<std::string> answers(kLoads);
  {
    std::vector<std::thread> loads;
    for (int i = 0; i < kLoads; ++i) {
      loads.emplace_back([&answers, i] { answers[i] = ask("/files", "Host: 127.0.0.1:8080\r\n"); });
    }
    for (auto& t : loads) t.join();
  }
  // The list may show a path in parts, one per folder: the names tell the rows apart.
  const std::string ownName = own_.substr(own_.rfind('/') + 1);
  for (const std::string& a : answers) {
    EXPECT_EQ(a.find("finding.txt"), std::string::npos) << a;
    if (status(a) == 200) EXPECT_NE(a.find(ownName), std::string::npos) << a;
  }
  ASSERT_EQ(::renameat2(AT_FDCWD, db.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
}
