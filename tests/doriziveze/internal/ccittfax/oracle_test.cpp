// The fax codec against data made by libtiff (tiffcp), ImageMagick and ghostscript, and our
// output read back by ghostscript. The tools run at test time; images are
// ImageMagick drawings at widths that matter (odd, past the 2,560-pixel make-up codes, fax
// width at 200 dpi, where libtiff codes two-dimensionally with K = 4).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "doriziveze/internal/ccittfax/encoder.h"

namespace doriziveze::internal::ccittfax {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::vector<std::uint8_t>>;

bool haveTools() {
  return std::system("command -v tiffcp >/dev/null && command -v convert >/dev/null && command -v gs >/dev/null") == 0;
}

void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " 2>/dev/null").c_str()), 0) << cmd; }

Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The one strip of a TIFF with the fields the tests need.
struct Tiff {
  int width = 0, height = 0, compression = 0;
  std::uint32_t t4Options = 0;
  Bytes strip;
};

Tiff readTiff(const fs::path& p) {
  const Bytes b = readFile(p);
  Tiff t;
  if (b.size() < 8) return t;
  const bool le = b[0] == 'I';
  auto u16 = [&](std::size_t o) -> std::uint32_t { return le ? b[o] | b[o + 1] << 8 : b[o] << 8 | b[o + 1]; };
  auto u32 = [&](std::size_t o) -> std::uint32_t {
    return le ? u16(o) | u16(o + 2) << 16 : u16(o) << 16 | u16(o + 2);
  };
  std::size_t ifd = u32(4);
  const std::uint32_t n = u16(ifd);
  std::uint32_t offset = 0, count = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    const std::uint32_t tag = u16(e), type = u16(e + 2);
    const std::uint32_t val = type == 3 ? u16(e + 8) : u32(e + 8);
    if (tag == 256) t.width = static_cast<int>(val);
    if (tag == 257) t.height = static_cast<int>(val);
    if (tag == 259) t.compression = static_cast<int>(val);
    if (tag == 292) t.t4Options = val;
    if (tag == 273) offset = val;
    if (tag == 279) count = val;
  }
  t.strip.assign(b.begin() + offset, b.begin() + offset + count);
  return t;
}

// Rows of 0 and 1 from an uncompressed one-bit strip (rows padded to bytes).
Rows unpack(const Tiff& t) {
  Rows rows;
  const std::size_t stride = (static_cast<std::size_t>(t.width) + 7) / 8;
  for (int y = 0; y < t.height; ++y) {
    std::vector<std::uint8_t> r;
    for (int x = 0; x < t.width; ++x) {
      r.push_back((t.strip[y * stride + static_cast<std::size_t>(x) / 8] >> (7 - x % 8)) & 1);
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

Rows toRows(const DecodedRows& d) {
  Rows r;
  for (std::size_t i = 0; i < d.size(); ++i) r.emplace_back(d[i].begin(), d[i].end());
  return r;
}

// Compares row by row and shows the first difference only.
void expectSameRows(const Rows& got, const Rows& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t r = 0; r < got.size(); ++r) {
    if (got[r] == want[r]) continue;
    std::size_t x = 0;
    while (x < got[r].size() && x < want[r].size() && got[r][x] == want[r][x]) ++x;
    ADD_FAILURE() << "row " << r << " differs from pixel " << x << " (lengths " << got[r].size() << ", "
                  << want[r].size() << ")";
    return;
  }
}

struct Image {
  std::string name;
  fs::path tif;  // uncompressed
  Rows rows;     // stored bits: 0 white for the fax coders
  int width;
};

class FaxOracle : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!haveTools()) return;
    dir_ = fs::temp_directory_path() / ("ccitt_oracle_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    struct Spec {
      const char* name;
      int w, h, dpi;
      std::string draw;
    };
    const Spec specs[] = {
        {"odd", 301, 150, 72,
         "-draw 'circle 80,70 80,20' -draw 'rectangle 150,10 290,40' -draw 'line 0,149 300,0' -pointsize 20 "
         "-annotate +10+130 'Fax text 0123'"},
        {"wide", 3001, 60, 72, "-draw 'rectangle 100,5 2900,20' -draw 'rectangle 0,30 3000,33' -pointsize 24 "
                               "-annotate +2950+55 'W' -draw 'line 0,59 3000,40'"},
        {"fax", 1728, 120, 200, "-pointsize 18 -annotate +20+40 'Lorem ipsum dolor sit amet, 200 dpi' "
                                "-draw 'circle 900,60 900,10' -draw 'rectangle 1500,80 1727,119'"},
    };
    for (const auto& s : specs) {
      const fs::path tif = dir_ / (std::string(s.name) + ".tif");
      run("convert -size " + std::to_string(s.w) + "x" + std::to_string(s.h) + " xc:white -fill black " + s.draw +
          " -monochrome -depth 1 -density " + std::to_string(s.dpi) + " -units PixelsPerInch -compress none '" + tif.string() + "'");
      Tiff t = readTiff(tif);
      images_.push_back({s.name, tif, unpack(t), s.w});
    }
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (!haveTools()) GTEST_SKIP() << "tiffcp, ImageMagick or ghostscript missing";
  }

  // Whether the stored bits 1 are black: ImageMagick writes min-is-black TIFFs for drawings,
  // and libtiff codes the stored bits as they are (0 a white run).
  static Encoder params(int k, int columns) {
    Encoder e;
    e.K = k;
    e.Columns = columns;
    e.EndOfBlock = true;
    e.BlackIs1 = true;
    return e;
  }

  static void expectDecodes(const Encoder& e, const Bytes& data, const Rows& want, const std::string& what) {
    SCOPED_TRACE(what);
    auto d = e.Decode(data);
    ASSERT_TRUE(d) << d.error().message();
    expectSameRows(toRows(*d), want);
  }

  static inline fs::path dir_;
  static inline std::vector<Image> images_;
};

