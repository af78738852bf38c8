// Fonts over the text-bearing files of the shared corpus (skipped when it is absent):
// (a) loading each font object of a file once, as the document's font cache does: time per load,
//     CID fonts without ToUnicode apart, and fonts over a predefined CMap on its first use (CMap
//     cache emptied) and afterwards;
// (b) the codes the font walker shows, through BytesToCharcodes, CharcodesToStrings and
//     GetCharMetrics: time per code.
// Beside it, as the peer: pdftotext on the same files, its wall time per file divided by the
// non-space characters it prints.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/internal/cmap/cmap.h"
#include "fonts_walk.h"

namespace {

namespace fs = std::filesystem;
namespace model = doriziveze::model;
namespace cmap = doriziveze::internal::cmap;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The corpus files whose pdftotext reference text is not empty.
std::vector<fs::path> textFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  std::ifstream in(dir / "manifest.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
    if (cols.size() > 6 && cols[3].empty() && cols[6] != "0" && !cols[6].empty()) out.push_back(dir / "files" / cols[0]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The bytes of one code as its font splits them: one byte for simple fonts, the matching
// codespace's width over a code-to-CID CMap, two bytes for Identity.
void appendCode(const model::PdfFont& f, model::CharCode code, std::string& out) {
  int n = 1;
  if (auto* t0 = dynamic_cast<const model::pdfFontType0*>(f.actualFont())) {
    n = 2;
    if (t0->codeToCID) {
      for (const auto& cs : t0->codeToCID->Codespaces()) {
        if (code >= cs.Low && code <= cs.High) {
          n = cs.NumBytes;
          break;
        }
      }
    }
  }
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>((code >> (8 * i)) & 0xFF);
}

struct Run {
  const model::PdfFont* font;
  std::string bytes;
  std::size_t codes = 0;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void printLoads(const char* what, const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  std::printf("  %-40s %6zu loads, median %8.1f us, mean %8.1f us, max %9.1f us\n", what, v.size(), median(v),
              v.empty() ? 0 : sum / static_cast<double>(v.size()), v.empty() ? 0 : *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main() {
  const fs::path dir = fs::path(VELMORANDI_SHARED_DIR) / "corpus" / "pdf";
  if (!fs::exists(dir / "files")) {
    std::printf("corpus not present: skipped\n");
    return 0;
  }
  std::vector<double> loads, cidNoToUnicode, cmapFirst, cmapAfter, encodingAlone, ucs2Alone;
  double decodeMicros = 0, peerMicros = 0;
  std::uint64_t codes = 0, peerChars = 0;
  int files = 0;
  for (const auto& path : textFiles(dir)) {
    auto src = doriziveze::common::FileReadSeeker::Open(path.string());
    if (!src) continue;
    auto reader = model::NewPdfReader(std::move(src).value());
    if (!reader) continue;
    auto pages = (*reader)->GetNumPages();
    if (!pages) continue;
    ++files;
    // The walk loads each font object once and resolves the objects it reads; the loads below
    // then time the font layer, not the object parser.
    pdfprobe::FontWalker walker(**reader);
    std::vector<Run> runs;
    for (int p = 1; p <= *pages; ++p) {
      (void)walker.WalkPage(p, [&](const pdfprobe::ShownCode& sc) {
        if (runs.empty() || runs.back().font != sc.font->font.get()) runs.push_back({sc.font->font.get(), {}, 0});
        appendCode(*sc.font->font, sc.code, runs.back().bytes);
        ++runs.back().codes;
      });
    }
    for (const auto& f : walker.Fonts()) {
      if (!f->font) continue;
      auto* t0 = dynamic_cast<const model::pdfFontType0*>(f->font->actualFont());
      bool predefined = t0 && t0->codeToCID && cmap::IsPredefinedCMap(t0->codeToCID->Name());
      if (predefined) cmap::ClearPredefinedCMapCache();
      auto start = Clock::now();
      auto again = model::NewPdfFontFromPdfObject(f->obj);
      double first = micros(Clock::now() - start);
      loads.push_back(first);
      if (t0 && !f->font->baseFields()->toUnicodeCmap) cidNoToUnicode.push_back(first);
      if (predefined) {
        cmapFirst.push_back(first);
        start = Clock::now();
        again = model::NewPdfFontFromPdfObject(f->obj);
        cmapAfter.push_back(micros(Clock::now() - start));
        // Where a first use goes: the encoding CMap alone, and the descendant's UCS2 map alone.
        auto timeLoad = [](const std::string& name, std::vector<double>& into) {
          cmap::ClearPredefinedCMapCache();
          auto t = Clock::now();
          if (cmap::LoadPredefinedCMap(name)) into.push_back(micros(Clock::now() - t));
        };
        timeLoad(t0->codeToCID->Name(), encodingAlone);
        if (t0->DescendantFont && t0->DescendantFont->baseFields()->toUnicodeCmap) {
          const auto& ucs2 = t0->DescendantFont->baseFields()->toUnicodeCmap->Name();
          if (cmap::IsPredefinedCMap(ucs2)) timeLoad(ucs2, ucs2Alone);
        }
      }
    }
    auto start = Clock::now();
    double sink = 0;
    for (const auto& r : runs) {
      auto cs = r.font->BytesToCharcodes(
          doriziveze::common::ByteView(reinterpret_cast<const std::uint8_t*>(r.bytes.data()), r.bytes.size()));
      auto strings = r.font->CharcodesToStrings(cs);
      sink += static_cast<double>(strings.numMisses);
      for (auto c : cs) sink += r.font->GetCharMetrics(c).first.Wx;
      codes += r.codes;
    }
    decodeMicros += micros(Clock::now() - start);
    if (sink < 0) std::printf("%f", sink);
    // The peer: pdftotext's whole run on the file, per character it prints.
    start = Clock::now();
    FILE* pipe = popen(("pdftotext -q -enc UTF-8 '" + path.string() + "' - 2>/dev/null").c_str(), "r");
    if (!pipe) continue;
    std::uint64_t chars = 0;
    for (int ch; (ch = std::fgetc(pipe)) != EOF;) {
      if ((ch & 0xC0) != 0x80 && ch != ' ' && ch != '\n' && ch != '\r' && ch != '\t' && ch != '\f') ++chars;
    }
    pclose(pipe);
    peerMicros += micros(Clock::now() - start);
    peerChars += chars;
  }
  std::printf("%d text-bearing corpus files\n(a) font loads, each font object once (objects already parsed):\n", files);
  printLoads("all fonts", loads);
  printLoads("CID fonts without ToUnicode", cidNoToUnicode);
  printLoads("predefined CMap, first use (aim 2 ms)", cmapFirst);
  printLoads("predefined CMap, afterwards (aim 50 us)", cmapAfter);
  printLoads("  of which: the encoding CMap alone", encodingAlone);
  printLoads("  of which: the UCS2 map alone", ucs2Alone);
  double perCode = codes ? decodeMicros * 1000 / static_cast<double>(codes) : 0;
  double peerPerChar = peerChars ? peerMicros * 1000 / static_cast<double>(peerChars) : 0;
  std::printf("(b) %llu codes decoded and measured: %.1f ns per code\n", static_cast<unsigned long long>(codes), perCode);
  std::printf("peer: pdftotext, %llu non-space characters: %.1f ns per character (whole run)\n",
              static_cast<unsigned long long>(peerChars), peerPerChar);
  std::printf("ratio (b) / pdftotext: %.3f (aim: at most 1)\n", peerPerChar > 0 ? perCode / peerPerChar : 0);
  return 0;
}
