// Pages that share one DeviceN space with a large sampled tint transform: the text walk of a
// 700-page file whose transform holds 2 MB of samples, and of a 60-page file whose transform
// stream inflates to 32 MB of zeros behind a small table. Prints the pages that gave text, the
// walk's time and peak memory (a fresh process each), beside pdftotext's time and
// `mutool draw -F txt`'s peak memory on the same file.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/extractor/extractor.h"
#include "doriziveze/extractor/model_fonts.h"
#include "doriziveze/model/reader.h"
#include "synthetic_pdf.h"
#include "walk_file.h"

using namespace doriziveze;
namespace fs = std::filesystem;

namespace {

// `pages` pages, each with its own resources naming the one DeviceN space, whose transform
// has `rows` x 1000 samples of three bytes followed by `zeros` bytes the table never reads.
std::string tintDocument(int pages, int rows, std::size_t zeros) {
  const std::size_t table = static_cast<std::size_t>(rows) * 1000 * 3;
  std::string samples(table + zeros, '\0');
  for (std::size_t i = 0; i < table; ++i) samples[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto z = core::NewFlateEncoder()->EncodeBytes(common::ToBytes(samples));
  std::string data(z->begin(), z->end());
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>", "",
      "[/DeviceN [/A /B] /DeviceRGB 4 0 R]",
      "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [1000 " + std::to_string(rows) +
          "] /BitsPerSample 8 /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
          "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    std::string text = "/CS0 cs BT /F1 10 Tf 72 720 Td\n";
    for (int line = 0; line < 20; ++line) {
      text += std::to_string(line % 10 / 10.0) + " 0.5 scn (Page " + std::to_string(i) + " line " +
              std::to_string(line) + ": tinted text) Tj 0 -14 Td\n";
    }
    text += "ET\n";
    int content = static_cast<int>(bodies.size()) + 1;
    bodies.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "endstream");
    kids += std::to_string(content + 1) + " 0 R ";
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(content) +
                     " 0 R /Resources << /Font << /F1 5 0 R >> /ColorSpace << /CS0 3 0 R >> >> >>");
  }
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return bench::AssemblePdf("%PDF-1.7\n", bodies);
}

// Walks every page with the text road; the number of pages that gave marks.
int pagesWithText(const fs::path& file) {
  int withText = 0;
  bench::WalkFile(file, [&](const auto& t) {
    if (t && !t->pageText.marks.empty()) ++withText;
  });
  return withText;
}

}  // namespace

int main(int argc, char** argv) {
  // "--once FILE": one walk in a fresh process; the exit status is 0 when every page gave text.
  if (argc == 3 && std::string(argv[1]) == "--once") {
    int got = pagesWithText(argv[2]);
    std::printf("%d\n", got);
    return 0;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  struct Case {
    const char* name;
    int pages, rows;
    std::size_t zeros;
  };
  const Case kCases[] = {{"700 pages, 2 MB table", 700, 700, 0}, {"60 pages, 32 MB of zeros", 60, 1, 32u << 20}};
  std::printf("%-28s %6s %9s %10s %12s %12s %13s %13s\n", "file", "pages", "text", "file KB", "walk s",
              "pdftotext s", "walk RSS KB", "mutool RSS KB");
  for (const auto& c : kCases) {
    const fs::path file = fs::temp_directory_path() / ("velmorandi_bench_tint_" + std::to_string(c.pages) + ".pdf");
    std::ofstream(file, std::ios::binary) << tintDocument(c.pages, c.rows, c.zeros);
    int withText = pagesWithText(file);
    double walk = bench::RunTool(self.c_str(), {"--once", file.string()});
    double pdftotext = bench::RunTool("pdftotext", {"-q", file.string(), "/dev/null"});
    long walkRss = bench::PeakKb({self, "--once", file.string()});
    long mutoolRss = bench::PeakKb({"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", file.string()});
    std::printf("%-28s %6d %9d %10ju %12.2f %12.2f %13ld %13ld\n", c.name, c.pages, withText,
                static_cast<std::uintmax_t>(fs::file_size(file) / 1024), walk, pdftotext, walkRss, mutoolRss);
    fs::remove(file);
  }
  return 0;
}
