// Opens a generated 1,000-page PDF, looks up every object and decodes every stream, beside
// `qpdf --check` on the same file, for a table and an object-stream variant.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "doriziveze/common/byte_source.h"
#include "synthetic_pdf.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/stream_encoder.h"

namespace {

using namespace doriziveze;
namespace fs = std::filesystem;

const fs::path& tablePdf() {
  static const fs::path p = [] {
    fs::path f = fs::temp_directory_path() / "velmorandi_bench_1000_pages.pdf";
    std::ofstream(f, std::ios::binary) << bench::SyntheticPdf(1000);
    return f;
  }();
  return p;
}

const fs::path& objstmPdf() {
  static const fs::path p = [] {
    fs::path f = fs::temp_directory_path() / "velmorandi_bench_1000_pages_objstm.pdf";
    std::string cmd = "/usr/bin/qpdf --object-streams=generate '" + tablePdf().string() + "' '" + f.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "qpdf rewrite failed\n");
    return f;
  }();
  return p;
}

void ownEngine(benchmark::State& state, const fs::path& file) {
  std::size_t decoded = 0, objects = 0;
  for (auto _ : state) {
    auto src = common::FileReadSeeker::Open(file.string());
    auto p = core::NewParser(std::move(src).value());
    if (!p) {
      state.SkipWithError(p.error().message().c_str());
      return;
    }
    (void)(*p)->IsEncrypted();
    for (auto n : (*p)->GetObjectNums()) {
      auto o = (*p)->LookupByNumber(n);
      if (!o) continue;
      ++objects;
      if (auto s = core::As<core::PdfObjectStream>(*o)) {
        auto d = core::DecodeStream(*s);
        if (d) decoded += d->size();
      }
    }
  }
  state.counters["objects"] = static_cast<double>(objects) / static_cast<double>(state.iterations());
  state.counters["decoded_bytes"] = static_cast<double>(decoded) / static_cast<double>(state.iterations());
}

void qpdfCheck(benchmark::State& state, const fs::path& file) {
  std::string cmd = "/usr/bin/qpdf --check '" + file.string() + "' > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) == -1) state.SkipWithError("qpdf did not run");
  }
}

void BM_OwnEngine_Table(benchmark::State& s) { ownEngine(s, tablePdf()); }
void BM_QpdfCheck_Table(benchmark::State& s) { qpdfCheck(s, tablePdf()); }
void BM_OwnEngine_ObjectStreams(benchmark::State& s) { ownEngine(s, objstmPdf()); }
void BM_QpdfCheck_ObjectStreams(benchmark::State& s) { qpdfCheck(s, objstmPdf()); }

BENCHMARK(BM_OwnEngine_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfCheck_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnEngine_ObjectStreams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfCheck_ObjectStreams)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
