// Opens a generated 10,000-page document (balanced page tree, one Flate content stream per
// page, one shared font) and walks every page (GetPage and GetMediaBox), as generated and in
// the object-stream and linearized forms qpdf makes from it, beside `mutool pages` and
// `qpdf --show-npages` on the same files; and decodes every page's joined content.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/model/reader.h"
#include "synthetic_pdf.h"

namespace {

using namespace doriziveze;
namespace fs = std::filesystem;

// Makes one file per page count and remembers its path; an empty path marks a count not yet seen
// in this process. References into a std::map stay valid as entries are added, so the returned
// reference can be kept.
const fs::path& tablePdf(int pages) {
  static std::map<int, fs::path> files;
  auto& f = files[pages];
  if (f.empty()) {
    f = fs::temp_directory_path() / ("velmorandi_bench_model_" + std::to_string(pages) + ".pdf");
    // Fanout 10 gives a deep tree: 10,000 pages hang under 1,000 nodes, those under 100, those
    // under 10, and the root takes the 10.
    std::ofstream(f, std::ios::binary) << bench::SyntheticPdf(pages, 10);
  }
  return f;
}

// Unlike the table file, which each process writes afresh when it first needs it, a rewritten file
// that already exists is used as it is. After a change to the generator, delete these files from
// the temporary directory to have them made again.
fs::path rewritten(int pages, const std::string& option, const std::string& tag) {
  fs::path f = fs::temp_directory_path() / ("velmorandi_bench_model_" + std::to_string(pages) + "_" + tag + ".pdf");
  if (!fs::exists(f)) {
    std::string cmd = "/usr/bin/qpdf " + option + " '" + tablePdf(pages).string() + "' '" + f.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "qpdf rewrite failed\n");
  }
  return f;
}

void ownPages(benchmark::State& state, const fs::path& file, bool decode) {
  std::size_t pages = 0, bytes = 0;
  for (auto _ : state) {
    auto src = common::FileReadSeeker::Open(file.string());
    auto r = model::NewPdfReader(std::move(src).value());
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    int n = *(*r)->GetNumPages();
    for (int i = 1; i <= n; ++i) {
      auto page = *(*r)->GetPage(i);
      auto box = page->GetMediaBox();
      benchmark::DoNotOptimize(box);
      // Without decode the loop measures opening the file and walking the page tree; with it,
      // content that fails to decode adds no bytes.
      if (decode) {
        auto content = page->GetAllContentStreams();
        if (content) bytes += content->size();
      }
      ++pages;
    }
  }
  // The sum runs over all iterations, so it is divided back to one pass: 3 iterations of 10,000
  // pages give 30,000 / 3 = 10,000.
  state.counters["pages"] = static_cast<double>(pages) / static_cast<double>(state.iterations());
  if (decode) state.counters["content_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

// The command runs as a child through the shell, so its work shows in the wall time but not in the
// benchmark's CPU time, which covers this process.
void tool(benchmark::State& state, const std::string& cmdline) {
  // The order of the redirections matters: stdout goes to /dev/null first, then stderr follows it
  // there.
  std::string cmd = cmdline + " > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) == -1) state.SkipWithError("tool did not run");
  }
}

const fs::path& table() { return tablePdf(10000); }
const fs::path& objstm() {
  static const fs::path f = rewritten(10000, "--object-streams=generate", "objstm");
  return f;
}
const fs::path& linearized() {
  static const fs::path f = rewritten(10000, "--linearize", "lin");
  return f;
}

// The path is an argument, so the file is generated or rewritten before the timed loop in ownPages
// or tool begins.
void BM_OwnPages_Table(benchmark::State& s) { ownPages(s, table(), false); }
void BM_MutoolPages_Table(benchmark::State& s) { tool(s, "/usr/bin/mutool pages '" + table().string() + "'"); }
void BM_QpdfNpages_Table(benchmark::State& s) { tool(s, "/usr/bin/qpdf --show-npages '" + table().string() + "'"); }
void BM_OwnPages_ObjectStreams(benchmark::State& s) { ownPages(s, objstm(), false); }
void BM_MutoolPages_ObjectStreams(benchmark::State& s) { tool(s, "/usr/bin/mutool pages '" + objstm().string() + "'"); }
void BM_QpdfNpages_ObjectStreams(benchmark::State& s) {
  tool(s, "/usr/bin/qpdf --show-npages '" + objstm().string() + "'");
}
void BM_OwnPages_Linearized(benchmark::State& s) { ownPages(s, linearized(), false); }
void BM_MutoolPages_Linearized(benchmark::State& s) { tool(s, "/usr/bin/mutool pages '" + linearized().string() + "'"); }
void BM_QpdfNpages_Linearized(benchmark::State& s) {
  tool(s, "/usr/bin/qpdf --show-npages '" + linearized().string() + "'");
}
void BM_OwnPagesAndContent_Table(benchmark::State& s) { ownPages(s, table(), true); }

BENCHMARK(BM_OwnPages_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutoolPages_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfNpages_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnPages_ObjectStreams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutoolPages_ObjectStreams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfNpages_ObjectStreams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnPages_Linearized)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutoolPages_Linearized)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfNpages_Linearized)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnPagesAndContent_Table)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
