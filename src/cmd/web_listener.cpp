#include "cmd/web_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace cmd {

struct WebListener::Conn {
  int fd = -1;
  std::string buf;                  // received and not yet taken by a request
  Clock::time_point since;          // when the wait for the current request began
  Clock::time_point headStart;      // when its first byte came
  Clock::time_point deadline;
  bool busy = false;                // with a worker
  bool draining = false;            // answered for the last time; what still comes is dropped
  size_t drained = 0;
  size_t requests = 0;
};

// Gives cpp-httplib's request parsing and answering to our own streams.
class WebListener::Server : public httplib::Server {
 public:
  // cpp-httplib stops writing a streamed answer once its server socket is gone; ours is
  // the listener's, which it only compares and never touches.
  void SetSocket(int fd) { svr_sock_ = fd; }
  bool Process(httplib::Stream& strm, bool closeConnection, bool& connectionClosed) {
    return process_request(strm, closeConnection, connectionClosed, nullptr);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// What the bytes gathered for a request hold so far.
enum class Head { kPartial, kComplete, kBareLF };

// Whether buf holds the whole request line and headers (up to the blank line), or a line that
// ends in a bare LF before that. A bare LF is refused rather than read leniently: the parser
// behind skips such lines, so a head ending in them would never end, and a lenient reading
// differing from a proxy's is how requests are smuggled. Searches from `from` on, which must
// be at most the bytes already searched.
Head headState(std::string_view buf, size_t from) {
  for (size_t at = buf.find('\n', from); at != std::string_view::npos; at = buf.find('\n', at + 1)) {
    if (at == 0 || buf[at - 1] != '\r') return Head::kBareLF;
    if (at >= 3 && buf.substr(at - 3, 4) == "\r\n\r\n") return Head::kComplete;
  }
  return Head::kPartial;
}

// Set while a worker answers a request the connection must not outlive: a refused one, or one
// whose body was never read. The parser runs on the worker's thread, so this is per thread.
thread_local bool closeAfterAnswer = false;

constexpr std::string_view kBareLFAnswer =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// After its last answer a connection's sending side is shut and what the client still sends
// is read and dropped, for this long and this much at most, before it is closed: closing with
// bytes unread would reset the connection, and the client could lose the answer unread.
constexpr std::chrono::milliseconds kDrainTime{2000};
constexpr size_t kDrainBytes = 1 << 20;

// Marks the request being answered as the connection's last. The parser answers with
// "Connection: close" when its request says so; it hands the handlers its own request object,
// which is not const, as const.
void endWithAnswer(const httplib::Request& req) {
  closeAfterAnswer = true;
  auto& headers = const_cast<httplib::Request&>(req).headers;
  headers.erase("Connection");
  headers.emplace("Connection", "close");
}

int msUntil(Clock::time_point t) {
  auto now = Clock::now();
  if (t <= now) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
  return static_cast<int>(std::min<int64_t>(ms, 1000));
}

// Waits until fd is ready for `events` or `until` has passed.
bool waitFor(int fd, short events, Clock::time_point until) {
  while (true) {
    pollfd p{fd, events, 0};
    int left = msUntil(until);
    int n = poll(&p, 1, left);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (n == 0 && Clock::now() >= until) return false;
  }
}

// A connection as cpp-httplib reads and writes it: first the bytes the listener gathered,
// then the socket, each wait bounded.
class ConnStream final : public httplib::Stream {
 public:
  ConnStream(int fd, std::string& buf, std::chrono::milliseconds io) : fd_(fd), buf_(buf), io_(io) {}
  ~ConnStream() override { buf_.erase(0, pos_); }

  bool is_readable() const override {
    return pos_ < buf_.size() || waitFor(fd_, POLLIN, Clock::now() + io_);
  }
  bool is_writable() const override {
    if (!waitFor(fd_, POLLOUT, Clock::now() + io_)) return false;
    // A client that has gone away is no longer worth writing to.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    char c;
    return recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
  }
  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < buf_.size()) {
      size_t n = std::min(size, buf_.size() - pos_);
      std::memcpy(ptr, buf_.data() + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    const auto until = Clock::now() + io_;
    while (true) {
      ssize_t n = recv(fd_, ptr, size, MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(fd_, POLLIN, until)) return -1;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    const auto until = Clock::now() + io_;
    while (true) {
      ssize_t n = send(fd_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(fd_, POLLOUT, until)) return -1;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    char text[INET_ADDRSTRLEN] = "";
    if (get(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET ||
        !inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) {
      return;
    }
    ip = text;
    port = ntohs(a.sin_port);
  }

  int fd_;
  std::string& buf_;
  size_t pos_ = 0;
  std::chrono::milliseconds io_;
};

}  // namespace

bool requestDeclaresBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  for (size_t i = 0, n = req.get_header_value_count("Content-Length"); i < n; ++i) {
    if (req.get_header_value("Content-Length", i) != "0") return true;
  }
  return false;
}

WebListener::WebListener(Handler handler, WebListenerLimits limits)
    : limits_(limits), server_(std::make_unique<Server>()) {
  // Made here, so Stop may run on any thread at any time.
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  server_->set_pre_routing_handler([handler = std::move(handler)](const httplib::Request& req,
                                                                  httplib::Response& res) {
    handler(req, res);
    // The body, if any, is never read: what follows the headers must not pass for a request.
    if (requestDeclaresBody(req)) endWithAnswer(req);
    return httplib::Server::HandlerResponse::Handled;
  });
  // Called for every answer of status 400 or more before its headers are written, also for the
  // parser's own (a bad request line, a too long target).
  server_->set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request& req, httplib::Response&) {
        endWithAnswer(req);
        return httplib::Server::HandlerResponse::Unhandled;
      }));
}

