// Scanning the members of one ZIP archive of many tiny members, as `scanfile` does (the
// listing, then every member in listing order) and as `scan` meets them (rows in random
// order). The time per member should not grow with the member count. Archives are generated
// under $TMPDIR and removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_tmp.h"
#include "cmd/detectors_setup.h"
#include "cmd/scan_file.h"
#include "fileutil/path.h"
#include "ziputil/zip_enumerate.h"

namespace {

namespace fs = std::filesystem;

const fs::path& tmpRoot() { return benchtmp::Root("zip_bench"); }

// An archive of `n` members of one short line each, made once per count.
const std::string& archive(int n) {
  static std::map<int, std::string> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  std::string path = (tmpRoot() / ("members" + std::to_string(n) + ".zip")).string();
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) std::abort();
  static const std::string kLine = "Employee record, SSN 078-05-1120.\n";
  for (int i = 0; i < n; ++i) {
    zip_source_t* src = zip_source_buffer(za, kLine.data(), kLine.size(), 0);
    std::string name = "d" + std::to_string(i % 50) + "/note" + std::to_string(i) + ".txt";
    if (src == nullptr || zip_file_add(za, name.c_str(), src, 0) < 0) std::abort();
  }
  if (zip_close(za) != 0) std::abort();
  return made.emplace(n, path).first->second;
}

// The built-in detectors and exact-match.json of the folder the benchmark runs in.
const cmd::Detectors& builtInDetectors() {
  static const auto d = cmd::Detectors::Load(cmd::Detectors::Use::rescan);
  return *d;
}

void scanMembers(benchmark::State& state, bool shuffled) {
  const cmd::scanOptions options{.detectors = builtInDetectors()};
  const std::string& path = archive(static_cast<int>(state.range(0)));
  size_t members = 0;
  for (auto _ : state) {
    auto listed = ziputil::FileEnumerate(path);
    if (!listed) std::abort();
    std::vector<std::string> names;
    for (const auto& entry : *listed) names.push_back(entry.first);
    if (shuffled) std::shuffle(names.begin(), names.end(), std::mt19937(7));
    for (const std::string& name : names) {
      cmd::File f;
      f.Path = path + "::" + name;
      f.ParentPath = path;
      f.Extension = fileutil::LowerExt(name);
      cmd::File r = cmd::scanFile(std::move(f), options);
      if (!r.Results.empty() || r.PotentialTaxIDsOrSSNs != 1) std::abort();
    }
    members = names.size();
  }
  state.counters["members/s"] = benchmark::Counter(static_cast<double>(members),
                                                   benchmark::Counter::kIsIterationInvariantRate);
  state.counters["us/member"] = benchmark::Counter(
      static_cast<double>(members) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

void ListingOrder(benchmark::State& state) { scanMembers(state, false); }
void RandomOrder(benchmark::State& state) { scanMembers(state, true); }

BENCHMARK(ListingOrder)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RandomOrder)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
