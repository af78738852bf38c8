// `velmorandi serve` over real connections: only the holder of its secret gets in, also as
// another user of this machine; it binds before it opens the browser, and not at all while
// another program holds its address; requests from other sites are refused, pages are not
// stored, and a request is answered while many slow and idle connections are held open.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../loopback_socket.h"
#include "../read_file.h"
#include "cmd/db.h"
#include "program.h"
#include "web_serve_util.h"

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

// The viewer's cookie, once its secret is known.
std::string gCookie;

// One request with Connection: close and the given header lines, and the viewer's cookie
// unless they carry a Cookie of their own; the whole answer.
std::string ask(const std::string& target, const std::string& headers) {
  Conn c;
  std::string cookie;
  if (!gCookie.empty() && headers.find("Cookie:") == std::string::npos) cookie = "Cookie: " + gCookie + "\r\n";
  if (!c.ok() || !c.send("GET " + target + " HTTP/1.1\r\n" + headers + cookie + "Connection: close\r\n\r\n")) {
    return "";
  }
  return c.readAll();
}

// The words that run a command as the unprivileged user "nobody", or none where this test
// cannot take another user.
std::optional<std::string> asNobody() {
  if (::geteuid() != 0) return std::nullopt;
  const std::string words = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
  if (std::system((words + "true").c_str()) != 0) return std::nullopt;
  return words;
}

