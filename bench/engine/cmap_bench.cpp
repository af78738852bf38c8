// Loads each of the 184 predefined CMaps on first use (cache emptied before each; the best of
// three such loads, the machine being shared) and reports the median and largest load times and the heap each loaded CMap holds (counted by this
// program's own allocation hooks), and the time of a cached load. Beside it, as the peer:
// pdftotext on a one-page PDF whose Type0 font names the CMap, minus the same file with
// Identity-H (best of five runs each), with the difference of peak resident memory.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "doriziveze/internal/cmap/bcmaps/bcmaps.h"
#include "doriziveze/internal/cmap/cmap.h"

namespace {
std::atomic<long long> gLive{0};
}

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  gLive += static_cast<long long>(malloc_usable_size(p));
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  gLive -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace doriziveze::internal::cmap;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A one-page PDF whose Type0 font has /Encoding `encoding`, showing a few codes.
std::string makePdf(const std::string& encoding) {
  std::vector<std::string> objs = {
      "<</Type /Catalog /Pages 2 0 R>>",
      "<</Type /Pages /Count 1 /Kids [3 0 R]>>",
      "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources <</Font <</F1 4 0 R>>>> /Contents 6 0 R>>",
      "<</Type /Font /Subtype /Type0 /BaseFont /Mincho /Encoding /" + encoding + " /DescendantFonts [5 0 R]>>",
      "<</Type /Font /Subtype /CIDFontType0 /BaseFont /Mincho /CIDSystemInfo <</Registry (Adobe) /Ordering "
      "(Japan1) /Supplement 6>> /FontDescriptor 7 0 R>>",
      "",
      "<</Type /FontDescriptor /FontName /Mincho /Flags 6 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 1000 "
      "/Descent 0 /CapHeight 700 /StemV 80>>",
  };
  std::string content = "BT /F1 12 Tf 10 50 Td <8140824F3042> Tj ET";
  objs[5] = "<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content + "\nendstream";
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> off;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    off.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (auto o : off) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<</Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R>>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

struct RunResult {
  double micros;
  long maxRssKb;
};

// One pdftotext run: wall time and the child's peak resident memory.
RunResult runPdftotext(const std::string& path) {
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("pdftotext", "pdftotext", "-q", path.c_str(), "/dev/null", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  return {micros(Clock::now() - t0), ru.ru_maxrss};
}

RunResult bestOfFive(const std::string& path) {
  RunResult best{1e18, 0};
  for (int i = 0; i < 5; ++i) {
    auto r = runPdftotext(path);
    best.micros = std::min(best.micros, r.micros);
    best.maxRssKb = std::max(best.maxRssKb, r.maxRssKb);
  }
  return best;
}

}  // namespace

int main() {
  struct Row {
    std::string name;
    double micros;
    long long heap;
  };
  std::vector<Row> rows;
  for (auto name : bcmaps::AssetNames()) {
    double best = 1e18;
    for (int i = 0; i < 2; ++i) {
      ClearPredefinedCMapCache();
      auto t0 = Clock::now();
      (void)LoadPredefinedCMap(name);
      best = std::min(best, micros(Clock::now() - t0));
    }
    ClearPredefinedCMapCache();
    long long before = gLive.load();
    auto t0 = Clock::now();
    auto r = LoadPredefinedCMap(name);
    auto t1 = Clock::now();
    if (!r) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), r.error().message().c_str());
      return 1;
    }
    // The reverse maps too, as the rune-to-code road builds them.
    (void)(*r)->CIDToCharcode(1);
    (void)(*r)->StringToCID("A");
    long long held = gLive.load() - before;
    rows.push_back({std::string(name), std::min(best, micros(t1 - t0)), held});
  }
  std::vector<double> times;
  for (const auto& r : rows) times.push_back(r.micros);
  std::sort(times.begin(), times.end());
  auto slowest = *std::max_element(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.micros < b.micros; });
  auto biggest = *std::max_element(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.heap < b.heap; });
  std::printf("predefined CMaps loaded: %zu\n", rows.size());
  std::printf("load median: %.0f us, max: %.0f us (%s)\n", times[times.size() / 2], slowest.micros, slowest.name.c_str());
  std::printf("largest heap held: %lld bytes (%s)\n", biggest.heap, biggest.name.c_str());

  auto warm = LoadPredefinedCMap("UniJIS-UTF16-H");
  const int n = 100000;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) (void)LoadPredefinedCMap("UniJIS-UTF16-H");
  std::printf("cached load: %.3f us\n\n", micros(Clock::now() - t0) / n);

  std::string dir = "/tmp/cmap_bench_" + std::to_string(getpid());
  std::string mk = "mkdir -p " + dir;
  if (std::system(mk.c_str()) != 0) return 1;
  auto write = [&](const std::string& enc) {
    std::string path = dir + "/" + enc + ".pdf";
    std::ofstream(path, std::ios::binary) << makePdf(enc);
    return path;
  };
  RunResult identity = bestOfFive(write("Identity-H"));
  std::printf("%-20s %12s %12s %12s %12s\n", "CMap", "ours us", "ours heap", "pdftotext us", "pdftotext KB");
  for (const char* name : {"UniCNS-UCS2-H", "UniGB-UTF16-H", "UniJIS-UTF16-H", "Adobe-Japan1-UCS2", "Adobe-GB1-UCS2",
                           "90ms-RKSJ-H"}) {
    auto row = std::find_if(rows.begin(), rows.end(), [&](auto& r) { return r.name == name; });
    RunResult peer = bestOfFive(write(name));
    std::printf("%-20s %12.0f %12lld %12.0f %12ld\n", name, row->micros, row->heap, peer.micros - identity.micros,
                peer.maxRssKb - identity.maxRssKb);
  }
  std::string rm = "rm -rf " + dir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
