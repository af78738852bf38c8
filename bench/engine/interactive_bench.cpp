// Opens a generated one-page document with 10,000 text fields (field and widget in one
// dictionary, each with an appearance stream) and 10,000 outline items (100 chapters of 99
// sections), then asks for every field's full name and flags, the outline and the page's
// annotations; beside `qpdf --json=2 --json-key=acroform --json-key=outlines` on the same file.
// Each reports the peak resident memory (this process's, and the tool's).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/model/form.h"
#include "doriziveze/model/reader.h"
#include "synthetic_pdf.h"

namespace {

using namespace doriziveze;
namespace fs = std::filesystem;

// With these counts the file holds 30,004 objects: 4 fixed ones, 10,000 outline items, and two for
// each field.
constexpr int kFields = 10000;
constexpr int kChapters = 100;
constexpr int kSections = 99;

std::string ref(std::size_t n) { return std::to_string(n) + " 0 R"; }

// An object's number is its index in bodies plus one, so the order of the push_back calls is the
// numbering. References to objects not yet pushed are computed ahead, and a body added in between
// would make them point at the wrong object. Slots 0 to 3 are reserved first and filled last, once
// the outline and field references are known.
std::string interactivePdf() {
  // 1 catalog, 2 pages, 3 page, 4 outline root; then the outline items, then per field its
  // dictionary and its appearance stream.
  std::vector<std::string> bodies(4);
  const std::size_t firstItem = bodies.size() + 1;
  const std::size_t items = static_cast<std::size_t>(kChapters) * (1 + kSections);
  // Each chapter takes a block of 100 numbers, itself and then its 99 sections. With firstItem 5,
  // chapter(0) is 5 with sections 6 to 104, and chapter(1) is 105.
  auto chapter = [&](int c) { return firstItem + static_cast<std::size_t>(c) * (1 + kSections); };
  for (int c = 0; c < kChapters; ++c) {
    std::string d = "<</Title (Chapter " + std::to_string(c + 1) + ") /Parent 4 0 R /Dest [3 0 R /XYZ 0 792 0]";
    if (c > 0) d += " /Prev " + ref(chapter(c - 1));
    if (c + 1 < kChapters) d += " /Next " + ref(chapter(c + 1));
    d += " /First " + ref(chapter(c) + 1) + " /Last " + ref(chapter(c) + kSections) + " /Count " +
         std::to_string(kSections) + ">>";
    bodies.push_back(d);
    for (int s = 0; s < kSections; ++s) {
      const std::size_t self = chapter(c) + 1 + static_cast<std::size_t>(s);
      std::string e = "<</Title (Section " + std::to_string(c + 1) + "." + std::to_string(s + 1) + ") /Parent " +
                      ref(chapter(c)) + " /Dest [3 0 R /XYZ 0 " + std::to_string(700 - s) + " 0]";
      if (s > 0) e += " /Prev " + ref(self - 1);
      if (s + 1 < kSections) e += " /Next " + ref(self + 1);
      bodies.push_back(e + ">>");
    }
  }
  // The root's /Count takes in chapters and sections, 100 * (1 + 99) = 10,000, because the
  // positive /Count of a chapter marks it as open.
  bodies[3] = "<</Type /Outlines /First " + ref(chapter(0)) + " /Last " + ref(chapter(kChapters - 1)) + " /Count " +
              std::to_string(items) + ">>";
  std::string fields, annots;
  const std::string ap = "/Tx BMC q BT /Helv 8 Tf 2 2 Td (x) Tj ET Q EMC";
  for (int i = 0; i < kFields; ++i) {
    // Read before the push below, so it is this dictionary's own number; the appearance stream
    // pushed straight after it gets self + 1, which /AP names.
    const std::size_t self = bodies.size() + 1;
    // Rows wrap after 70 fields: i = 69 gives y = 769 and a top of 779, still inside the 792-high
    // page, and i = 70 starts again at 10 on top of field 0.
    const int y = 10 + (i % 70) * 11;
    bodies.push_back("<</Type /Annot /Subtype /Widget /FT /Tx /T (field" + std::to_string(i) + ") /V (value " +
                     std::to_string(i) + ") /Ff 4096 /Rect [10 " + std::to_string(y) + " 200 " + std::to_string(y + 10) +
                     "] /P 3 0 R /DA (/Helv 8 Tf 0 g) /AP <</N " + ref(self + 1) + ">>>>");
    bodies.push_back("<</Type /XObject /Subtype /Form /BBox [0 0 190 10] /Length " + std::to_string(ap.size()) +
                     ">>\nstream\n" + ap + "\nendstream");
    fields += ref(self) + " ";
    annots += ref(self) + " ";
  }
  bodies[0] = "<</Type /Catalog /Pages 2 0 R /Outlines 4 0 R /AcroForm <</Fields [" + fields +
              "] /DA (/Helv 0 Tf 0 g) /DR <</Font <</Helv <</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>>>>>>>>>";
  bodies[1] = "<</Type /Pages /Kids [3 0 R] /Count 1>>";
  bodies[2] = "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "]>>";
  return bench::AssemblePdf("%PDF-1.7\n", bodies);
}

