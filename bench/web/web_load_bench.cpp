// Usage: web_load_bench VELMORANDI_BINARY. Runs `serve` on 127.0.0.1:8080 (run it under
// `flock /tmp/port8080.lock`) over a database with one file of 714,285 address matches, then
// prints: the time a request takes alone; the same while 500 idle connections and 64 that send
// their headers a byte at a time are kept open (closed ones are opened again); and the
// viewer's memory over its base while 8 clients click that file at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/proc_stat.h"
#include "cmd/db.h"
#include "viewer_client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMatches = 714285;
// Pasted unescaped into SQL literals and into a query string, so it must hold no quote, space or
// ampersand.
constexpr const char* kBig = "/bench/big/addresses.txt";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "web_load_bench: %s\n", what.c_str());
  std::exit(1);
}

// The connection and the database are locals, released on return and so before main starts the
// viewer on the same file.
void generate(const fs::path& dbPath) {
  auto d = cmd::DB::Open(dbPath.string());
  if (!d) die(d.error().message());
  auto c = (*d)->Acquire();
  if (!c) die("no connection");
  auto run = [&](const std::string& sql) {
    if (auto r = (*c)->Exec(sql); !r) die(r.error().message());
  };
  run(cmd::kSchema);
  run("BEGIN");
  // The 714285 in this row is a literal: it has to be changed along with kMatches.
  run(std::string("INSERT INTO files (path, size, extension, mime_type, sha256, unique_addresses, "
                  "scan_started_at, scan_finished_at, text_extracted) VALUES ('") +
      kBig + "', 15000000, '.txt', 'text/plain', 'ab', 714285, 1700000000000, 1700000003000, 1)");
  // The street number repeats every 9,000 rows, but the apartment is i itself, so every text is
  // distinct and the file's unique_addresses holds true.
  run(std::string("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ") +
      std::to_string(kMatches - 1) + ") INSERT INTO matches (file_path, type, text) SELECT '" + kBig +
      "', 'address', printf('%d Main Street Apt %d', 100 + i % 9000, i) FROM n");
  run("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
      "INSERT INTO files (path, size, mime_type, scan_started_at, scan_finished_at) "
      "SELECT printf('/bench/small/f%04d.txt', i), 100, 'text/plain', 1700000000000, 1700000000100 FROM n");
  run("COMMIT");
}

int connectViewer() { return viewer::Connect(); }
int get(const std::string& target, size_t* bytes = nullptr) { return viewer::Get(target, bytes); }

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times of `n` requests for a page of the small files, sorted.
std::vector<double> timeRequests(int n) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    int st = get("/files?path=/bench/small/");
    // The clock stops before the status check and the pause, so neither counts. A request that
    // failed is reported but its time stays in the list.
    t.push_back(ms(Clock::now() - t0));
    if (st != 200) std::fprintf(stderr, "request %d: status %d\n", i, st);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::sort(t.begin(), t.end());
  return t;
}