WebListener::~WebListener() {
  for (auto& [fd, c] : conns_) close(fd);
  for (int fd : {listenFd_, epollFd_, wakeFd_}) {
    if (fd >= 0) close(fd);
  }
}

bool WebListener::Bind(const char* host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &a.sin_addr) != 1) {
    errno = EINVAL;
    return false;
  }
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  // Not SO_REUSEPORT: a second process must not be able to take a share of the connections.
  int yes = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, SOMAXCONN) != 0) {
    int e = errno;
    close(listenFd_);
    listenFd_ = -1;
    errno = e;
    return false;
  }
  socklen_t len = sizeof a;
  if (getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) port_ = ntohs(a.sin_port);
  server_->SetSocket(listenFd_);
  return true;
}

void WebListener::Stop() {
  stop_ = true;
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  }
}

void WebListener::pauseAccepting(bool pause) {
  if (pause == paused_) return;
  epoll_event ev{};
  ev.events = pause ? 0u : static_cast<uint32_t>(EPOLLIN);
  ev.data.fd = listenFd_;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &ev);
  paused_ = pause;
}

void WebListener::setDeadline(Conn& c) {
  if (c.draining) {
    c.deadline = c.since + std::min(limits_.io, kDrainTime);
  } else {
    c.deadline = c.buf.empty() ? c.since + limits_.idle : c.headStart + limits_.head;
  }
  nextDeadline_ = std::min(nextDeadline_, c.deadline);
}

void WebListener::closeConn(int fd) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  // Closing takes the descriptor out of the epoll set too (when it was there).
  close(fd);
  conns_.erase(it);
  held_ = conns_.size();
  pauseAccepting(false);
}

WebListener::Conn* WebListener::oldestWaiting() {
  Conn* oldest = nullptr;
  for (auto& [fd, c] : conns_) {
    if (!c->busy && (!oldest || c->since < oldest->since)) oldest = c.get();
  }
  return oldest;
}

void WebListener::acceptSome() {
  // A bounded batch, so connections already taken are read before a flood of new ones can
  // push them out.
  for (int i = 0; i < 64; ++i) {
    const bool full = conns_.size() >= limits_.maxConnections;
    if (full && !oldestWaiting()) {
      // Every connection is being answered; the new ones wait in the backlog.
      pauseAccepting(true);
      return;
    }
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        if (Conn* old = oldestWaiting()) {
          closeConn(old->fd);
        } else {
          pauseAccepting(true);
        }
      }
      return;
    }
    if (full) closeConn(oldestWaiting()->fd);
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->since = Clock::now();
    Conn& ref = *c;
    conns_.emplace(fd, std::move(c));
    held_ = conns_.size();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      closeConn(fd);
      continue;
    }
    setDeadline(ref);
    // A client usually sends its request with the connection; no need to wait a round.
    readFrom(ref);
  }
}

