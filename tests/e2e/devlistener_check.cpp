// Starts the diagnostic listener with the version text this binary was linked with, then
// reports whether this process listens on 127.0.0.1:6060. Argument: "open" or "closed", the
// expected state. Sockets are looked up in /proc so another process on the port cannot
// make the check pass or fail; when the port is taken by another process, "open" is skipped.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cmd/devlistener.h"

namespace {

// Inodes of sockets listening on port 6060 (0x17AC), IPv4 or IPv6.
std::set<std::string> ListeningInodes() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == ":17AC") inodes.insert(inode);
    }
  }
  return inodes;
}

bool OwnsListener() {
  const std::set<std::string> inodes = ListeningInodes();
  DIR* d = opendir("/proc/self/fd");
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    char target[256] = {0};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string t(target, static_cast<size_t>(n));
    if (t.rfind("socket:[", 0) == 0 && inodes.count(t.substr(8, t.size() - 9))) found = true;
  }
  closedir(d);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const bool wantOpen = argc > 1 && std::strcmp(argv[1], "open") == 0;
  const bool takenBefore = !ListeningInodes().empty();
  const bool started = cmd::startDevListener();
  bool owns = false;
  for (int i = 0; i < 40 && !owns; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    owns = OwnsListener();
  }
  std::printf("version %s: started=%d listening=%d\n", velmorandi::kVersion, started, owns);
  if (!wantOpen) return (!started && !owns) ? 0 : 1;
  if (takenBefore && started && !owns) {
    std::printf("port 6060 is held by another process; skipped\n");
    return 0;
  }
  std::fflush(stdout);
  // The listener thread runs for the life of the process; leave without joining it.
  _exit(started && owns ? 0 : 1);
}