// True only while the connection is open with nothing to read. A result of 0 means the viewer
// closed it, and a waiting byte means it has answered, so both count as over. MSG_PEEK and
// MSG_DONTWAIT keep the test from consuming data or blocking.
bool alive(int fd) {
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) die("usage: web_load_bench VELMORANDI_BINARY");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // The load thread alone holds 564 sockets. The viewer inherits this limit too, since it is
  // forked later.
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &lim);

  fs::path dir = fs::temp_directory_path() / ("web_load_bench_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto t0 = Clock::now();
  generate(dir / "velmorandi.db");
  std::printf("database: one file with %d address matches, 1000 small files (%.1f s)\n", kMatches,
              ms(Clock::now() - t0) / 1000);

  // The child changes to `dir` before it executes the binary, so a relative path would no longer
  // resolve.
  const std::string binary = fs::absolute(argv[1]).string();
  pid_t server = viewer::Start(binary, dir);
  if (server < 0) die("the viewer printed no address");
  bool up = false;
  // The address may be printed before the port answers, so a small static page is polled until it
  // returns 200.
  for (int i = 0; i < 600 && !up; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    up = get("/static/favicon.svg") == 200;
  }
  if (!up) {
    // die() exits without stopping the child, so the viewer is ended first.
    kill(server, SIGTERM);
    die("the viewer does not answer on 127.0.0.1:8080");
  }

  auto alone = timeRequests(20);
  std::printf("a page alone: median %.1f ms, max %.1f ms\n", alone[alone.size() / 2], alone.back());

  // 500 idle connections and 64 sending their headers a byte every 100 ms; each one the
  // viewer closes is opened again.
  std::atomic<bool> stop{false};
  std::atomic<long> reopened{0};
  std::thread load([&] {
    // There is no closing blank line, so the request never completes; at a byte per round its
    // 20,000-character header outlasts the whole run.
    const std::string head = "GET /files HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: " + std::string(20000, 's');
    std::vector<int> idle(500, -1);
    std::vector<std::pair<int, size_t>> slow(64, {-1, 0});
    while (!stop) {
      for (int& fd : idle) {
        // An fd of -1 marks a slot not open, either at the start or after a refused connection. It
        // is tried again each round and not counted as reopened.
        if (fd >= 0 && alive(fd)) continue;
        if (fd >= 0) {
          close(fd);
          ++reopened;
        }
        fd = connectViewer();
      }
      for (auto& [fd, sent] : slow) {
        if (fd >= 0 && alive(fd) && send(fd, head.data() + sent % head.size(), 1, MSG_NOSIGNAL) == 1) {
          ++sent;
          continue;
        }
        if (fd >= 0) {
          close(fd);
          ++reopened;
        }
        fd = connectViewer();
        // A new connection has to begin at the first byte of the headers again.
        sent = 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int fd : idle) close(fd);
    for (auto& [fd, sent] : slow) close(fd);
  });
  // Gives the load thread time to open its connections before timing starts.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto loaded = timeRequests(60);  // about 12 s, past the viewer's deadlines
  std::printf("a page with 500 idle and 64 slow connections: median %.1f ms, max %.1f ms "
              "(the viewer closed %ld of them meanwhile)\n",
              loaded[loaded.size() / 2], loaded.back(), reopened.load());
  stop = true;
  load.join();
  std::this_thread::sleep_for(std::chrono::seconds(6));  // the viewer drops what is left

  // 8 clicks at once on the file with 714,285 matches.
  auto c0 = Clock::now();
  get(std::string("/file_info?path=") + kBig);
  std::printf("one click on the file of %d matches: %.0f ms\n", kMatches, ms(Clock::now() - c0));
  // Read after one click, so the base includes whatever memory the viewer keeps from serving that
  // page once.
  long base = ProcStatusNumber(server, "VmRSS:");
  {
    // Writing 5 to clear_refs resets the process's VmHWM to its present resident size; otherwise
    // the peak read below could be that of the single click. The block closes the stream, which
    // flushes the write before the clicks start.
    std::ofstream clear("/proc/" + std::to_string(server) + "/clear_refs");
    clear << "5";
  }
  std::vector<std::thread> clicks;
  // Sized up front so that each thread writes only its own element, with no lock and no
  // reallocation.
  std::vector<double> took(8);
  std::vector<size_t> bytes(8);
  for (int i = 0; i < 8; ++i) {
    clicks.emplace_back([&, i] {
      auto s = Clock::now();
      if (get(std::string("/file_info?path=") + kBig, &bytes[i]) != 200) std::fprintf(stderr, "click failed\n");
      took[i] = ms(Clock::now() - s);
    });
  }
  for (std::thread& t : clicks) t.join();
  // Has to be read while the viewer still runs, as its /proc entry goes with it.
  long peak = ProcStatusNumber(server, "VmHWM:");
  std::sort(took.begin(), took.end());
  std::printf("8 clicks at once on it: %zu bytes each, slowest %.0f ms; viewer base %ld kB, "
              "peak %ld kB, %.1f MB over base\n",
              bytes[0], took.back(), base, peak, (peak - base) / 1000.0);

  kill(server, SIGTERM);
  // Waits for the viewer to end before its folder is removed.
  waitpid(server, nullptr, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
