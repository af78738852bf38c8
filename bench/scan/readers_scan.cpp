// A scan of a tree as `scan` runs it, with a given number of readers and workers instead of
// the ones the processors decide, so that a machine of few processors can measure a scan as
// one of many would run it:
//   readers_scan TREE READERS [WORKERS]
// The results go to a fresh velmorandi_bench.db in the current folder. Prints the wall time,
// the CPU time of the whole process tree (the readers ended and waited for), the peak of the
// memory the scanner, its readers and their children hold together (the sum of their resident sets, sampled
// every 50 ms, and of their proportional shares), the most readers alive at once, the rows written and the rows with an SSN.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/proc_stat.h"
#include "cmd/db.h"
#include "cmd/detectors_setup.h"
#include "cmd/enumerate.h"
#include "cmd/scan_pipeline.h"
#include "textextract/textextract.h"

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  textextract::PrepareProcess(argc, argv);
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: readers_scan TREE READERS [WORKERS]\n");
    return 2;
  }
  const std::string tree = argv[1];
  const int readers = std::atoi(argv[2]);
  const int workers = argc == 4 ? std::atoi(argv[3]) : readers;
  if (readers <= 0 || workers <= 0) return 2;
  const std::string path = "velmorandi_bench.db";
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path + end);
  const auto detectors = cmd::Detectors::Load(cmd::Detectors::Use::scan);
  auto d = cmd::DB::Open(path);
  if (!d) return 1;
  cmd::DB& db = **d;
  {
    auto conn = db.Acquire();
    if (!conn || !(*conn)->Exec(cmd::kSchema)) return 1;
  }
  if (!cmd::enumerateFilesInto(db, tree)) return 1;

  const auto started = std::chrono::steady_clock::now();
  long peak = 0, peakPss = 0;
  size_t mostAlive = 0;
  std::atomic<size_t> setAside{0};
  {
    textextract::ReaderOptions options;
    options.readers = readers;
    textextract::ReaderPool pool(options);
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) {
        long sum = ProcStatusNumber(::getpid(), "VmRSS:"), pss = ProcPssKB(::getpid());
        const std::vector<int> pids = pool.Pids();
        // Each reader and the children it forked, which hold what the files they read take.
        for (int pid : pids) {
          sum += ProcStatusNumber(pid, "VmRSS:");
          pss += ProcPssKB(pid);
          for (int child : ProcChildren(pid)) {
            sum += ProcStatusNumber(child, "VmRSS:");
            pss += ProcPssKB(child);
          }
        }
        mostAlive = std::max(mostAlive, pids.size());
        peak = std::max(peak, sum);
        peakPss = std::max(peakPss, pss);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    cmd::pipelineConfig cfg;
    cfg.workers = workers;
    const cmd::scanOptions scanWith{.detectors = *detectors, .readers = &pool};
    cfg.work = [&](cmd::File f) { return cmd::scanTimed(std::move(f), scanWith); };  // doWork without its line
    cfg.setAside = [&](const cmd::File&) { ++setAside; };
    std::unique_ptr<cmd::BackgroundCheckpoints> checkpoints = std::make_unique<cmd::BackgroundCheckpoints>(db);
    cfg.write = [&](const std::vector<cmd::File>& batch) {
      if (!cmd::bulkInsertFiles(db, batch)) std::abort();
      checkpoints->Poke();
    };
    (void)cmd::scanBatches(db, [&](const std::vector<cmd::File>& batch) { cmd::concurrentScan(batch, cfg); });
    checkpoints.reset();
    done = true;
    sampler.join();
  }  // the readers ended and waited for: their CPU time is counted below
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  auto conn = db.Acquire();
  if (!conn) return 1;
  auto rows = (*conn)->QueryInt("select count(*) from files where scan_finished_at is not null");
  auto ssn = (*conn)->QueryInt("select count(distinct file_path) from matches where type = 'ssn'");
  auto problems = (*conn)->QueryInt("select count(*) from files where coalesce(results, '') <> ''");
  std::printf("readers %d, workers %d: %.1f s, CPU %.1f s (scanner %.1f s, readers %.1f s), peak %.0f MB (%.0f MB of "
              "proportional shares), at most %zu readers at once, %lld rows scanned, %lld with an SSN, %lld with a problem, %zu set aside\n",
              readers, workers, wall,
              seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime),
              seconds(self.ru_utime) + seconds(self.ru_stime), seconds(children.ru_utime) + seconds(children.ru_stime),
              static_cast<double>(peak) / 1024.0, static_cast<double>(peakPss) / 1024.0, mostAlive, rows && *rows ? static_cast<long long>(**rows) : -1LL,
              ssn && *ssn ? static_cast<long long>(**ssn) : -1LL,
              problems && *problems ? static_cast<long long>(**problems) : -1LL, setAside.load());
  return 0;
}