// The output of a shell command line.
std::string shellOutput(const std::string& line) {
  std::string out;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

int status(const std::string& answer) { return answer.size() >= 12 ? std::atoi(answer.substr(9, 3).c_str()) : 0; }

std::string header(const std::string& answer, const std::string& name) {
  size_t end = answer.find("\r\n\r\n");
  size_t at = answer.find("\r\n" + name + ": ");
  if (at == std::string::npos || at > end) return "";
  at += name.size() + 4;
  return answer.substr(at, answer.find("\r\n", at) - at);
}

// Starts `serve` in `dir` with the recording opener, its output in serve.out there and its log
// in serve.err.
pid_t spawnServe(const fs::path& dir) {
  e2e::Launch how = e2e::WithRecordingOpener(dir);
  how.out = "serve.out";
  how.err = "serve.err";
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
    gCookie.clear();
    server_ = spawnServe(dir_);
    ASSERT_GT(server_, 0);
    bool exited = false;
    for (int i = 0; i < 300 && !up_ && !exited; ++i) {
      exited = waitpid(server_, nullptr, WNOHANG) == server_;
      if (secret_.empty()) secret_ = e2e::PrintedSecret(dir_ / "serve.out");
      if (!secret_.empty()) gCookie = "velmorandi_token=" + secret_;
      std::string a = exited || secret_.empty() ? "" : ask("/files", "Host: 127.0.0.1:8080\r\n");
      up_ = status(a) == 200 && a.find(ownName()) != std::string::npos;
      if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (exited) server_ = -1;
    ASSERT_TRUE(up_) << "this test's viewer does not answer on 127.0.0.1:8080; its output:\n"
                     << ReadWholeFile(dir_ / "serve.out") << ReadWholeFile(dir_ / "serve.err");
  }
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    gCookie.clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  // The file's name as a list shows it whole (the path is shown in parts, one per folder).
  std::string ownName() const { return own_.substr(own_.rfind('/') + 1); }
  std::string own_;
  std::string secret_;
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

// The path of a file URL the viewer wrote (percent-encoded bytes decoded).
std::string filePath(const std::string& url) {
  std::string out;
  if (!url.starts_with("file://")) return out;
  for (size_t i = 7; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      out += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

// The browser is opened, once the viewer listens, on a page only this user can read, which
// leads to the address with the secret; no command line holds the secret. Without the secret's
// cookie no request gets a finding, as this user or as another one; with the secret a request
// is given the cookie and sent on to its page without it, and the opened page goes. The secret
// is in neither the log nor the database.
TEST_F(WebServeTest, OnlyTheHolderOfTheSecretGetsIn) {
  ASSERT_EQ(secret_.size(), 64u);
  std::string opened;
  for (int i = 0; i < 100 && opened.empty(); ++i) {
    opened = ReadWholeFile(dir_ / "opened.txt");
    if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string url = opened.substr(0, opened.find('\n'));
  EXPECT_EQ(opened.substr(opened.find('\n') + 1), "listening\n") << "the browser was opened before the viewer listened";
  EXPECT_EQ(url.find(secret_), std::string::npos) << url;
  const fs::path page = filePath(url);
  ASSERT_FALSE(page.empty()) << opened;
  struct stat st{}, folder{};
  ASSERT_EQ(::stat(page.c_str(), &st), 0) << page;
  ASSERT_EQ(::stat(page.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 077, 0u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_NE(ReadWholeFile(page).find("url=http://127.0.0.1:8080/?token=" + secret_ + "\""), std::string::npos)
      << ReadWholeFile(page);

  // What a second user of this machine, or any client without the cookie, asked for.
  const std::string asked[] = {"/files?type=email", "/files/csv", "/file_info?path=" + own_,
                               "/scan_file?path=/etc/passwd", "/", "/static/js/htmx.min.js",
                               "/files?token=" + std::string(64, '0')};
  for (const std::string& target : asked) {
    SCOPED_TRACE(target);
    std::string a = ask(target, "Host: 127.0.0.1:8080\r\nCookie: velmorandi_token=" + std::string(64, '0') + "\r\n");
    EXPECT_EQ(status(a), 403) << a.substr(0, 300);
    EXPECT_EQ(a.find(ownName()), std::string::npos);
    EXPECT_EQ(a.find("a@x.com"), std::string::npos);
    a = ask(target, "Host: 127.0.0.1:8080\r\nCookie: \r\n");
    EXPECT_EQ(status(a), 403) << a.substr(0, 300);
  }
  if (auto as = asNobody()) {
    EXPECT_NE(std::system((*as + "/bin/cat '" + page.string() + "' >/dev/null 2>&1").c_str()), 0)
        << "another user reads the opened page";
    for (const std::string& target : asked) {
      SCOPED_TRACE("as nobody: " + target);
      const std::string out = shellOutput(*as + "/usr/bin/curl -s --max-time 30 -w '\\n%{http_code}' 'http://127.0.0.1:8080" +
                                          target + "'");
      EXPECT_EQ(out.substr(out.rfind('\n') + 1), "403") << out;
      EXPECT_EQ(out.find(ownName()), std::string::npos);
      EXPECT_EQ(out.find("a@x.com"), std::string::npos);
    }
    // Another user cannot see the secret on a command line either.
    const std::string ps = shellOutput(*as + "/bin/cat /proc/[0-9]*/cmdline 2>/dev/null");
    EXPECT_EQ(ps.find(secret_), std::string::npos);
  }

  std::string entry = ask("/files?type=email&token=" + secret_, "Host: 127.0.0.1:8080\r\nCookie: \r\n");
  EXPECT_EQ(status(entry), 303) << entry;
  EXPECT_EQ(header(entry, "Location"), "/files?type=email");
  EXPECT_EQ(header(entry, "Set-Cookie"), "velmorandi_token=" + secret_ + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_FALSE(fs::exists(page)) << "the opened page is left once the secret was used";
  std::string in = ask("/files?type=email", "Host: 127.0.0.1:8080\r\n");
  EXPECT_EQ(status(in), 200);
  EXPECT_NE(in.find(ownName()), std::string::npos);

  EXPECT_EQ(ReadWholeFile(dir_ / "serve.err").find(secret_), std::string::npos) << "the log holds the secret";
  for (const char* name : {"velmorandi.db", "velmorandi.db-wal"}) {
    EXPECT_EQ(ReadWholeFile(dir_ / name).find(secret_), std::string::npos) << name;
  }
  const std::string out = ReadWholeFile(dir_ / "serve.out");
  EXPECT_EQ(out, "Starting HTTP server on 127.0.0.1:8080\nCtrl + C to stop server\nOpen the viewer at "
                 "http://127.0.0.1:8080/?token=" + secret_ + "\n");
}

// A page opened and never used goes with the viewer when a signal ends it.
TEST_F(WebServeTest, TheOpenedPageGoesWithTheViewer) {
  std::string opened;
  for (int i = 0; i < 100 && opened.empty(); ++i) {
    opened = ReadWholeFile(dir_ / "opened.txt");
    if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const fs::path page = filePath(opened.substr(0, opened.find('\n')));
  ASSERT_TRUE(fs::exists(page)) << opened;
  kill(server_, SIGTERM);
  int st = 0;
  waitpid(server_, &st, 0);
  server_ = -1;
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
  EXPECT_FALSE(fs::exists(page));
  EXPECT_FALSE(fs::exists(page.parent_path())) << "the folder made for it is left";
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

// While another program holds the viewer's address, `serve` says so and exits with status 1
// before it prints its address or opens anything.
TEST(WebServePortTest, APortHeldByAnotherProgramOpensNothing) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("webport_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(held, 0);
  // Connections of the tests before may linger on the port; a listener is what must be there.
  int yes = 1;
  ::setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8080);
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port 8080 is taken: " << std::strerror(errno);
  ASSERT_EQ(::listen(held, 8), 0);
  e2e::Launch how = e2e::WithRecordingOpener(dir);
  how.out = "serve.out";
  how.err = "serve.err";
  e2e::RunResult r = e2e::Finish(dir, e2e::StartVelmorandi(dir, {"serve"}, how), how);
  ::close(held);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("listen tcp 127.0.0.1:8080: address already in use by another program"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir / "opened.txt")) << ReadWholeFile(dir / "opened.txt");
  std::error_code ec;
  fs::remove_all(dir, ec);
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
