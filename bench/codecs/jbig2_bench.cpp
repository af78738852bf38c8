// JBIG2 decoding beside libjbig2dec (the benchmark's peer only), one run: every page of the
// corpus that jbig2dec decodes, the same bytes in memory for both. Ours: DecodeBytes for
// embedded streams, Decode and the page for files. Each decoder runs in a child process of
// its own, so the peak resident memory it reports is its own. Totals for the large scanned
// pages and for the 399 x 400 test pages; then the time of each decoder on damaged files.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "doriziveze/internal/jbig2/jbig2.h"

// The peer's own header comes last, after every C++ header.
#include <jbig2.h>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

struct Job {
  std::string id;
  Bytes data, globals;
  bool file = false;
  std::int64_t page = 1;
  bool large = false;
};

Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<Job> jobs(const fs::path& corpus) {
  std::vector<Job> out;
  std::ifstream in(corpus / "jbig2" / "manifest.tsv");
  std::string line;
  std::getline(in, line);
  std::map<std::string, Bytes> cache;
  while (std::getline(in, line)) {
    std::vector<std::string> c;
    std::stringstream ss(line);
    for (std::string col; std::getline(ss, col, '\t');) c.push_back(col);
    c.resize(15);
    // Rows jbig2dec decodes: its status or its verification says so.
    if (c[12].find("rc=0") == std::string::npos) continue;
    Job j;
    j.id = c[0];
    j.data = readFile(corpus / c[2]);
    if (!c[3].empty()) j.globals = readFile(corpus / c[3]);
    j.file = c[2].size() > 4 && c[2].substr(c[2].size() - 4) == ".jb2";
    if (auto at = j.id.find("#page"); at != std::string::npos) j.page = std::stoll(j.id.substr(at + 5));
    const std::int64_t w = c[6].empty() ? 0 : std::stoll(c[6]), h = c[7].empty() ? 0 : std::stoll(c[7]);
    j.large = w * h > 1000000;
    out.push_back(std::move(j));
  }
  return out;
}

bool ours(const Job& j) {
  namespace jb = doriziveze::internal::jbig2;
  std::shared_ptr<jb::Globals> g;
  if (!j.globals.empty()) {
    auto r = jb::DecodeGlobals(j.globals);
    if (!r.ok()) return false;
    g = *r;
  }
  jb::decoder::Parameters p;
  p.UnpaddedData = true;
  if (!j.file) return jb::DecodeBytes(j.data, p, g.get()).ok();
  auto d = jb::decoder::Decode(std::make_shared<const Bytes>(j.data), p, nullptr);
  return d.ok() && (*d)->DecodePage(j.page).ok();
}

bool peer(const Job& j) {
  Jbig2GlobalCtx* gctx = nullptr;
  if (!j.globals.empty()) {
    Jbig2Ctx* c = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, nullptr, nullptr);
    jbig2_data_in(c, j.globals.data(), j.globals.size());
    gctx = jbig2_make_global_ctx(c);
  }
  Jbig2Ctx* ctx = jbig2_ctx_new(nullptr, j.file ? static_cast<Jbig2Options>(0) : JBIG2_OPTIONS_EMBEDDED, gctx, nullptr,
                                nullptr);
  jbig2_data_in(ctx, j.data.data(), j.data.size());
  if (!j.file) jbig2_complete_page(ctx);
  bool ok = false;
  for (std::int64_t n = 1;; ++n) {
    Jbig2Image* img = jbig2_page_out(ctx);
    if (img == nullptr) break;
    const bool mine = n == j.page;
    jbig2_release_page(ctx, img);
    if (mine) {
      ok = true;
      break;
    }
  }
  jbig2_ctx_free(ctx);
  if (gctx != nullptr) jbig2_global_ctx_free(gctx);
  return ok;
}

struct Result {
  double large = 0, small = 0;
  long maxRssKb = 0;
  int failed = 0;
};

