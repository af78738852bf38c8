// The writing side beside qpdf: flattening a generated one-page form of 1,000 text fields
// with appearance streams and saving it, beside `qpdf --flatten-annotations=all`; and
// rewriting a generated 1,000-page document (every page through its writer, then the test
// serialiser), beside `qpdf IN OUT`. Peak memory is reported as counters (this process, and
// the largest child for qpdf).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "../../tools/pdfprobe/document_writer.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/model/reader.h"
#include "synthetic_pdf.h"

namespace {

using namespace doriziveze;
namespace fs = std::filesystem;

// Object numbers follow position: bodies[k] is object k + 1. The five fixed objects come first, so
// field i is object 6 + 2i and its appearance 7 + 2i; field 0 is 6 and 7, field 999 is 2004 and
// 2005. The page and form entries start empty to hold numbers 3 and 4, because their lists are
// known only after the loop.
std::string formPdf(int fields) {
  // 1 catalog, 2 pages, 3 page, 4 form, 5 appearance font, then a field and its appearance each.
  std::vector<std::string> bodies = {"<</Type /Catalog /Pages 2 0 R /AcroForm 4 0 R>>",
                                     "<</Type /Pages /Kids [3 0 R] /Count 1>>", "", "",
                                     "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>"};
  std::string annots, list;
  for (int i = 0; i < fields; ++i) {
    const int field = static_cast<int>(bodies.size()) + 1, ap = field + 1;
    // A grid of 20 columns, 28 points apart, with rows 15 points apart. For 1,000 fields the last
    // one (i = 999) sits at x = 20 + 19 * 28 = 552, y = 20 + 49 * 15 = 755, and its 26 x 12 box
    // ends at 578, 767, still inside the 612 x 792 page. More than 1,000 fields would soon run off
    // the top.
    const int x = 20 + (i % 20) * 28, y = 20 + (i / 20) * 15;
    bodies.push_back("<</FT /Tx /T (f" + std::to_string(i) + ") /V (v" + std::to_string(i) +
                     ") /Subtype /Widget /Rect [" + std::to_string(x) + " " + std::to_string(y) + " " +
                     std::to_string(x + 26) + " " + std::to_string(y + 12) + "] /P 3 0 R /AP <</N " +
                     std::to_string(ap) + " 0 R>>>>");
    std::string content = "BT /Helv 8 Tf 1 2 Td (v" + std::to_string(i) + ") Tj ET";
    // The BBox has the same 26 x 12 size as the field's Rect, so the appearance is placed without
    // scaling. Length counts the content alone, not the line break before endstream.
    bodies.push_back("<</Type /XObject /Subtype /Form /BBox [0 0 26 12] /Resources <</Font <</Helv 5 0 R>>>> /Length " +
                     std::to_string(content.size()) + ">>\nstream\n" + content + "\nendstream");
    // One dictionary serves as both field and widget, so the same number goes into the page's
    // Annots and the form's Fields.
    annots += std::to_string(field) + " 0 R ";
    list += std::to_string(field) + " 0 R ";
  }
  bodies[2] = "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "]>>";
  bodies[3] = "<</Fields [" + list + "]>>";
  return bench::AssemblePdf("%PDF-1.7\n", bodies);
}

// Calls make only on the first request for a name in this process and overwrites what an earlier
// run left at that path. The returned reference stays valid as other names are added, since map
// insertions do not move elements.
const fs::path& file(const std::string& name, std::string (*make)()) {
  static std::map<std::string, fs::path> files;
  auto& f = files[name];
  if (f.empty()) {
    f = fs::temp_directory_path() / ("velmorandi_bench_writer_" + name + ".pdf");
    std::ofstream(f, std::ios::binary) << make();
  }
  return f;
}

const fs::path& form() {
  return file("form1000", [] { return formPdf(1000); });
}
const fs::path& pages() {
  return file("pages1000", [] { return bench::SyntheticPdf(1000, 10); });
}
fs::path out(const std::string& tag) { return fs::temp_directory_path() / ("velmorandi_bench_writer_out_" + tag + ".pdf"); }

// ru_maxrss is in kilobytes on Linux and is a high-water mark that never falls, so for this
// process it also covers building the inputs and any benchmark that ran before.
void peak(benchmark::State& state, int who) {
  rusage ru{};
  getrusage(who, &ru);
  state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Every iteration opens and parses the input anew, because flattening changes the model in memory.
// The input is generated while the arguments are evaluated, before the timed loop starts.
void own(benchmark::State& state, const fs::path& in, bool flatten) {
  for (auto _ : state) {
    auto src = common::FileReadSeeker::Open(in.string());
    auto r = model::NewPdfReader(std::move(src).value());
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    if (flatten) {
      if (!(*r)->FlattenFields(true, nullptr)) {
        state.SkipWithError("flattening failed");
        return;
      }
      pdfprobe::WriteBackFlattened(**r);
    } else {
      pdfprobe::WriteBackModel(**r);
    }
    // Saving comes after the write-back and starts from the document's root; each iteration
    // replaces the previous output.
    if (!pdfprobe::SaveDocument((*r)->root, out(flatten ? "flatten" : "rewrite").string())) {
      state.SkipWithError("save failed");
      return;
    }
  }
  peak(state, RUSAGE_SELF);
}

// The time includes starting a shell and qpdf, while own() works inside this process. The callers
// quote the paths so that a space in the temporary folder does not split them.
void qpdf(benchmark::State& state, const std::string& args) {
  std::string cmd = "/usr/bin/qpdf " + args + " > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) == -1) state.SkipWithError("qpdf did not run");
  }
  peak(state, RUSAGE_CHILDREN);
}

void BM_OwnFlatten_1000Fields(benchmark::State& s) { own(s, form(), true); }
void BM_QpdfFlatten_1000Fields(benchmark::State& s) {
  qpdf(s, "--flatten-annotations=all '" + form().string() + "' '" + out("qpdf_flatten").string() + "'");
}
void BM_OwnRewrite_1000Pages(benchmark::State& s) { own(s, pages(), false); }
void BM_QpdfRewrite_1000Pages(benchmark::State& s) {
  qpdf(s, "'" + pages().string() + "' '" + out("qpdf_rewrite").string() + "'");
}

BENCHMARK(BM_OwnFlatten_1000Fields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfFlatten_1000Fields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnRewrite_1000Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfRewrite_1000Pages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