// The document is built on the first call and once per process, so both benchmarks read the same
// file. The temporary ofstream closes at the end of its statement, so the bytes are written out
// before the path is handed back.
const fs::path& file() {
  static const fs::path f = [] {
    fs::path p = fs::temp_directory_path() / "velmorandi_bench_interactive.pdf";
    std::ofstream(p, std::ios::binary) << interactivePdf();
    return p;
  }();
  return f;
}

// On Linux ru_maxrss is in kilobytes and is a high-water mark that never falls. For
// RUSAGE_CHILDREN it is the largest single child waited for, not a sum over the runs.
double peakKb(int who) {
  struct rusage ru {};
  getrusage(who, &ru);
  return static_cast<double>(ru.ru_maxrss);
}

void BM_OwnFieldsOutlinesAnnotations(benchmark::State& state) {
  std::size_t fields = 0, outline = 0, annots = 0;
  for (auto _ : state) {
    auto src = common::FileReadSeeker::Open(file().string());
    auto r = model::NewPdfReader(std::move(src).value());
    if (!r || !(*r)->AcroForm) {
      state.SkipWithError("the document did not open with its form");
      return;
    }
    // Reset on each pass, so the counter shows one pass and not a total over the iterations.
    fields = 0;
    for (auto* f : (*r)->AcroForm->AllFields()) {
      auto name = f->FullName();
      benchmark::DoNotOptimize(name);
      benchmark::DoNotOptimize(f->Flags());
      ++fields;
    }
    auto o = (*r)->GetOutlines();
    outline = o ? o->Entries.size() : 0;
    auto page = (*r)->GetPage(1);
    // Both arms of the conditional need one type, so a failed GetPage becomes a failed Result,
    // which the next line counts as 0 annotations.
    auto list = page ? (*page)->GetAnnotations() : common::Result<std::vector<model::PdfAnnotation*>>(common::Error("no page"));
    annots = list ? list->size() : 0;
  }
  state.counters["fields"] = static_cast<double>(fields);
  state.counters["chapters"] = static_cast<double>(outline);
  state.counters["annotations"] = static_cast<double>(annots);
  state.counters["peak_kb"] = peakKb(RUSAGE_SELF);
}

void BM_QpdfJsonFormAndOutlines(benchmark::State& state) {
  const std::string cmd =
      "/usr/bin/qpdf --json=2 --json-key=acroform --json-key=outlines '" + file().string() + "' > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) == -1) state.SkipWithError("qpdf did not run");
  }
  state.counters["peak_kb"] = peakKb(RUSAGE_CHILDREN);
}

BENCHMARK(BM_OwnFieldsOutlinesAnnotations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfJsonFormAndOutlines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
