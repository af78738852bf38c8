// The glyph table, the seven built-in encodings and the 14 standard-font metric tables are
// built once per process, at first use. FirstUseBuild times that (CPU time) in a fresh run of
// this program per iteration; GlyphToRune times one lookup over every Adobe Glyph List name; PdftotextOnePage
// runs pdftotext on a one-page file beside them, as the scale of one page's work.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doriziveze/internal/textencoding/textencoding.h"
#include "synthetic_pdf.h"
#include "doriziveze/model/internal/fonts/fonts.h"

namespace {

namespace te = doriziveze::internal::textencoding;
namespace fonts = doriziveze::model::internal::fonts;
namespace fs = std::filesystem;

// CPU time of this thread: the machine the benchmarks share is loaded, and wall time would
// mostly measure the neighbours.
long long cpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Every table's first use, in a new process: CPU nanoseconds for the glyph table, the seven
// encodings and the nine metric tables of the 14 fonts.
struct FirstUse {
  long long glyphs, encodings, fonts;
};

// Run in the child: each table's first use, timed.
FirstUse firstUse() {
  long long t0 = cpuNs();
  benchmark::DoNotOptimize(te::GlyphToRune("A"));
  long long t1 = cpuNs();
  for (auto make : {te::NewStandardEncoder, te::NewWinAnsiEncoder, te::NewMacRomanEncoder, te::NewMacExpertEncoder,
                    te::NewPdfDocEncoder, te::NewSymbolEncoder, te::NewZapfDingbatsEncoder}) {
    auto e = make();
    benchmark::DoNotOptimize(e->RuneToCharcode('A'));
  }
  long long t2 = cpuNs();
  for (const char* name : {"Courier", "Helvetica", "Helvetica-Bold", "Times-Roman", "Times-Bold", "Times-Italic",
                           "Times-BoldItalic", "Symbol", "ZapfDingbats"}) {
    benchmark::DoNotOptimize(fonts::NewStdFontByName(name).first.GetMetricsTable().size());
  }
  long long t3 = cpuNs();
  return {t1 - t0, t2 - t1, t3 - t2};
}

// A fresh process of this program, so that nothing is built yet.
FirstUse firstUseInChild() {
  FirstUse t{};
  static const std::string self = fs::read_symlink("/proc/self/exe").string();
  FILE* p = popen(("'" + self + "' --first-use").c_str(), "r");
  if (!p) return t;
  if (std::fscanf(p, "%lld %lld %lld", &t.glyphs, &t.encodings, &t.fonts) != 3) t = {};
  pclose(p);
  return t;
}

void BM_FirstUseBuild(benchmark::State& state) {
  double glyphs = 0, encodings = 0, fontsNs = 0;
  for (auto _ : state) {
    FirstUse t = firstUseInChild();
    state.SetIterationTime(static_cast<double>(t.glyphs + t.encodings + t.fonts) * 1e-9);
    glyphs += static_cast<double>(t.glyphs);
    encodings += static_cast<double>(t.encodings);
    fontsNs += static_cast<double>(t.fonts);
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["glyph_table_ms"] = glyphs / n * 1e-6;
  state.counters["encodings_ms"] = encodings / n * 1e-6;
  state.counters["metric_tables_ms"] = fontsNs / n * 1e-6;
}

void BM_GlyphToRune(benchmark::State& state) {
  std::vector<std::string> names;
  std::ifstream in(VELMORANDI_SOURCE_DIR "/data/fonts/glyphlist.txt");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') names.push_back(line.substr(0, line.find(';')));
  }
  if (names.empty()) {
    state.SkipWithError("glyphlist.txt not found");
    return;
  }
  for (auto _ : state) {
    for (const auto& n : names) benchmark::DoNotOptimize(te::GlyphToRune(n));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(names.size()));
}

const fs::path& onePagePdf() {
  static const fs::path p = [] {
    fs::path f = fs::temp_directory_path() / ("encoding_tables_bench_" + std::to_string(getpid()) + ".pdf");
    std::string text = "BT /F1 10 Tf 72 720 Td\n";
    for (int line = 0; line < 40; ++line) text += "(Line " + std::to_string(line) + ": the quick brown fox) Tj 0 -14 Td\n";
    text += "ET\n";
    std::vector<std::string> objs = {
        "<</Type /Catalog /Pages 2 0 R>>",
        "<</Type /Pages /Count 1 /Kids [3 0 R]>>",
        "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources <</Font <</F1 4 0 R>>>> /Contents 5 0 R>>",
        "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding>>",
        "<</Length " + std::to_string(text.size()) + ">>\nstream\n" + text + "endstream",
    };
    std::string pdf = bench::AssemblePdf("%PDF-1.4\n", objs);
    std::ofstream(f, std::ios::binary) << pdf;
    return f;
  }();
  return p;
}

void BM_PdftotextOnePage(benchmark::State& state) {
  std::string cmd = "pdftotext '" + onePagePdf().string() + "' - > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("pdftotext did not run");
  }
}

BENCHMARK(BM_FirstUseBuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_GlyphToRune)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PdftotextOnePage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--first-use") {
    FirstUse t = firstUse();
    std::printf("%lld %lld %lld\n", t.glyphs, t.encodings, t.fonts);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove(onePagePdf(), ec);
  return 0;
}
