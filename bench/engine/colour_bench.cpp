// Colour work beside its peers, in one run:
// - 1,000,000 evaluations of the corpus's three-colorant DeviceN tint transform (a type 4
//   program of 74 tokens) through Evaluate, beside ghostscript running the same procedure
//   1,000,000 times (its usertime around the loop);
// - ImageToRGB of a 4000 x 4000 8-bit DeviceCMYK image and of an Indexed one, beside
//   ImageMagick converting the same raw bytes (-colorspace sRGB; -clut with -interpolate
//   integer). The "mismatches" counter is the number of bytes that differ by more than 1.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/model/colorspace.h"
#include "doriziveze/model/functions.h"

namespace {

using namespace doriziveze;
namespace fs = std::filesystem;

// The path is fixed at compile time by joining string literals. Nothing here needs the file to
// exist: if it can't be opened, tint() stays empty and both tint benchmarks skip themselves.
const char* kCorpusFile = VELMORANDI_SHARED_DIR "/corpus/pdf/files/pdfjs__issue13520.pdf";
// An object number within kCorpusFile, so the two constants must change together.
constexpr int kTintObject = 131;
// Both sides of the square images: 16,000,000 pixels, so 64,000,000 bytes of CMYK input or
// 16,000,000 of indices, and 48,000,000 bytes of RGB output.
constexpr int kSide = 4000;

// The directory is made on the first call and the same path is returned afterwards. The process id
// keeps concurrent runs apart, and main removes the directory at the end.
fs::path workDir() {
  static fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("colour_bench_" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the bare bytes with no header, so a command that reads the file has to state its size and
// depth.
void writeFile(const fs::path& p, const common::Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The tint function in both forms: fn for Evaluate and the program text for ghostscript. A null fn
// or an empty program means that loading stopped before that step. The parser is declared first,
// so it is destroyed after fn.
struct Tint {
  std::unique_ptr<core::PdfParser> parser;
  std::shared_ptr<model::PdfFunction> fn;
  std::string program;
};

// Loads once per process. A step that fails returns the struct as filled so far, so callers test
// the member they need instead of an error.
Tint& tint() {
  static Tint t = [] {
    Tint t;
    auto src = common::FileReadSeeker::Open(kCorpusFile);
    if (!src) return t;
    auto p = core::NewParser(std::move(src).value());
    if (!p) return t;
    t.parser = std::move(*p);
    auto obj = t.parser->LookupByNumber(kTintObject);
    if (!obj) return t;
    auto fn = model::newPdfFunctionFromPdfObject(*obj);
    if (!fn) return t;
    t.fn = *fn;
    // The decoded stream is the procedure with its braces, which is why it can be pasted straight
    // after a name in the PostScript script.
    auto data = core::DecodeStream(*core::As<core::PdfObjectStream>(*obj));
    if (data) t.program.assign(data->begin(), data->end());
    return t;
  }();
  return t;
}

void BM_Type4Evaluate(benchmark::State& state) {
  auto& t = tint();
  if (!t.fn) {
    state.SkipWithError("corpus file not present");
    return;
  }
  std::vector<double> in{0.5, 0.25, 0.125};
  for (auto _ : state) {
    auto out = t.fn->Evaluate(in);
    benchmark::DoNotOptimize(out);
  }
}
// The count equals the repeat count in the ghostscript script. This row shows nanoseconds per
// evaluation and the other milliseconds per million, so the two figures compare directly: 250 ms
// for 1,000,000 runs is 250 ns each.
BENCHMARK(BM_Type4Evaluate)->Iterations(1000000)->Unit(benchmark::kNanosecond);

void BM_GhostscriptType4(benchmark::State& state) {
  auto& t = tint();
  if (t.program.empty() || std::system("command -v gs >/dev/null 2>&1") != 0) {
    state.SkipWithError("ghostscript or corpus file not present");
    return;
  }
  fs::path ps = workDir() / "tint.ps";
  // The first usertime stays on the stack under the loop, and mark with cleartomark drops whatever
  // p leaves, so the stack doesn't grow. With readings 120 and 870, exch sub gives 870 - 120 =
  // 750, which "=" prints.
  std::ofstream(ps) << "/p " << t.program << " bind def\n"
                    << "usertime 1000000 { mark 0.5 0.25 0.125 p cleartomark } repeat usertime exch sub =\n";
  for (auto _ : state) {
    std::string cmd = "gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + ps.string() + " > " + (workDir() / "gs.txt").string();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ghostscript failed");
      return;
    }
    // The script prints milliseconds and SetIterationTime takes seconds, so 750 becomes 0.75.
    // Ghostscript's start-up falls outside the two readings and isn't counted.
    state.SetIterationTime(std::strtod(readFile(workDir() / "gs.txt").c_str(), nullptr) / 1000.0);
  }
}
BENCHMARK(BM_GhostscriptType4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);  // for 1,000,000 runs

// A linear congruential generator, so the same seed gives the same bytes in every run. The
// unsigned product wraps modulo 2^32 by design. Bits 16 to 23 are used because the lowest bits of
// such a generator repeat after short periods.
common::Bytes randomBytes(std::size_t n, std::uint32_t seed) {
  common::Bytes b(n);
  for (auto& x : b) {
    seed = seed * 1103515245u + 12345u;
    x = static_cast<std::uint8_t>(seed >> 16);
  }
  return b;
}

// The caller must supply kSide * kSide * comps bytes; the length isn't checked here.
model::Image squareImage(int comps, common::Bytes data) {
  model::Image img;
  img.Width = kSide;
  img.Height = kSide;
  img.BitsPerComponent = 8;
  img.ColorComponents = comps;
  img.Data = std::move(data);
  return img;
}

// Runs an ImageMagick command; the iteration time is its wall time. Gives the output bytes.
std::string runMagick(benchmark::State& state, const std::string& cmd, const fs::path& out) {
  // The measured time includes starting the process, reading its input and writing its output. The
  // result is read back only after the clock has stopped.
  auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) {
    state.SkipWithError("ImageMagick failed");
    return {};
  }
  state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return readFile(out);
}

// Outputs of different length can't be paired byte by byte, so the sum of both lengths is
// returned: 48,000,000 against an empty peer gives 48,000,000.
std::size_t mismatches(const common::Bytes& ours, const std::string& peer) {
  if (ours.size() != peer.size()) return ours.size() + peer.size();
  std::size_t n = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    // A difference of 1 is allowed for rounding: 100 against 101 passes, 100 against 102 counts.
    // The cast matters where char is signed, since 0xFF would otherwise read as -1.
    if (std::abs(int(ours[i]) - int(static_cast<unsigned char>(peer[i]))) > 1) ++n;
  }
  return n;
}

