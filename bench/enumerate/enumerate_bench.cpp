// Enumeration of a generated tree of 100,000 small files into a fresh database, one
// transaction per run, beside `find DIR -type f | wc -l` on the same tree.
// Run: enumerate_bench [--benchmark_min_time=...]; the tree lives under $TMPDIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cmd/enumerate.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kPerFolder = 1000;
// 100 * 1000 = 100,000, the count both benchmarks must find; any other number marks the run as an
// error.
constexpr int kFiles = kFolders * kPerFolder;

// Builds the tree on the first call, and later calls return the same path, so both benchmarks read
// the same files. A file that cannot be opened is passed over here and shows up later as a wrong
// count.
const fs::path& Tree() {
  static const fs::path root = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path r = fs::path(tmp ? tmp : "/tmp") / ("velmorandi_enum_bench_" + std::to_string(::getpid()));
    fs::remove_all(r);
    for (int d = 0; d < kFolders; ++d) {
      fs::path folder = r / ("folder" + std::to_string(d));
      fs::create_directories(folder);
      for (int i = 0; i < kPerFolder; ++i) {
        int fd = ::open((folder / ("file" + std::to_string(i) + ".txt")).c_str(), O_CREAT | O_WRONLY, 0600);
        if (fd >= 0) {
          (void)!::write(fd, "small file\n", 11);
          ::close(fd);
        }
      }
    }
    std::atexit([] { fs::remove_all(Tree()); });
    return r;
  }();
  return root;
}

void BM_Enumerate(benchmark::State& state) {
  const fs::path tree = Tree();
  // The database lies beside the tree, not in it, so that its own files are not enumerated.
  const std::string dbPath = (tree.parent_path() / (tree.filename().string() + ".db")).string();
  for (auto _ : state) {
    state.PauseTiming();
    // SQLite's side files go together with the database, so each iteration starts from an empty
    // one and inserts every row again.
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(dbPath + s);
    auto d = cmd::DB::Open(dbPath);
    if (!d) state.SkipWithError(d.error().message().c_str());
    auto c = (*d)->Acquire();
    if (!c || !(*c)->Exec(cmd::kSchema)) state.SkipWithError("schema");
    { auto release = std::move(*c); }
    std::fflush(stdout);
    state.ResumeTiming();
    // Only work from here on is timed, including the closing of the database when d leaves scope
    // at the end of the iteration.
    auto n = cmd::enumerateFilesInto(**d, tree.string());
    if (!n || *n != kFiles) state.SkipWithError("wrong count");
  }
  for (const char* s : {"", "-wal", "-shm"}) fs::remove(dbPath + s);
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_Enumerate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Find(benchmark::State& state) {
  // wc counts lines, which equals files because the generated names hold no line breaks.
  const std::string cmd = "/usr/bin/find '" + Tree().string() + "' -type f | wc -l";
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    long n = 0;
    if (!p || std::fscanf(p, "%ld", &n) != 1) state.SkipWithError("find failed");
    if (p) ::pclose(p);
    if (n != kFiles) state.SkipWithError("find counted a different number");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
// Real time matters here: find and wc run as child processes, whose work this process's CPU time
// would not show.
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
