// What the benchmarks that run `velmorandi serve` share: starting it in a folder with no
// display, learning its secret from what it printed, and requests with its cookie.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "../../tests/read_file.h"

namespace viewer {

// The viewer's cookie, once Start has learnt the secret.
inline std::string cookie;

// Starts `binary serve` in `dir`, its output in dir/serve.log, and waits until it printed its
// address: its process id, or -1 when it printed none within a minute.
inline pid_t Start(const std::string& binary, const std::filesystem::path& dir) {
  pid_t server = fork();
  if (server == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    FILE* log = std::fopen("serve.log", "w");
    if (log) {
      dup2(fileno(log), 1);
      dup2(fileno(log), 2);
    }
    execl(binary.c_str(), binary.c_str(), "serve", static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string printed = "/?token=";
  for (int i = 0; i < 600; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string out = ReadWholeFile(dir / "serve.log");
    const size_t at = out.find(printed);
    if (at != std::string::npos && out.size() >= at + printed.size() + 64) {
      cookie = "velmorandi_token=" + out.substr(at + printed.size(), 64);
      return server;
    }
  }
  return -1;
}

inline int Connect() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{300, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8080);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One request with the viewer's cookie over a new connection; the answer's status, 0 when none
// came. `bytes`, when given, gets the answer's size.
inline int Get(const std::string& target, size_t* bytes = nullptr) {
  int fd = Connect();
  if (fd < 0) return 0;
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nCookie: " + cookie +
                    "\r\nConnection: close\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  if (bytes) *bytes = out.size();
  return out.size() >= 12 ? std::atoi(out.substr(9, 3).c_str()) : 0;
}

}  // namespace viewer