// One image shared by both CMYK benchmarks, so the two converters work on identical bytes.
const model::Image& cmykImage() {
  static model::Image img = squareImage(4, randomBytes(std::size_t{kSide} * kSide * 4, 7));
  return img;
}

void BM_CmykImageToRGB(benchmark::State& state) {
  auto cs = model::NewPdfColorspaceDeviceCMYK();
  common::Bytes last;
  for (auto _ : state) {
    auto out = cs->ImageToRGB(cmykImage());
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    // Keeps only the last result, which is written to disk after the timed loop.
    last = std::move(out->Data);
  }
  writeFile(workDir() / "cmyk_ours.rgb", last);
}
BENCHMARK(BM_CmykImageToRGB)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ImageMagickCmyk(benchmark::State& state) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) {
    state.SkipWithError("ImageMagick not installed");
    return;
  }
  writeFile(workDir() / "cmyk.raw", cmykImage().Data);
  std::string size = std::to_string(kSide) + "x" + std::to_string(kSide);
  std::string peer;
  for (auto _ : state) {
    peer = runMagick(state,
                     "convert -size " + size + " -depth 8 cmyk:" + (workDir() / "cmyk.raw").string() +
                         " -colorspace sRGB -depth 8 rgb:" + (workDir() / "cmyk_magick.rgb").string(),
                     workDir() / "cmyk_magick.rgb");
  }
  // Converts once more outside the timed loop, just to compare with the peer's last output. If the
  // conversion fails, the counter is left out.
  auto ours = model::NewPdfColorspaceDeviceCMYK()->ImageToRGB(cmykImage());
  if (ours) state.counters["mismatches"] = static_cast<double>(mismatches(ours->Data, peer));
}
BENCHMARK(BM_ImageMagickCmyk)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The palette is kept as raw bytes beside the colour space because ImageMagick needs it as an
// image of its own.
struct IndexedSetup {
  std::shared_ptr<model::PdfColorspace> cs;
  model::Image img;
  common::Bytes palette;
};

IndexedSetup& indexed() {
  static IndexedSetup s = [] {
    IndexedSetup s;
    s.palette = randomBytes(256 * 3, 11);
    std::string hex;
    for (auto b : s.palette) hex += fmt::format("{:02x}", b);
    // 255 is the highest index, so the palette has 256 entries of 3 bytes, 768 in all, and every
    // possible byte in the random image is a valid index.
    auto arr = core::MakeArray({core::MakeName("Indexed"), core::MakeName("DeviceRGB"), core::MakeInteger(255),
                                core::MakeHexString(std::string(s.palette.begin(), s.palette.end()))});
    auto cs = model::NewPdfColorspaceFromPdfObject(arr);
    if (cs) s.cs = *cs;
    s.img = squareImage(1, randomBytes(std::size_t{kSide} * kSide, 13));
    return s;
  }();
  return s;
}

void BM_IndexedImageToRGB(benchmark::State& state) {
  auto& s = indexed();
  if (!s.cs) {
    state.SkipWithError("Indexed space did not load");
    return;
  }
  for (auto _ : state) {
    auto out = s.cs->ImageToRGB(s.img);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->Data.data());
  }
}
BENCHMARK(BM_IndexedImageToRGB)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ImageMagickClut(benchmark::State& state) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) {
    state.SkipWithError("ImageMagick not installed");
    return;
  }
  auto& s = indexed();
  writeFile(workDir() / "index.raw", s.img.Data);
  writeFile(workDir() / "palette.raw", s.palette);
  std::string size = std::to_string(kSide) + "x" + std::to_string(kSide);
  std::string peer;
  for (auto _ : state) {
    // The indices are read as a gray image and the palette as a single row of 256 RGB pixels, so
    // gray value v selects column v. Integer interpolation takes a palette pixel as it is instead
    // of blending neighbours, which would invent colours.
    peer = runMagick(state,
                     "convert -size " + size + " -depth 8 gray:" + (workDir() / "index.raw").string() +
                         " -size 256x1 -depth 8 rgb:" + (workDir() / "palette.raw").string() +
                         " -interpolate integer -clut -depth 8 rgb:" + (workDir() / "index_magick.rgb").string(),
                     workDir() / "index_magick.rgb");
  }
  auto ours = s.cs->ImageToRGB(s.img);
  if (ours) state.counters["mismatches"] = static_cast<double>(mismatches(ours->Data, peer));
}
BENCHMARK(BM_ImageMagickClut)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of using BENCHMARK_MAIN because the work directory has to be removed after
// the last benchmark.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing. If no benchmark has used the
  // directory, this call creates it and then deletes it.
  fs::remove_all(workDir(), ec);
  return 0;
}
