// The web viewer's connections: one thread waits on every open connection at once and hands a
// connection to a worker only when its request line and headers are all in, so a client that
// sends slowly or not at all holds no worker. Each connection has a deadline for its request
// line and headers and one for idling between requests, and the number of connections held
// is bounded (the longest-waiting idle one makes room for a new one). cpp-httplib parses the
// request and writes the answer; its own accept loop is not used, because its timeouts are
// per read and each waiting connection there holds one of its few threads.
// Thread safety: Run on one thread; Stop, Port and Connections from any.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace cmd {

struct WebListenerLimits {
  // A connection that has begun no request is closed after this long.
  std::chrono::milliseconds idle{5000};
  // The request line and headers must be complete this long after their first byte.
  std::chrono::milliseconds head{5000};
  // Longest wait for the client to take more of an answer (or a request body).
  std::chrono::milliseconds io{5000};
  // Connections held at once, waiting or being answered.
  size_t maxConnections = 512;
  // Threads that answer requests.
  size_t workers = 8;
  // Request line and headers larger than this are answered 431 and the connection closed; so is
  // every refused request (status 400 or more) and every request that declares a body, which
  // is never read. A line ending in a bare LF is answered 400 at once.
  size_t maxHeadBytes = 64 * 1024;
  // After this many requests a connection is closed (the last answer says so).
  size_t maxRequestsPerConnection = 100;
};

// Whether the request says a body follows its headers (a Transfer-Encoding, or a Content-Length
// other than 0). The handlers are given no body: it is never read.
bool requestDeclaresBody(const httplib::Request& req);

class WebListener {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  WebListener(Handler handler, WebListenerLimits limits = {});
  ~WebListener();
  WebListener(const WebListener&) = delete;
  WebListener& operator=(const WebListener&) = delete;

  // Listens on host (an IPv4 address) and port, 0 for any free port. False with errno set
  // when that fails.
  bool Bind(const char* host, int port);
  // The port listened on, after Bind.
  int Port() const { return port_; }
  // Serves until Stop; false when waiting for connections failed.
  bool Run();
  void Stop();
  // Connections held now.
  size_t Connections() const { return held_.load(); }

 private:
  struct Conn;
  class Server;

  void acceptSome();
  void readFrom(Conn& c);
  void dispatch(Conn& c);
  void closeConn(int fd);
  // Sends a fixed answer and ends the connection.
  void refuse(Conn& c, std::string_view answer);
  // Ends a connection after its last answer: no more requests are read from it. `watched`:
  // its descriptor is in the epoll set already.
  void endConn(Conn& c, bool watched);
  // The connection that has waited longest for a request, or null when all are answered.
  Conn* oldestWaiting();
  void takeBack();
  void expire();
  void work();
  void setDeadline(Conn& c);
  void pauseAccepting(bool pause);

  using Clock = std::chrono::steady_clock;

  const WebListenerLimits limits_;
  std::unique_ptr<Server> server_;
  int listenFd_ = -1;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  bool paused_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> held_{0};
  Clock::time_point nextDeadline_ = Clock::time_point::max();

  // Owned by the Run thread, except a busy Conn, which only its worker touches until it is
  // handed back.
  std::unordered_map<int, std::unique_ptr<Conn>> conns_;

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Conn*> queue_;                       // whole requests waiting for a worker
  std::vector<std::pair<Conn*, bool>> returned_;  // answered; true to keep the connection
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace cmd