TEST_F(FaxOracle, LibtiffStripsDecode) {
  struct Coding {
    const char* arg;
    bool twoD;
  };
  const Coding codings[] = {{"g3:1d", false}, {"g3:2d", true}, {"g3:1d:fill", false}, {"g3:2d:fill", true}, {"g4", false}};
  for (const auto& img : images_) {
    for (const auto& c : codings) {
      std::string file = img.name + "_" + c.arg + ".tif";
      std::replace(file.begin(), file.end(), ':', '_');
      const fs::path out = dir_ / file;
      run("tiffcp -r 1000000 -c " + std::string(c.arg) + " '" + img.tif.string() + "' '" + out.string() + "'");
      const Tiff t = readTiff(out);
      const std::string what = img.name + " " + c.arg;
      if (t.compression == 4) {
        expectDecodes(params(-1, img.width), t.strip, img.rows, what);
        continue;
      }
      // Every row has its line end; libtiff writes no return-to-control pattern.
      for (int k : c.twoD ? std::vector<int>{1, 2, 4, 8} : std::vector<int>{0}) {
        for (int flags = 0; flags < 4; ++flags) {
          Encoder e = params(k, img.width);
          e.EndOfLine = flags & 1;
          e.EncodedByteAlign = flags & 2;
          expectDecodes(e, t.strip, img.rows, what + " K " + std::to_string(k) + " flags " + std::to_string(flags));
        }
      }
    }
  }
}

// The image's stored rows, padded to bytes, as ghostscript's filters read and write them.
Bytes packPadded(const Rows& rows) {
  Bytes out;
  for (const auto& r : rows) {
    const std::size_t at = out.size();
    out.resize(at + (r.size() + 7) / 8);
    for (std::size_t x = 0; x < r.size(); ++x) {
      if (r[x]) out[at + x / 8] = static_cast<std::uint8_t>(out[at + x / 8] | (0x80 >> (x % 8)));
    }
  }
  return out;
}

