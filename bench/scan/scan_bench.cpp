// The scan pipeline in process, as `scan` runs a batch: (a) 20,000 small text files with
// planted PII, (b) 200 text PDFs of 5 pages, at several worker counts; and the peak memory of
// 8 workers over 15 MB text files and over image-only PDFs (OCR-bound); and 40,000 tiny ZIP
// members split among 1 to 10 archives, met in random batches as `scan` meets them (the time
// should not grow with the number of archives); and 20,000 files of 20 e-mails each into a
// database with planted statistics against a fresh one (the times should be alike). Results
// go to a database of their own per case. Memory figures are peaks (the scanner's, and what its
// readers and their children hold, sampled every 50 ms): run those cases on their own, e.g.
//   scan_bench --benchmark_filter=BigTexts
// Inputs are generated under $TMPDIR and removed at exit.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "../../tests/pdfiumw/pdf_builder.h"
#include "../../tests/proc_stat.h"
#include "bench_tmp.h"
#include "cmd/db.h"
#include "cmd/detectors_setup.h"
#include "cmd/enumerate.h"
#include "cmd/scan_file.h"
#include "cmd/scan_pipeline.h"
#include "textextract/textextract.h"

namespace {

namespace fs = std::filesystem;

const fs::path& tmpRoot() { return benchtmp::Root("scan_bench"); }

const std::string kPII =
    "Employee record: John Smith, 123 Main Street, Springfield, IL 62701.\n"
    "SSN 078-05-1120, e-mail john.smith@example.com, card 4111 1111 1111 1111.\n";

// A tree enumerated into its own database, with the batch the scan would select.
struct corpus {
  std::unique_ptr<cmd::DB> db;
  std::vector<cmd::File> files;
  size_t pages = 0;  // per pass, for PDFs
};

// The built-in detectors and exact-match.json of the folder the benchmark runs in.
const cmd::Detectors& builtInDetectors() {
  static const auto d = cmd::Detectors::Load(cmd::Detectors::Use::rescan);
  return *d;
}

corpus& prepare(const std::string& name, const std::function<size_t(const fs::path&)>& make) {
  static std::map<std::string, corpus> all;
  auto it = all.find(name);
  if (it != all.end()) return it->second;
  builtInDetectors();
  fs::path dir = tmpRoot() / name;
  fs::create_directories(dir / "tree");
  corpus c;
  c.pages = make(dir / "tree");
  auto d = cmd::DB::Open((dir / "velmorandi.db").string());
  if (!d) std::abort();
  c.db = std::move(*d);
  {
    auto conn = c.db->Acquire();
    if (!conn || !(*conn)->Exec(cmd::kSchema)) std::abort();
  }
  if (!cmd::enumerateFilesInto(*c.db, (dir / "tree").string())) std::abort();
  auto conn = c.db->Acquire();
  auto rows = cmd::QueryFiles(**conn, "select path, extension, parent_path from files");
  if (!rows) std::abort();
  c.files = std::move(*rows);
  return all.emplace(name, std::move(c)).first->second;
}

// The readers of every case, as a command keeps its own for all its files.
textextract::ReaderPool& benchReaders() {
  static textextract::ReaderPool pool;
  return pool;
}

void runScan(benchmark::State& state, corpus& c) {
  cmd::pipelineConfig cfg;
  cfg.workers = static_cast<int>(state.range(0));
  const cmd::scanOptions options{.detectors = builtInDetectors(), .readers = &benchReaders()};
  cfg.work = [&](cmd::File f) { return cmd::scanTimed(std::move(f), options); };  // doWork without its progress line
  double writeSeconds = 0;
  std::unique_ptr<cmd::BackgroundCheckpoints> checkpoints;  // as the scan command writes
  cfg.write = [&](const std::vector<cmd::File>& batch) {
    auto t0 = std::chrono::steady_clock::now();
    if (!cmd::bulkInsertFiles(*c.db, batch)) std::abort();
    writeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (checkpoints) checkpoints->Poke();
  };
  // PDFs and images are read by the children the reader processes fork, one a file: what the
  // readers and their children hold together, sampled while the scan runs.
  std::atomic<bool> done{false};
  long residentPeak = 0, sharePeak = 0;
  std::thread sampler([&] {
    while (!done.load()) {
      long resident = 0, share = 0;
      for (int pid : benchReaders().Pids()) {
        resident += ProcStatusNumber(pid, "VmRSS:");
        share += ProcPssKB(pid);
        for (int child : ProcChildren(pid)) {
          resident += ProcStatusNumber(child, "VmRSS:");
          share += ProcPssKB(child);
        }
      }
      residentPeak = std::max(residentPeak, resident);
      sharePeak = std::max(sharePeak, share);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  for (auto _ : state) {
    if (std::getenv("SCAN_BENCH_WRITER_CHECKPOINTS") == nullptr) {
      checkpoints = std::make_unique<cmd::BackgroundCheckpoints>(*c.db);
    }
    cmd::concurrentScan(c.files, cfg);
    checkpoints.reset();
  }
  done = true;
  sampler.join();
  state.counters["write_s"] = writeSeconds / static_cast<double>(state.iterations());
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(c.files.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  if (c.pages > 0) {
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(c.pages),
                                                   benchmark::Counter::kIsIterationInvariantRate);
  }
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  // The readers' peaks, each a reader's own and the most its children held at once beside it
  // (their resident sets added up, and their proportional shares: a child shares most of its
  // pages with its reader).
  state.counters["readers_peak_MB"] = static_cast<double>(residentPeak) / 1024.0;
  state.counters["readers_pss_MB"] = static_cast<double>(sharePeak) / 1024.0;
}

void SmallTexts(benchmark::State& state) {
  corpus& c = prepare("small", [](const fs::path& tree) {
    for (int d = 0; d < 100; ++d) {
      fs::path folder = tree / fmt::format("f{}", d);
      fs::create_directories(folder);
      for (int i = 0; i < 200; ++i) {
        std::ofstream(folder / ("note" + std::to_string(i) + ".txt")) << "Note " << i << "\n" << kPII;
      }
    }
    return size_t{0};
  });
  runScan(state, c);
}

void TextPdfs(benchmark::State& state) {
  corpus& c = prepare("pdfs", [](const fs::path& tree) {
    std::string lines;
    for (int l = 0; l < 40; ++l) lines += "Line " + std::to_string(l) + " of the quarterly statement.\n";
    for (int i = 0; i < 200; ++i) {
      std::vector<testpdf::PageSpec> pages(5, testpdf::PageSpec{lines + kPII});
      std::ofstream(tree / ("doc" + std::to_string(i) + ".pdf"), std::ios::binary) << testpdf::Build(pages);
    }
    return size_t{1000};
  });
  runScan(state, c);
}

void BigTexts(benchmark::State& state) {
  corpus& c = prepare("big", [](const fs::path& tree) {
    std::string block;
    while (block.size() < 15'000'000) block += kPII;
    for (int i = 0; i < 16; ++i) std::ofstream(tree / ("big" + std::to_string(i) + ".txt")) << block;
    return size_t{0};
  });
  runScan(state, c);
}

void ImagePdfs(benchmark::State& state) {
  corpus& c = prepare("images", [](const fs::path& tree) {
    fs::path png = tree.parent_path() / "page.png";
    std::string text;
    for (int l = 0; l < 30; ++l) text += "Employee " + std::to_string(l) + " SSN 078-05-1120 john@example.com\\n";
    std::string cmd = "/usr/bin/convert -size 2480x3508 xc:white -font DejaVu-Sans -pointsize 40 "
                      "-fill black -annotate +150+200 '" + text + "' -density 300 '" + png.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    for (int i = 0; i < 16; ++i) {
      std::string out = (tree / ("scan" + std::to_string(i) + ".pdf")).string();
      if (std::system(("/usr/bin/img2pdf -o '" + out + "' '" + png.string() + "'").c_str()) != 0) std::abort();
    }
    return size_t{16};
  });
  runScan(state, c);
}

// 40,000 members of one short line each, in range(0) archives, scanned by 8 workers in
// batches of the scan's size, each batch in random order as the batch query gives it.
void ZipArchives(benchmark::State& state) {
  const int archives = static_cast<int>(state.range(0));
  corpus& c = prepare("zips" + std::to_string(archives), [&](const fs::path& tree) {
    static const std::string kLine = "Employee record, SSN 078-05-1120.\n";
    const int perArchive = 40000 / archives;
    for (int a = 0; a < archives; ++a) {
      const std::string path = (tree / ("a" + std::to_string(a) + ".zip")).string();
      int err = 0;
      zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
      if (za == nullptr) std::abort();
      for (int i = 0; i < perArchive; ++i) {
        zip_source_t* src = zip_source_buffer(za, kLine.data(), kLine.size(), 0);
        const std::string name = fmt::format("d{}/note{}.txt", i % 50, i);
        if (src == nullptr || zip_file_add(za, name.c_str(), src, 0) < 0) std::abort();
      }
      if (zip_close(za) != 0) std::abort();
    }
    return size_t{0};
  });
  std::vector<cmd::File> rows = c.files;
  std::shuffle(rows.begin(), rows.end(), std::mt19937(11));
  cmd::pipelineConfig cfg;
  cfg.workers = 8;
  cfg.work = [](cmd::File f) {
    cmd::File r = cmd::scanFile(std::move(f), cmd::scanOptions{.detectors = builtInDetectors()});
    if (r.PotentialTaxIDsOrSSNs != 1) std::abort();
    return r;
  };
  cfg.write = [&](const std::vector<cmd::File>& batch) {
    if (!cmd::bulkInsertFiles(*c.db, batch)) std::abort();
  };
  for (auto _ : state) {
    for (size_t at = 0; at < rows.size(); at += cmd::kBatchRows) {
      const size_t end = std::min(rows.size(), at + cmd::kBatchRows);
      cmd::concurrentScan(std::vector<cmd::File>(rows.begin() + static_cast<std::ptrdiff_t>(at),
                                                 rows.begin() + static_cast<std::ptrdiff_t>(end)),
                          cfg);
    }
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(rows.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// 20,000 small text files of 20 e-mails each, scanned once by range(0) workers into a fresh
// database (range(1) 0) and into one whose planted statistics say each index key selects 10^9
// rows (range(1) 1): a batch write deletes each file's earlier matches by its path, and the
// statistics must not make that read the whole matches table.
void PlantedStatistics(benchmark::State& state) {
  const bool planted = state.range(1) != 0;
  const std::string name = planted ? "emails_planted" : "emails_fresh";
  corpus& c = prepare(name, [](const fs::path& tree) {
    for (int d = 0; d < 100; ++d) {
      fs::path folder = tree / fmt::format("f{}", d);
      fs::create_directories(folder);
      for (int i = 0; i < 200; ++i) {
        std::ofstream out(folder / ("mail" + std::to_string(i) + ".txt"));
        out << "Contacts of team " << d << "-" << i << ":\n";
        for (int k = 0; k < 20; ++k) out << "person" << k << ".team" << d << "x" << i << "@example.com\n";
      }
    }
    return size_t{0};
  });
  static std::map<std::string, bool> ready;
  if (!ready[name]) {
    ready[name] = true;
    const std::string path = (tmpRoot() / name / "velmorandi.db").string();
    c.db.reset();
    if (planted) {
      sqlite3* h = nullptr;
      if (sqlite3_open(path.c_str(), &h) != SQLITE_OK) std::abort();
      const char* sql =
          "BEGIN; ANALYZE; DELETE FROM sqlite_stat1; INSERT INTO sqlite_stat1 VALUES "
          "('files', 'sqlite_autoindex_files_1', '10 1000000000'), "
          "('files', 'idx_mime_type', '10 1000000000'), ('files', 'idx_files_sha256', '10 1000000000'), "
          "('matches', 'idx_matches_file_path', '10 1000000000'), "
          "('matches', 'idx_matches_type', '10 1000000000'); COMMIT;";
      if (sqlite3_exec(h, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
      sqlite3_close(h);
    }
    auto d = cmd::DB::Open(path);
    if (!d) std::abort();
    c.db = std::move(*d);
  }
  runScan(state, c);
  auto conn = c.db->Acquire();
  auto n = (*conn)->QueryInt("select count(*) from matches where type = 'email'");
  state.counters["email_rows"] = n && *n ? static_cast<double>(**n) : -1;
}

BENCHMARK(SmallTexts)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TextPdfs)->Arg(1)->Arg(2)->Arg(5)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BigTexts)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ImagePdfs)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ZipArchives)->Arg(1)->Arg(4)->Arg(5)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlantedStatistics)->Args({8, 0})->Args({8, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  textextract::PrepareProcess(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
