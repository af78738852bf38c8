// The JBIG2 encoder beside libtiff's Group 4, one run, on two 300 dpi pages: a text page drawn
// by ImageMagick here and the first page of a corpus PDF rendered by pdftoppm. Sizes: our
// embedded generic page (typical prediction on) and our symbol mode (rank Hausdorff, default
// settings) against the G4 strip of `tiffcp -c g4` (one strip); times best of 5, tiffcp's
// spawned process time beside ours.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doriziveze/internal/jbig2/document/document.h"
#include "doriziveze/internal/jbig2/encoder/classer/classer.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace doriziveze::internal::jbig2;

namespace {

double seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

bitmap::BitmapPtr readPBM(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string magic;
  std::int64_t w = 0, h = 0;
  in >> magic >> w >> h;
  in.get();
  Bytes body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (magic != "P4") return nullptr;
  auto b = bitmap::NewWithData(w, h, std::move(body));
  return b ? *b : nullptr;
}

// Bytes of the single G4 strip, from tiffdump's listing.
long g4StripBytes(const fs::path& tif, const fs::path& listing) {
  const std::string cmd = "tiffdump " + tif.string() + " > " + listing.string();
  if (std::system(cmd.c_str()) != 0) return -1;
  std::ifstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("StripByteCounts", 0) == 0) return std::stol(line.substr(line.find('<') + 1));
  }
  return -1;
}

double bestOf5(const std::string& cmd) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    best = std::min(best, seconds(t));
  }
  return best;
}

template <class F>
double bestOf5Ours(F f, std::size_t& size) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t = Clock::now();
    size = f();
    best = std::min(best, seconds(t));
  }
  return best;
}

void run(const char* name, const fs::path& pbm, const fs::path& dir) {
  auto bm = readPBM(pbm);
  if (!bm) {
    std::printf("%s: no page\n", name);
    return;
  }
  const fs::path none = dir / "none.tif", g4 = dir / "g4.tif";
  const std::string toTiff = "convert " + pbm.string() + " -compress none " + none.string();
  if (std::system(toTiff.c_str()) != 0) return;
  const std::string tiffcp = "tiffcp -c g4 -r " + std::to_string(bm->Height) + " " + none.string() + " " + g4.string();
  const double tG4 = bestOf5(tiffcp);
  const long g4Bytes = g4StripBytes(g4, dir / "dump.txt");
  std::size_t generic = 0, symbol = 0;
  const double tGeneric = bestOf5Ours(
      [&] {
        auto doc = document::InitEncodeDocument(false);
        if (!doc->AddGenericPage(bm, true)) return std::size_t{0};
        auto out = doc->Encode();
        return out ? out->size() : 0;
      },
      generic);
  const double tSymbol = bestOf5Ours(
      [&] {
        auto doc = document::InitEncodeDocument(false);
        if (!doc->AddClassifiedPage(*bm->Copy(), encoder::classer::RankHaus)) return std::size_t{0};
        auto out = doc->Encode();
        return out ? out->size() : 0;
      },
      symbol);
  std::printf("%s (%lldx%lld): G4 %ld bytes in %.1f ms (tiffcp process)\n", name, static_cast<long long>(bm->Width),
              static_cast<long long>(bm->Height), g4Bytes, tG4 * 1e3);
  std::printf("  generic %zu bytes = %.2f x G4 in %.1f ms\n", generic, static_cast<double>(generic) / static_cast<double>(g4Bytes),
              tGeneric * 1e3);
  std::printf("  symbol  %zu bytes = %.2f x G4 in %.1f ms\n", symbol, static_cast<double>(symbol) / static_cast<double>(g4Bytes),
              tSymbol * 1e3);
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / "jbig2enc_bench";
  fs::create_directories(dir);
  std::string text;
  for (int i = 1; i <= 60; ++i) {
    text += "Line " + std::to_string(i) + ": The quick brown fox jumps over the lazy dog, 0123456789 Sphinx\\n";
  }
  const fs::path drawn = dir / "text.pbm";
  const std::string draw = "convert -size 2550x3300 -density 300 xc:white -font DejaVu-Sans -pointsize 10 -fill black "
                           "-annotate +150+200 '" + text + "' -monochrome " + drawn.string();
  if (std::system(draw.c_str()) == 0) run("text page", drawn, dir);
  const fs::path pdf = fs::path(VELMORANDI_SHARED_DIR) / "corpus/pdf/files/pdfjs__tracemonkey.pdf";
  const std::string render = "pdftoppm -mono -r 300 -f 1 -l 1 " + pdf.string() + " " + (dir / "tm").string();
  if (fs::exists(pdf) && std::system(render.c_str()) == 0) {
    for (const char* n : {"tm-1.pbm", "tm-01.pbm"}) {
      if (fs::exists(dir / n)) run("tracemonkey page 1", dir / n, dir);
    }
  }
  fs::remove_all(dir);
  return 0;
}
