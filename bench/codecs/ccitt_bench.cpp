// Fax decoding and encoding beside libtiff, one run: 20 A4 text pages rendered at 300 dpi by
// ghostscript, coded as Group 4. Peer: `tiffcp -c none` over the Group 4 TIFF (decoding) and
// `tiffcp -c g4` over the uncompressed TIFF (encoding), best of 5. Ours: the filter's
// DecodeBytes of the same strips, Encode of the same pages from their pixel rows, and the
// filter's EncodeBytes of them as sample bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doriziveze/core/ccittfax_encoder.h"
#include "doriziveze/internal/ccittfax/encoder.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

struct Page {
  int width = 0, height = 0;
  Bytes strip;
};

Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Pages of a little-endian TIFF with one strip each.
std::vector<Page> readPages(const fs::path& p) {
  const Bytes b = readFile(p);
  auto u16 = [&](std::size_t o) -> std::uint32_t { return b[o] | b[o + 1] << 8; };
  auto u32 = [&](std::size_t o) -> std::uint32_t { return u16(o) | u16(o + 2) << 16; };
  std::vector<Page> pages;
  for (std::size_t ifd = u32(4); ifd != 0 && ifd + 2 <= b.size();) {
    Page pg;
    std::uint32_t off = 0, count = 0;
    const std::uint32_t n = u16(ifd);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::size_t e = ifd + 2 + 12 * i;
      const std::uint32_t tag = u16(e), val = u16(e + 2) == 3 ? u16(e + 8) : u32(e + 8);
      if (tag == 256) pg.width = static_cast<int>(val);
      if (tag == 257) pg.height = static_cast<int>(val);
      if (tag == 273) off = val;
      if (tag == 279) count = val;
    }
    pg.strip.assign(b.begin() + off, b.begin() + off + count);
    pages.push_back(std::move(pg));
    ifd = u32(ifd + 2 + 12 * n);
  }
  return pages;
}

double bestOf5(const std::string& cmd) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("ccitt_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream ps(dir / "text.ps");
    ps << "/Courier findfont 10 scalefont setfont\n";
    for (int page = 0; page < 20; ++page) {
      for (int line = 0; line < 70; ++line) {
        ps << "40 " << 800 - line * 11 << " moveto (";
        for (int w = 0; w < 12; ++w) ps << "word" << (page * 977 + line * 31 + w * 7) % 1000 << ' ';
        ps << ") show\n";
      }
      ps << "showpage\n";
    }
  }
  const std::string d = dir.string();
  if (std::system(("gs -q -dNOPAUSE -dBATCH -sDEVICE=tiffg4 -sPAPERSIZE=a4 -r300 -o '" + d + "/raw.tif' '" + d +
                   "/text.ps' && tiffcp -r 1000000 -c g4 '" + d + "/raw.tif' '" + d + "/g4.tif' && tiffcp -r 1000000 -c none '" +
                   d + "/raw.tif' '" + d + "/none.tif'").c_str()) != 0) {
    std::fprintf(stderr, "ccitt_bench: ghostscript or tiffcp failed\n");
    return 1;
  }
  const auto g4 = readPages(dir / "g4.tif");
  const auto plain = readPages(dir / "none.tif");
  double mpix = 0;
  for (const auto& p : g4) mpix += static_cast<double>(p.width) * p.height / 1e6;

  const double peerDecode = bestOf5("tiffcp -c none '" + d + "/g4.tif' '" + d + "/o1.tif'");
  const double peerEncode = bestOf5("tiffcp -r 1000000 -c g4 '" + d + "/none.tif' '" + d + "/o2.tif'");

  using namespace doriziveze;
  double ourDecode = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    for (const auto& p : g4) {
      core::CCITTFaxEncoder f;
      f.K = -1;
      f.Columns = p.width;
      auto out = f.DecodeBytes(p.strip);
      if (!out) return 1;
    }
    ourDecode = std::min(ourDecode, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  // Pixel rows of every page, one byte per pixel (stored 0 is white for the fax coders).
  std::vector<std::vector<std::vector<std::uint8_t>>> rows;
  for (const auto& p : plain) {
    std::vector<std::vector<std::uint8_t>> r;
    const std::size_t stride = (static_cast<std::size_t>(p.width) + 7) / 8;
    for (int y = 0; y < p.height; ++y) {
      std::vector<std::uint8_t> row(static_cast<std::size_t>(p.width));
      for (int x = 0; x < p.width; ++x) row[x] = (p.strip[y * stride + x / 8] >> (7 - x % 8)) & 1;
      r.push_back(std::move(row));
    }
    rows.push_back(std::move(r));
  }
  double ourEncode = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    for (std::size_t k = 0; k < rows.size(); ++k) {
      internal::ccittfax::Encoder e;
      e.K = -1;
      e.Columns = plain[k].width;
      e.EndOfBlock = true;
      e.BlackIs1 = true;
      auto out = e.Encode(rows[k]);
      if (out.empty()) return 1;
    }
    ourEncode = std::min(ourEncode, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  // The filter's road: one sample byte per pixel (255 white), as a PDF writer gives them.
  std::vector<std::vector<std::uint8_t>> samples;
  for (const auto& r : rows) {
    std::vector<std::uint8_t> s;
    for (const auto& row : r) {
      for (std::uint8_t px : row) s.push_back(px == 0 ? 255 : 0);
    }
    samples.push_back(std::move(s));
  }
  double ourFilterEncode = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    for (std::size_t k = 0; k < samples.size(); ++k) {
      core::CCITTFaxEncoder f;
      f.K = -1;
      f.Columns = plain[k].width;
      auto out = f.EncodeBytes(samples[k]);
      if (!out || out->empty()) return 1;
    }
    ourFilterEncode = std::min(ourFilterEncode, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::printf("pages %zu, %.1f Mpixel\n", g4.size(), mpix);
  std::printf("decode: ours %.1f Mpx/s, tiffcp %.1f Mpx/s, ratio %.2f\n", mpix / ourDecode, mpix / peerDecode,
              peerDecode / ourDecode);
  std::printf("encode: ours %.1f Mpx/s, tiffcp %.1f Mpx/s, ratio %.2f\n", mpix / ourEncode, mpix / peerEncode,
              peerEncode / ourEncode);
  std::printf("encode, filter samples: ours %.1f Mpx/s, tiffcp %.1f Mpx/s, ratio %.2f\n", mpix / ourFilterEncode,
              mpix / peerEncode, peerEncode / ourFilterEncode);
  fs::remove_all(dir);
  return 0;
}
