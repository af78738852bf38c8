// Writes the text of every page of a PDF, as the scan's known-form step reads it
// (pdfiumw::ExtractTextPages), to <prefix>-<page index from 0>.txt. Used to make the
// known-form corpus under data/detectors/documents/irs/:
//   formpages ../shared/data/irs-forms/fw4.pdf data/detectors/documents/irs/fw4.pdf
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "fileutil/regular_file.h"
#include "pdfiumw/pdfiumw.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: formpages FILE.pdf OUTPUT_PREFIX\n");
    return 2;
  }
  if (auto size = fileutil::CheckRegularFile(argv[1]); !size) {
    std::fprintf(stderr, "%s\n", size.error().message().c_str());
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (!pdfiumw::InitPool()) return 1;
  auto pages = pdfiumw::ExtractTextPages(ss.str());
  if (pages.empty()) return 1;
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string out = std::string(argv[2]) + "-" + std::to_string(i) + ".txt";
    std::ofstream(out, std::ios::binary) << pages[i];
    std::printf("%s %zu\n", out.c_str(), pages[i].size());
  }
  return 0;
}
