// The text walk alone (open, pages, content decoding, parse, process, marks; no layout) on real
// files and a generated 1,000-page document, one thread, beside `pdftotext FILE /dev/null` in
// the same run; the content parser's MB/s on each file's decoded content; and the peak resident
// memory of a process walking the file beside `mutool draw -F txt`'s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/contentstream/parser.h"
#include "doriziveze/extractor/extractor.h"
#include "doriziveze/extractor/model_fonts.h"
#include "doriziveze/model/reader.h"
#include "child_process.h"
#include "synthetic_pdf.h"
#include "walk_file.h"

using namespace doriziveze;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Walked {
  int pages = 0;
  long long marks = 0;
  std::size_t contentBytes = 0;
};

Walked walkFile(const fs::path& file) {
  Walked w;
  bench::WalkFile(file, [&](const auto& t) {
    ++w.pages;
    if (t) w.marks += static_cast<long long>(t->pageText.marks.size());
  });
  return w;
}

// The decoded content of every page, for the parser alone.
std::vector<std::string> contents(const fs::path& file) {
  std::vector<std::string> out;
  auto src = common::FileReadSeeker::Open(file.string());
  if (!src) return out;
  auto r = model::NewPdfReader(std::move(src).value());
  if (!r) return out;
  auto n = (*r)->GetNumPages();
  for (int i = 1; n && i <= *n; ++i) {
    auto page = (*r)->GetPage(i);
    if (!page) continue;
    if (auto c = (*page)->GetAllContentStreams()) out.push_back(std::move(*c));
  }
  return out;
}

template <class F>
double best(int times, F f) {
  double b = 1e18;
  for (int i = 0; i < times; ++i) b = std::min(b, f());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  // "--once FILE": one walk, for the peak memory of a fresh process.
  if (argc == 3 && std::string(argv[1]) == "--once") return walkFile(argv[2]).pages > 0 ? 0 : 1;
  // With a FILE: walks it five times and nothing else (for a profiler).
  if (argc == 2) {
    long long marks = 0;
    for (int i = 0; i < 5; ++i) marks += walkFile(argv[1]).marks;
    std::printf("%lld marks\n", marks);
    return 0;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path shared = fs::path(VELMORANDI_SHARED_DIR);
  const fs::path generated = fs::temp_directory_path() / "velmorandi_bench_walk_1000.pdf";
  if (!fs::exists(generated)) std::ofstream(generated, std::ios::binary) << bench::SyntheticPdf(1000, 10);
  std::vector<fs::path> files{generated, shared / "corpus/pdf/files/pdfjs__freeculture.pdf",
                              shared / "corpus/pdf/files/pdfjs__tracemonkey.pdf"};
  for (const char* f : {"f1040", "f1040s1", "f1040s2", "f1040s3", "fw4", "fw9"}) {
    files.push_back(shared / "data/irs-forms" / (std::string(f) + ".pdf"));
  }
  std::printf("%-30s %6s %9s %12s %14s %7s %11s %11s %12s\n", "file", "pages", "marks", "walk pages/s",
              "pdftotext p/s", "ratio", "parser MB/s", "walk RSS KB", "mutool RSS KB");
  for (const auto& f : files) {
    if (!fs::exists(f)) {
      std::printf("%-30s absent\n", f.filename().c_str());
      continue;
    }
    Walked w = walkFile(f);  // warm the page cache and the built-in tables
    double walk = best(3, [&] {
      auto t0 = Clock::now();
      walkFile(f);
      return seconds(Clock::now() - t0);
    });
    double pdftotext = best(3, [&] { return bench::RunTool("pdftotext", {"-q", f.string(), "/dev/null"}); });
    auto pages = contents(f);
    std::size_t bytes = 0;
    for (auto& c : pages) bytes += c.size();
    double parse = best(3, [&] {
      auto t0 = Clock::now();
      for (auto& c : pages) {
        contentstream::ContentStreamParser p(c);
        auto r = p.Parse();
        if (r.ops.empty() && !c.empty()) std::fputc('\0', stderr);
      }
      return seconds(Clock::now() - t0);
    });
    long walkRss = bench::PeakKb({self, "--once", f.string()});
    long mutoolRss = bench::PeakKb({"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", f.string()});
    std::printf("%-30s %6d %9lld %12.1f %14.1f %7.2f %11.1f %11ld %12ld\n", f.filename().c_str(), w.pages, w.marks,
                w.pages / walk, w.pages / pdftotext, pdftotext / walk, static_cast<double>(bytes) / 1e6 / parse,
                walkRss, mutoolRss);
  }
  return 0;
}