void writeFile(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs `in` through ghostscript's filter NAME (CCITTFaxEncode or CCITTFaxDecode) with e's
// parameters.
Bytes ghostscript(const fs::path& dir, const std::string& name, const Encoder& e, const Bytes& in) {
  const fs::path src = dir / "gs_in.bin", dst = dir / "gs_out.bin", ps = dir / "gs.ps";
  writeFile(src, in);
  auto b = [](bool v) { return v ? std::string("true") : std::string("false"); };
  std::ofstream(ps) << "/in (" << src.string() << ") (r) file def\n/out (" << dst.string() << ") (w) file def\n"
                    << "/f " << (name == "CCITTFaxDecode" ? "in" : "out") << " << /K " << e.K << " /Columns " << e.Columns
                    << " /EncodedByteAlign " << b(e.EncodedByteAlign) << " /EndOfLine " << b(e.EndOfLine)
                    << " /EndOfBlock " << b(e.EndOfBlock) << " /BlackIs1 " << b(e.BlackIs1)
                    << (e.Rows > 0 ? " /Rows " + std::to_string(e.Rows) : std::string()) << " >> /" << name
                    << " filter def\n/buf 65536 string def\n"
                    << (name == "CCITTFaxDecode" ? "{ f buf readstring exch out exch writestring not {exit} if } loop\n"
                                                 : "{ in buf readstring exch f exch writestring not {exit} if } loop\n")
                    << "f closefile out closefile\n";
  run("gs -q -dNOSAFER -dBATCH -dNODISPLAY '" + ps.string() + "'");
  return readFile(dst);
}

TEST_F(FaxOracle, ImageMagickAndGhostscriptDataDecode) {
  for (const auto& img : images_) {
    for (const char* c : {"Group4", "Fax"}) {
      const fs::path out = dir_ / (img.name + "_" + c + ".tif");
      run("convert '" + img.tif.string() + "' -define tiff:rows-per-strip=1000000 -compress " + c + " '" + out.string() + "'");
      const Tiff t = readTiff(out);
      const bool g4 = t.compression == 4;
      ASSERT_TRUE(g4 || t.compression == 3);
      // ImageMagick writes these min-is-white: stored 0 bits are black.
      Encoder e = params(g4 ? -1 : (t.t4Options & 1) ? 4 : 0, img.width);
      e.BlackIs1 = false;
      expectDecodes(e, t.strip, img.rows, img.name + " ImageMagick " + c);
    }
    // Ghostscript codes 0 bits as black with BlackIs1 false. Its runs cost a process each:
    // the full set of parameters on the first image only.
    if (&img != &images_.front()) continue;
    const Bytes packed = packPadded(img.rows);
    for (int k : {0, 2, -1}) {
      for (int flags = 0; flags < 8; ++flags) {
        Encoder e = params(k, img.width);
        e.BlackIs1 = false;
        e.EncodedByteAlign = flags & 1;
        e.EndOfLine = flags & 2;
        e.EndOfBlock = flags & 4;
        e.Rows = static_cast<int>(img.rows.size());
        expectDecodes(e, ghostscript(dir_, "CCITTFaxEncode", e, packed), img.rows,
                      img.name + " ghostscript K " + std::to_string(k) + " flags " + std::to_string(flags));
      }
    }
  }
}

TEST_F(FaxOracle, OurCodingDecodesWithGhostscript) {
  for (const auto& img : images_) {
    const Bytes packed = packPadded(img.rows);
    for (int k : {0, 2, -1}) {
      for (int flags = 0; flags < 8; ++flags) {
        Encoder e = params(k, img.width);
        e.EncodedByteAlign = flags & 1;
        e.EndOfBlock = flags & 2;
        e.BlackIs1 = flags & 4;
        const std::string what = img.name + " K " + std::to_string(k) + " flags " + std::to_string(flags);
        SCOPED_TRACE(what);
        const Bytes coded = e.Encode(img.rows);
        auto back = e.Decode(coded);
        ASSERT_TRUE(back) << back.error().message();
        expectSameRows(toRows(*back), img.rows);
        // Ghostscript drops the last row of two-dimensional Group 3 without alignment or end
        // pattern; our decoder covers that form.
        if (&img == &images_.front() && !(k > 0 && !e.EncodedByteAlign && !e.EndOfBlock)) {
          SCOPED_TRACE("ghostscript");
          Tiff gs;  // its rows padded to bytes, the padding bits its own
          gs.width = img.width;
          gs.height = static_cast<int>(img.rows.size());
          gs.strip = ghostscript(dir_, "CCITTFaxDecode", e, coded);
          ASSERT_EQ(gs.strip.size(), packed.size());
          expectSameRows(unpack(gs), img.rows);
        }
      }
    }
  }
}

}  // namespace
}  // namespace doriziveze::internal::ccittfax