void WebListener::readFrom(Conn& c) {
  char chunk[16384];
  ssize_t n = recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    closeConn(c.fd);
    return;
  }
  if (c.draining) {
    c.drained += static_cast<size_t>(n);
    if (c.drained > kDrainBytes) closeConn(c.fd);
    return;
  }
  const size_t searched = c.buf.size();
  if (c.buf.empty()) c.headStart = Clock::now();
  c.buf.append(chunk, static_cast<size_t>(n));
  switch (headState(c.buf, searched)) {
    case Head::kComplete:
      dispatch(c);
      return;
    case Head::kBareLF:
      refuse(c, kBareLFAnswer);
      return;
    case Head::kPartial:
      break;
  }
  if (c.buf.size() >= limits_.maxHeadBytes) {
    refuse(c, "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  setDeadline(c);
}

void WebListener::refuse(Conn& c, std::string_view answer) {
  [[maybe_unused]] ssize_t w = send(c.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  endConn(c, true);
}

void WebListener::endConn(Conn& c, bool watched) {
  c.draining = true;
  c.busy = false;
  std::string().swap(c.buf);
  c.since = Clock::now();
  shutdown(c.fd, SHUT_WR);
  if (!watched) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = c.fd;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, c.fd, &ev) != 0) {
      closeConn(c.fd);
      return;
    }
  }
  setDeadline(c);
}

void WebListener::dispatch(Conn& c) {
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
  c.busy = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(&c);
  }
  ready_.notify_one();
}

void WebListener::takeBack() {
  uint64_t count;
  [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
  std::vector<std::pair<Conn*, bool>> back;
  {
    std::lock_guard<std::mutex> lock(mu_);
    back.swap(returned_);
  }
  for (auto [c, keep] : back) {
    if (!keep) {
      endConn(*c, false);
      continue;
    }
    c->since = c->headStart = Clock::now();
    const Head head = headState(c->buf, 0);
    if (head == Head::kBareLF) {
      refuse(*c, kBareLFAnswer);
      continue;
    }
    if (head == Head::kComplete) {
      // The next request came with the last one: straight back to a worker.
      {
        std::lock_guard<std::mutex> lock(mu_);
        queue_.push_back(c);
      }
      ready_.notify_one();
      continue;
    }
    c->busy = false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = c->fd;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, c->fd, &ev) != 0) {
      closeConn(c->fd);
      continue;
    }
    setDeadline(*c);
  }
}

void WebListener::expire() {
  auto now = Clock::now();
  if (now < nextDeadline_) return;
  nextDeadline_ = Clock::time_point::max();
  std::vector<int> late;
  for (auto& [fd, c] : conns_) {
    if (c->busy) continue;
    if (c->deadline <= now) {
      late.push_back(fd);
    } else {
      nextDeadline_ = std::min(nextDeadline_, c->deadline);
    }
  }
  for (int fd : late) closeConn(fd);
}

void WebListener::work() {
  while (true) {
    Conn* c = nullptr;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      c = queue_.front();
      queue_.pop_front();
    }
    bool last = ++c->requests >= limits_.maxRequestsPerConnection;
    bool closed = false;
    bool ok;
    closeAfterAnswer = false;
    {
      ConnStream strm(c->fd, c->buf, limits_.io);
      ok = server_->Process(strm, last, closed);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      returned_.emplace_back(c, ok && !closed && !last && !closeAfterAnswer);
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  }
}

bool WebListener::Run() {
  if (epollFd_ < 0 || wakeFd_ < 0 || listenFd_ < 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listenFd_;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev) != 0) return false;
  ev.data.fd = wakeFd_;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) return false;
  if (stop_) return true;
  for (size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { work(); });

  bool ok = true;
  epoll_event events[64];
  while (!stop_) {
    int timeout = nextDeadline_ == Clock::time_point::max() ? 1000 : msUntil(nextDeadline_);
    // A paused accept is retried now and then: the limit of open files may have eased.
    if (paused_) timeout = std::min(timeout, 100);
    int n = epoll_wait(epollFd_, events, 64, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listenFd_) {
        acceptSome();
      } else if (fd == wakeFd_) {
        takeBack();
      } else if (auto it = conns_.find(fd); it != conns_.end() && !it->second->busy) {
        readFrom(*it->second);
      }
    }
    if (paused_ && n == 0) acceptSome();
    expire();
  }

  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  return ok;
}

}  // namespace cmd