// Runs one decoder over every job in a child process and reads its figures back.
Result runChild(const std::vector<Job>& all, bool (*decode)(const Job&)) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Result r;
    for (const Job& j : all) {
      const auto t0 = Clock::now();
      if (!decode(j)) ++r.failed;
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      (j.large ? r.large : r.small) += s;
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    r.maxRssKb = u.ru_maxrss;
    (void)!write(fds[1], &r, sizeof r);
    _exit(0);
  }
  close(fds[1]);
  Result r;
  (void)!read(fds[0], &r, sizeof r);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return r;
}

// Seconds of one decoding in a child process of its own (user CPU time, so that the load of
// the machine counts less), or -1 when the child failed to report.
double timeChild(const Job& j, bool (*decode)(const Job&), bool& ok) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const char done = decode(j) ? 1 : 0;
    getrusage(RUSAGE_SELF, &after);
    const double s = static_cast<double>(after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                     static_cast<double>(after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6;
    (void)!write(fds[1], &s, sizeof s);
    (void)!write(fds[1], &done, 1);
    _exit(0);
  }
  close(fds[1]);
  double s = -1;
  char done = 0;
  if (read(fds[0], &s, sizeof s) != sizeof s) s = -1;
  (void)!read(fds[0], &done, 1);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  ok = done != 0;
  return s;
}

// Corpus files with one bit flipped: each decoding loop ends on its bound or on the work
// budget. The first used to run for minutes in the export-flag loop.
void damaged(const fs::path& corpus) {
  struct Flip {
    const char* file;
    std::size_t byte;
    int bit;
  };
  const Flip flips[] = {
      {"pdfbox-jbig2__006.jb2", 14619, 4},
      {"pdfbox-jbig2__20123110001.jb2", 6441, 7},
      {"pdfbox-jbig2__20123110003.jb2", 12199, 2},
      {"pdfbox-jbig2__20123110003.jb2", 118311, 0},
      {"pdfbox-jbig2__20123110004.jb2", 8721, 0},
      {"pdfjs__bitmap-symbol-big-segmentid__img000.jb2e", 277, 1},
      {"pdfjs__bitmap-symbol-big-segmentid__img000.jb2e", 57, 2},
      {"pdfjs__bitmap-symbol-refine__img000.jb2e", 349, 2},
      {"pdfjs__bitmap-halftone-10bpp__img000.jb2e", 381, 4},
      {"pdfjs__bitmap-symbol-texttopright__img000.jb2e", 237, 5},
  };
  std::printf("\ndamaged files (one bit flipped), user CPU seconds\n");
  std::printf("%-50s %8s %4s %10s %12s\n", "file", "byte", "bit", "ours s", "libjbig2dec s");
  for (const Flip& f : flips) {
    Job j;
    j.id = f.file;
    j.data = readFile(corpus / "jbig2" / f.file);
    if (f.byte >= j.data.size()) continue;
    j.data[f.byte] ^= static_cast<std::uint8_t>(1u << f.bit);
    j.file = j.id.size() > 4 && j.id.substr(j.id.size() - 4) == ".jb2";
    bool okOurs = false, okPeer = false;
    const double a = timeChild(j, &ours, okOurs);
    const double b = timeChild(j, &peer, okPeer);
    std::printf("%-50s %8zu %4d %10.3f %12.3f\n", f.file, f.byte, f.bit, a, b);
  }
}

}  // namespace

int main() {
  const fs::path corpus = fs::path(VELMORANDI_SHARED_DIR) / "corpus";
  if (!fs::exists(corpus / "jbig2" / "manifest.tsv")) {
    std::puts("corpus not present");
    return 0;
  }
  const auto all = jobs(corpus);
  int large = 0;
  for (const auto& j : all) large += j.large ? 1 : 0;
  const Result a = runChild(all, &ours);
  const Result b = runChild(all, &peer);
  std::printf("%zu pages (%d large, %zu small)\n", all.size(), large, all.size() - large);
  std::printf("%-12s %12s %12s %12s %8s\n", "decoder", "large s", "small s", "peak MB", "failed");
  std::printf("%-12s %12.3f %12.3f %12.1f %8d\n", "ours", a.large, a.small, a.maxRssKb / 1024.0, a.failed);
  std::printf("%-12s %12.3f %12.3f %12.1f %8d\n", "libjbig2dec", b.large, b.small, b.maxRssKb / 1024.0, b.failed);
  damaged(corpus);
  return 0;
}
