#include "cmd/web_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../loopback_socket.h"
#include "cmd/web_router.h"
#include "web_test_util.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;

// A socket whose reads give up after 30 s, so a test that fails ends instead of hanging.
class Client {
 public:
  explicit Client(int port) : fd_(ConnectLoopback(port)), connected_(fd_ >= 0) {}
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client(Client&& o) noexcept : fd_(o.fd_), connected_(o.connected_), in_(std::move(o.in_)) { o.fd_ = -1; }

  bool connected() const { return connected_; }
  bool send(const std::string& s) {
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // One whole answer (status line, headers, Content-Length bytes), or "" when the connection
  // ended or timed out first.
  std::string answer() {
    size_t head;
    while ((head = in_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return "";
    }
    head += 4;
    size_t length = 0;
    size_t at = in_.find("Content-Length: ");
    if (at != std::string::npos && at < head) length = std::stoul(in_.substr(at + 16));
    while (in_.size() < head + length) {
      if (!fill()) return "";
    }
    std::string out = in_.substr(0, head + length);
    in_.erase(0, head + length);
    return out;
  }
  // Whether the server closes the connection (within the read timeout) with nothing more sent.
  bool closedByServer() {
    char c;
    ssize_t n = recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  // Whether the server has closed the connection already; does not wait.
  bool closedNow() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    ssize_t n = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  bool fill() {
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string in_;
};

std::string request(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

std::string body(const std::string& answer) {
  size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

// Polls `done` for up to 30 s; for counts the server reaches on its own thread.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Answers with the request's path.
void echoPath(const httplib::Request& req, httplib::Response& res) {
  if (req.path != "/provided") {
    res.set_content(req.path, "text/plain");
    return;
  }
  res.set_content_provider(8, "text/plain", [](size_t offset, size_t length, httplib::DataSink& sink) {
    return sink.write(std::string_view("provided").substr(offset, length).data(), length);
  });
}

// A listener on a free port whose handler answers with the request's path (by default).
class Served {
 public:
  explicit Served(WebListenerLimits limits, WebListener::Handler handler = echoPath)
      : listener_(std::move(handler), limits) {
    bound_ = listener_.Bind("127.0.0.1", 0);
    if (bound_) thread_ = std::thread([this] { listener_.Run(); });
  }
  ~Served() {
    listener_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }
  int port() const { return listener_.Port(); }
  size_t connections() const { return listener_.Connections(); }

 private:
  WebListener listener_;
  bool bound_ = false;
  std::thread thread_;
};

TEST(WebListenerTest, AnswersWhileSlowAndIdleConnectionsAreHeld) {
  WebListenerLimits limits;
  limits.workers = 2;
  limits.idle = limits.head = 600s;
  Served s(limits);
  ASSERT_TRUE(s.bound());
  std::vector<Client> held;
  for (int i = 0; i < 40; ++i) held.emplace_back(s.port());  // idle: nothing sent
  for (int i = 0; i < 40; ++i) {
    held.emplace_back(s.port());  // a request line and half a header, then nothing
    ASSERT_TRUE(held.back().send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
  }
  for (const Client& c : held) ASSERT_TRUE(c.connected());
  ASSERT_TRUE(eventually([&] { return s.connections() == 80; })) << s.connections();

  for (const char* path : {"/one", "/two", "/three"}) {
    Client c(s.port());
    ASSERT_TRUE(c.send(request(path)));
    std::string a = c.answer();
    EXPECT_EQ(a.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(a), path);
  }
  EXPECT_GE(s.connections(), 80u);
}

// Whatever a client sends or does not send, its connection ends at a deadline; sending a
// byte now and then does not put that off.
TEST(WebListenerTest, StalledConnectionsAreClosed) {
  WebListenerLimits limits;
  limits.idle = limits.head = 300ms;
  Served s(limits);
  ASSERT_TRUE(s.bound());

  Client idle(s.port());
  Client partial(s.port());
  ASSERT_TRUE(partial.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  Client answered(s.port());
  ASSERT_TRUE(answered.send(request("/a")));
  EXPECT_EQ(body(answered.answer()), "/a");
  EXPECT_TRUE(idle.closedByServer());
  EXPECT_TRUE(partial.closedByServer());
  EXPECT_TRUE(answered.closedByServer());

  // A header sent a byte at a time, each byte well within the deadline.
  Client trickle(s.port());
  std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'a');
  bool closed = false;
  for (size_t i = 0; i < head.size() && !closed; ++i) {
    closed = trickle.closedNow() || !trickle.send(head.substr(i, 1));
    if (!closed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(closed || trickle.closedByServer());
}

// At the limit, a new connection takes the place of the one that has waited longest.
TEST(WebListenerTest, HoldsABoundedNumberOfConnections) {
  WebListenerLimits limits;
  limits.maxConnections = 8;
  limits.idle = limits.head = 600s;
  Served s(limits);
  ASSERT_TRUE(s.bound());
  std::vector<Client> held;
  for (int i = 0; i < 8; ++i) {
    held.emplace_back(s.port());
    ASSERT_TRUE(eventually([&] { return s.connections() == held.size(); })) << s.connections() << " of " << held.size();
  }
  Client c(s.port());
  ASSERT_TRUE(c.send(request("/new")));
  EXPECT_EQ(body(c.answer()), "/new");
  EXPECT_TRUE(held.front().closedByServer());
  EXPECT_LE(s.connections(), 8u);
  EXPECT_FALSE(held.back().closedNow());
}

TEST(WebListenerTest, KeepsConnectionsAliveAndAnswersPipelinedRequests) {
  WebListenerLimits limits;
  limits.maxRequestsPerConnection = 5;
  Served s(limits);
  ASSERT_TRUE(s.bound());
  Client c(s.port());
  ASSERT_TRUE(c.send(request("/a") + request("/b")));
  EXPECT_EQ(body(c.answer()), "/a");
  EXPECT_EQ(body(c.answer()), "/b");
  ASSERT_TRUE(c.send(request("/c")));
  EXPECT_EQ(body(c.answer()), "/c");
  // An answer written as it is made.
  ASSERT_TRUE(c.send(request("/provided")));
  EXPECT_EQ(body(c.answer()), "provided");
  // The last request a connection may carry is answered with "Connection: close", then it ends.
  ASSERT_TRUE(c.send(request("/d")));
  std::string last = c.answer();
  EXPECT_EQ(body(last), "/d");
  EXPECT_NE(last.find("Connection: close\r\n"), std::string::npos) << last;
  EXPECT_TRUE(c.closedByServer());
}

TEST(WebListenerTest, RefusesOversizedHeaders) {
  WebListenerLimits limits;
  limits.maxHeadBytes = 1024;
  Served s(limits);
  ASSERT_TRUE(s.bound());
  Client c(s.port());
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(2000, 'a')));
  std::string a = c.answer();
  EXPECT_EQ(a.substr(0, 12), "HTTP/1.1 431") << a;
  EXPECT_TRUE(c.closedByServer());
}

// The viewer's rules in front of one route, "/a", as served.
class RoutedServed : public Served {
 public:
  explicit RoutedServed(WebListenerLimits limits = {})
      : Served(limits, [](const httplib::Request& req, httplib::Response& res) { router().Handle(req, res); }) {}

 private:
  static const WebRouter& router() {
    static const WebRouter r({{"/a", false, [](const httplib::Request&, httplib::Response& res) {
                                 res.set_content("a", "text/plain");
                               }}},
                             kTestSecret);
    return r;
  }
};

// The Host and the cookie of a request the viewer answers.
const std::string kViewerHead = "Host: 127.0.0.1:8080\r\nCookie: " + std::string(kWebCookie) + "=" + kTestSecret + "\r\n";

std::string viewerGet(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\n" + kViewerHead + "\r\n";
}

std::string status(const std::string& answer) { return answer.substr(0, 12); }

// A refused request ends its connection after its answer, so nothing sent after its headers
// (a body, or requests smuggled in one) is read as a request; a body is never read.
TEST(WebListenerTest, RefusedRequestsEndTheirConnection) {
  const std::string smuggled = viewerGet("/a") + viewerGet("/a") + viewerGet("/a");
  const std::string withBody = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled;
  struct Case {
    const char* name;
    std::string sent;
    const char* status;
  };
  const Case kCases[] = {
      {"POST from another site carrying requests",
       "POST /a HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8081\r\nContent-Type: text/plain\r\n" +
           withBody,
       "HTTP/1.1 403"},
      {"POST from another site name", "POST /a HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nSec-Fetch-Site: cross-site\r\n" + withBody,
       "HTTP/1.1 403"},
      {"POST of the viewer's own page", "POST /a HTTP/1.1\r\n" + kViewerHead + withBody, "HTTP/1.1 405"},
      {"GET with a body", "GET /a HTTP/1.1\r\n" + kViewerHead + withBody, "HTTP/1.1 400"},
      {"GET with a second, non-zero length",
       "GET /a HTTP/1.1\r\n" + kViewerHead + "Content-Length: 0\r\n" + withBody, "HTTP/1.1 400"},
      {"GET with a chunked body",
       "GET /a HTTP/1.1\r\n" + kViewerHead + "Transfer-Encoding: chunked\r\n\r\n" +
           fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", smuggled.size(), smuggled),
       "HTTP/1.1 400"},
      {"foreign Host", "GET /a HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n" + smuggled, "HTTP/1.1 403"},
      {"no route", viewerGet("/nowhere") + smuggled, "HTTP/1.1 404"},
      {"target too long", viewerGet("/a?" + std::string(9000, 'q')) + smuggled, "HTTP/1.1 414"},
      {"bad request line", "GET\r\n\r\n" + smuggled, "HTTP/1.1 400"},
      {"lines ending in a bare LF", "GET /a HTTP/1.1\nHost: 127.0.0.1:8080\n\n", "HTTP/1.1 400"},
      {"one bare LF among the headers", "GET /a HTTP/1.1\r\nHost: 127.0.0.1:8080\nX: y\r\n\r\n", "HTTP/1.1 400"},
  };
  WebListenerLimits limits;
  // A bare LF must be answered at once, not when the head's deadline passes.
  limits.head = limits.idle = std::chrono::hours(1);
  RoutedServed s(limits);
  ASSERT_TRUE(s.bound());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Client client(s.port());
    ASSERT_TRUE(client.send(c.sent));
    std::string a = client.answer();
    EXPECT_EQ(status(a), c.status) << a;
    EXPECT_NE(a.find("Connection: close\r\n"), std::string::npos) << a;
    EXPECT_EQ(a.find("Keep-Alive"), std::string::npos) << a;
    EXPECT_TRUE(client.closedByServer());
  }
}

TEST(WebListenerTest, ServedRequestsKeepTheirConnection) {
  WebListenerLimits limits;
  limits.head = limits.idle = std::chrono::hours(1);
  RoutedServed s(limits);
  ASSERT_TRUE(s.bound());
  Client c(s.port());
  // An empty body declared is no body; a request after a good one with a bare LF is refused.
  ASSERT_TRUE(c.send("GET /a HTTP/1.1\r\n" + kViewerHead + "Content-Length: 0\r\n\r\n" + viewerGet("/a") +
                     "GET /a HTTP/1.1\nHost: 127.0.0.1:8080\n\n"));
  std::string first = c.answer();
  EXPECT_EQ(status(first), "HTTP/1.1 200") << first;
  EXPECT_EQ(first.find("Connection: close"), std::string::npos) << first;
  EXPECT_EQ(status(c.answer()), "HTTP/1.1 200");
  std::string refused = c.answer();
  EXPECT_EQ(status(refused), "HTTP/1.1 400") << refused;
  EXPECT_TRUE(c.closedByServer());
}

}  // namespace
}  // namespace cmd
