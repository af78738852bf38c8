// Writes the hostile fixtures into a folder, so that what the scanner does with them can be
// measured by hand (e.g. /usr/bin/time -v velmorandi scanfile DIR/bomb.pdf):
//   hostile_files DIR
// crash.pdf, crash_tint.pdf, crash_ps.pdf, stall.pdf, bomb.pdf, images.pdf, bombs10.zip (ten
// bombs, deflated), bombs100.mbox (100 messages with the bomb attached), and for OCR:
// noise3000.png and noise6000.png (a tile of random bits repeated), noise400.pdf (400 pages
// that each draw one 2000 x 2000 such image), noise4.zip (four noise6000.png) and
// blank10000.png (100 million white pixels), and lines4000.png, lines6000.png and lines10000.png
// (diagonal lines, whose page layout the OCR engine's cancel hook does not reach), and
// lines_page2.pdf (a page of text with an SSN, then a page of such lines). Prints each file's
// name and size.
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../../tests/e2e/hostile_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: hostile_files DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::printf("cannot make %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  const std::string bomb = hostile::NestedFormBombPdf();
  std::vector<std::pair<std::string, std::string>> bombs;
  for (int i = 1; i <= 10; ++i) bombs.emplace_back("bomb" + std::to_string(i) + ".pdf", bomb);
  const std::string noise6000 = hostile::NoisePng(6000);
  std::vector<std::pair<std::string, std::string>> noises;
  for (int i = 1; i <= 4; ++i) noises.emplace_back("noise" + std::to_string(i) + ".png", noise6000);
  const std::pair<const char*, std::string> files[] = {
      {"crash.pdf", hostile::ShadingCrashPdf()},
      {"crash_tint.pdf", hostile::TintTransformCrashPdf()},
      {"crash_ps.pdf", hostile::DeepPostScriptCrashPdf()},
      {"stall.pdf", hostile::SampledFunctionStallPdf()},
      {"bomb.pdf", bomb},
      {"images.pdf", hostile::RepeatedImagePdf()},
      {"bombs10.zip", hostile::ZipOf(bombs, hostile::ZlibDeflate)},
      {"bombs100.mbox", hostile::MboxWithPdfAttachments(bomb, 100)},
      {"noise3000.png", hostile::NoisePng(3000)},
      {"noise6000.png", noise6000},
      {"noise400.pdf", hostile::NoiseImagePagesPdf(400)},
      {"noise4.zip", hostile::ZipOf(noises)},
      {"blank10000.png", hostile::BlankPng(10000)},
      {"lines4000.png", hostile::DiagonalLinesPng(4000)},
      {"lines6000.png", hostile::DiagonalLinesPng(6000)},
      {"lines10000.png", hostile::DiagonalLinesPng(10000)},
      {"lines_page2.pdf", hostile::TextThenDiagonalLinesPdf(4000)},
  };
  for (const auto& [name, bytes] : files) {
    const std::filesystem::path p = dir / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::printf("cannot write %s\n", p.c_str());
      return 1;
    }
    std::printf("%-14s %8zu bytes\n", name, bytes.size());
  }
  return 0;
}
