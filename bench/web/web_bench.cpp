// Usage: web_bench [benchmark flags]. Builds its database in a temporary folder first.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "cmd/db.h"
#include "cmd/detectors_setup.h"
#include "cmd/report.h"
#include "cmd/web_access.h"
#include "cmd/web_handlers.h"

namespace {

namespace fs = std::filesystem;

// Match row i belongs to file i / 10, so more than ten matches per file here would name files that
// have no row.
constexpr int kFiles = 100000;
constexpr int kMatches = 1000000;

// Files with skewed counts over a few content types; matches spread over every file and the
// common types, with texts that repeat so the per-type lists stay realistic.
void generate() {
  auto c = cmd::db().Acquire();
  if (!c) std::abort();
  auto run = [&](const std::string& sql) {
    auto r = (*c)->Exec(sql);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      std::abort();
    }
  };
  run("BEGIN");
  // The condition tests the previous row, so i = 99998 still yields 99999 and 100,000 rows result.
  // File 5 becomes /home/user/docs/folder005/file000005.txt, the path the file_info case asks for.
  run(R"sql(WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
      std::to_string(kFiles - 1) + R"sql()
    INSERT INTO files (path, size, extension, mime_type, sha256, potential_tax_ids_or_ssns,
                       unique_emails, unique_addresses, exact_matches, scan_started_at,
                       scan_finished_at, text_extracted)
    SELECT printf('/home/user/docs/folder%03d/file%06d.txt', i % 1000, i), 1000 + i * 37 % 100000,
           '.txt', CASE i % 4 WHEN 0 THEN 'application/pdf' WHEN 1 THEN 'text/plain'
                   WHEN 2 THEN 'image/png' ELSE NULL END,
           printf('%064x', i), abs(random()) % 20, abs(random()) % 50, abs(random()) % 10,
           abs(random()) % 5, 1700000000000 + i * 100, 1700000000000 + i * 100 + 50, 1
    FROM n)sql");
  // Ten consecutive rows share a file, two of each type: row 57 is a first_name in file 5. The
  // path must be built from i / 10 exactly as the files' paths are from i, or the rows would not
  // join.
  run(R"sql(WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
      std::to_string(kMatches - 1) + R"sql()
    INSERT INTO matches (file_path, type, text)
    SELECT printf('/home/user/docs/folder%03d/file%06d.txt', (i / 10) % 1000, i / 10),
           CASE i % 5 WHEN 0 THEN 'email' WHEN 1 THEN 'ssn' WHEN 2 THEN 'first_name'
                      WHEN 3 THEN 'csz' ELSE 'address' END,
           printf('text%05d@example.com', abs(random()) % 50000)
    FROM n)sql");
  run("COMMIT");
  // Runs once both tables are full, so the query planner has statistics on the data being
  // measured.
  run("ANALYZE");
}

// Members initialise in declaration order and need the ones above them: rescans reads *detectors,
// router takes rescans and secret. The constructor body then sets up the database before
// generate() asks cmd::db() for a connection.
struct Setup {
  fs::path dir;
  const std::string secret = cmd::NewWebSecret();
  // The viewer's rescans, which the pages measured here do not run.
  std::unique_ptr<const cmd::Detectors> detectors = cmd::Detectors::Load(cmd::Detectors::Use::rescan);
  const cmd::scanOptions rescans{.detectors = *detectors};
  cmd::WebRouter router = cmd::router(rescans, secret);
  Setup() {
    dir = fs::temp_directory_path() / ("web_bench_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    cmd::ensureDB((dir / "velmorandi.db").string());
    auto t0 = std::chrono::steady_clock::now();
    generate();
    std::fprintf(stderr, "generated %d files and %d matches in %.1f s\n", kFiles, kMatches,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built at the first call and kept until exit, so the cases share one database however often the
// library reruns them.
Setup& setup() {
  static Setup s;
  return s;
}

// Hands a GET to the router without a socket, so the path and parameters are split here:
// "/files?offset=50000" gives path "/files" and offset 50000. A failing page aborts the run, so an
// error is not timed as a page.
size_t answer(const std::string& target) {
  httplib::Request req;
  req.method = "GET";
  req.target = target;
  size_t q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) httplib::detail::parse_query_text(target.substr(q + 1), req.params);
  req.headers.emplace("Host", "127.0.0.1:8080");
  req.headers.emplace("Cookie", std::string(cmd::kWebCookie) + "=" + setup().secret);
  httplib::Response res;
  setup().router.Handle(req, res);
  // A httplib response starts with status -1, which stays when a handler sets none.
  if (res.status != -1 && res.status != 200) {
    std::fprintf(stderr, "%s: status %d: %s\n", target.c_str(), res.status, res.body.c_str());
    std::abort();
  }
  if (!res.content_provider_) return res.body.size();
  size_t bytes = 0;
  bool done = false;
  httplib::DataSink sink;
  sink.write = [&](const char*, size_t n) {
    bytes += n;
    return true;
  };
  sink.done = [&] { done = true; };
  sink.is_writable = [] { return true; };
  // Each call gets the bytes counted so far as its offset; the loop ends when the provider calls
  // done or returns false.
  while (!done && res.content_provider_(bytes, 0, sink)) {
  }
  return bytes;
}

void BM_Page(benchmark::State& state, const char* target) {
  // Called before the timed loop so that generating the database is not measured.
  setup();
  size_t bytes = 0;
  for (auto _ : state) bytes = answer(target);
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The text report with its top files per match type, without printing it.
void BM_TextReport(benchmark::State& state) {
  setup();
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = cmd::buildReport(cmd::db());
    auto top = cmd::topFilesPerPIIType(cmd::db());
    if (!r || !top) std::abort();
    r->TopFilesPerPIIType = std::move(*top);
    bytes = cmd::FormatTextReport(*r).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_TextReport)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Page, index, "/")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Page, files, "/files")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Page, files_page_100, "/files?offset=50000")->Unit(benchmark::kMillisecond);
// The paths with folder01 are folders 010 to 019; only 012 and 016 of them hold PDFs (i % 4 is 0),
// 200 files in all.
BENCHMARK_CAPTURE(BM_Page, files_filtered, "/files?mime_type=application/pdf&path=/home/user/docs/folder01")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Page, files_email, "/files?type=email")->Unit(benchmark::kMillisecond);
// Ten of the 50,000 possible texts begin so, text00010 to text00019: about 40 of the 200,000 email
// rows.
BENCHMARK_CAPTURE(BM_Page, files_email_text, "/files?type=email&text=text0001")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Page, file_info, "/file_info?path=/home/user/docs/folder005/file000005.txt")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Page, csv, "/files/csv")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
