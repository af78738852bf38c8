// Usage: web_rescan_bench VELMORANDI_BINARY [RESCANS]. Runs `serve` on 127.0.0.1:8080 (run it
// under `flock /tmp/port8080.lock`) over a database that records one 15 MB text file of 714,285
// e-mail addresses, rescans that file RESCANS times (6 when not given), one after the other,
// and prints the viewer's resident memory before the first and after each: what a rescan
// takes, the viewer should give back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../../tests/proc_stat.h"
#include "cmd/db.h"
#include "viewer_client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kAddresses = 714285;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "web_rescan_bench: %s\n", what.c_str());
  std::exit(1);
}

// The file (21 bytes a line, 15,000,000 in all, below the largest size scanned) and its row.
void generate(const fs::path& dir, const fs::path& file) {
  {
    std::ofstream out(file, std::ios::binary);
    char line[32];
    for (int i = 0; i < kAddresses; ++i) {
      std::snprintf(line, sizeof line, "u%07d@example.com\n", i);
      out << line;
    }
  }
  auto d = cmd::DB::Open((dir / "velmorandi.db").string());
  if (!d) die(d.error().message());
  auto c = (*d)->Acquire();
  if (!c) die("no connection");
  if (auto r = (*c)->Exec(cmd::kSchema); !r) die(r.error().message());
  auto r = (*c)->Run("INSERT INTO files (path, size, extension, mime_type, scan_started_at, scan_finished_at) "
                     "VALUES (?, ?, '.txt', 'text/plain', 1700000000000, 1700000003000)",
                     {file.string(), static_cast<int64_t>(fs::file_size(file))});
  if (!r) die(r.error().message());
}

double mb(long kb) { return kb / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) die("usage: web_rescan_bench VELMORANDI_BINARY [RESCANS]");
  const int rescans = argc == 3 ? std::atoi(argv[2]) : 6;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path dir = fs::temp_directory_path() / ("web_rescan_bench_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "addresses.txt";
  generate(dir, file);
  std::printf("file: %s, %ju bytes, %d addresses\n", file.c_str(), static_cast<uintmax_t>(fs::file_size(file)),
              kAddresses);

  const pid_t server = viewer::Start(fs::absolute(argv[1]).string(), dir);
  if (server < 0) die("the viewer printed no address");
  if (viewer::Get("/") != 200) {
    kill(server, SIGTERM);
    die("the viewer does not answer on 127.0.0.1:8080");
  }
  std::printf("resident before the first rescan: %.1f MB\n", mb(ProcStatusNumber(server, "VmRSS:")));
  for (int i = 1; i <= rescans; ++i) {
    const auto t0 = Clock::now();
    size_t bytes = 0;
    const int status = viewer::Get("/scan_file?id=1", &bytes);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (status != 200) std::fprintf(stderr, "rescan %d: status %d\n", i, status);
    std::printf("after rescan %d (%.1f s, a page of %zu bytes): resident %.1f MB, peak %.1f MB\n", i, s, bytes,
                mb(ProcStatusNumber(server, "VmRSS:")), mb(ProcStatusNumber(server, "VmHWM:")));
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
