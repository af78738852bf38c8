// Opens a generated 1,000-page PDF, looks up every object and decodes every stream, beside
// `qpdf --check` on the same file, for a table and an object-stream variant. Also the release
// of object graphs: flat small containers (the common case) and a long chain of nested ones.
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
#include "doriziveze/core/pdf_object.h"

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

// Releases 10,000 dictionaries of five numbers and a name, and as many arrays of four numbers
// (what a page tree and its boxes are made of): containers that hold no container. Only the
// release is timed.
void BM_ReleaseFlatContainers(benchmark::State& state) {
  constexpr int kCount = 10000;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<core::PdfObjectPtr> held;
    held.reserve(2 * kCount);
    for (int i = 0; i < kCount; ++i) {
      auto d = core::MakeDict();
      d->Set("Type", core::MakeName("Page"));
      for (const char* k : {"A", "B", "C", "D", "E"}) d->Set(k, core::MakeInteger(i));
      held.push_back(d);
      held.push_back(core::MakeArray({core::MakeInteger(0), core::MakeInteger(0), core::MakeFloat(612),
                                      core::MakeFloat(792)}));
    }
    state.ResumeTiming();
    held.clear();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kCount);
}

// Releases a chain of 20,000 dictionaries, each the /Next of the one before (an outline's
// siblings after deep resolution), each holding an array of two numbers.
void BM_ReleaseLongChain(benchmark::State& state) {
  constexpr int kCount = 20000;
  for (auto _ : state) {
    state.PauseTiming();
    auto head = core::MakeDict();
    auto cur = head;
    for (int i = 0; i < kCount; ++i) {
      auto next = core::MakeDict();
      next->Set("C", core::MakeArray({core::MakeInteger(i), core::MakeInteger(i)}));
      cur->Set("Next", next);
      cur = next;
    }
    cur.reset();
    state.ResumeTiming();
    head.reset();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

BENCHMARK(BM_ReleaseFlatContainers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseLongChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnEngine_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfCheck_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnEngine_ObjectStreams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfCheck_ObjectStreams)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
