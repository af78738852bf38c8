// Opens a generated 1,000-page PDF, looks up every object and decodes every stream, beside
// `qpdf --check` on the same file, for a table and an object-stream variant.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/stream_encoder.h"

namespace {

using namespace doriziveze;
namespace fs = std::filesystem;

// Writes a PDF of `pages` pages, each with its own Flate content stream of some text.
std::string generate(int pages) {
  std::string pdf = "%PDF-1.5\n";
  std::vector<std::size_t> offsets;
  auto obj = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  obj("<</Type /Catalog /Pages 2 0 R>>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  obj("<</Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "]>>");
  obj("<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
  auto flate = core::NewFlateEncoder();
  for (int i = 0; i < pages; ++i) {
    obj("<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources <</Font <</F1 3 0 R>>>> /Contents " +
        std::to_string(5 + 2 * i) + " 0 R>>");
    std::string text = "BT /F1 10 Tf 72 720 Td\n";
    for (int line = 0; line < 40; ++line) {
      text += "(Page " + std::to_string(i) + " line " + std::to_string(line) +
              ": the quick brown fox jumps over the lazy dog) Tj 0 -14 Td\n";
    }
    text += "ET\n";
    auto z = flate->EncodeBytes(common::ToBytes(text));
    std::string data(z->begin(), z->end());
    obj("<</Filter /FlateDecode /Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream");
  }
  std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<</Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R>>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

const fs::path& tablePdf() {
  static const fs::path p = [] {
    fs::path f = fs::temp_directory_path() / "velmorandi_bench_1000_pages.pdf";
    std::ofstream(f, std::ios::binary) << generate(1000);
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
