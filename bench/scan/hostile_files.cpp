// Writes the hostile fixtures into a folder, so that what the scanner does with them can be
// measured by hand (e.g. /usr/bin/time -v velmorandi scanfile DIR/bomb.pdf):
//   hostile_files DIR
// crash.pdf, stall.pdf, bomb.pdf, bombs10.zip (ten bombs, deflated) and bombs100.mbox (100
// messages with the bomb attached). Prints each file's name and size.
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../tests/e2e/hostile_fixtures.h"

namespace {

// A raw deflate stream (no zlib header), as ZIP members hold them.
std::optional<std::string> rawDeflate(std::string_view in) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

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
  const std::pair<const char*, std::string> files[] = {
      {"crash.pdf", hostile::ShadingCrashPdf()},
      {"stall.pdf", hostile::SampledFunctionStallPdf()},
      {"bomb.pdf", bomb},
      {"bombs10.zip", hostile::ZipOf(bombs, rawDeflate)},
      {"bombs100.mbox", hostile::MboxWithPdfAttachments(bomb, 100)},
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
