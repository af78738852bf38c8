// Our JBIG2 output against Debian's jbig2dec (and our own generic-region decoder): generic
// pages decode to the exact input, classified pages to the classifier's own reconstruction
// and close to the input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "doriziveze/internal/jbig2/document/document.h"
#include "doriziveze/internal/jbig2/encoder/classer/classer.h"
#include "../bitmap/pbm.h"
#include "decoded_page.h"

namespace doriziveze::internal::jbig2::document {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Matches the P4 raster that jbig2dec writes: (w + 7) / 8 bytes a row, leftmost pixel in the high
// bit, 1 for black. That is what lets a test compare rows with clean() byte for byte.
struct Page {
  std::int64_t w = 0, h = 0;
  Bytes rows;  // padded rows, pad bits 0
};

// Each test works in a scratch directory named after the process id, so test processes running
// side by side do not overwrite each other's in and out files.
class JBIG2Oracle : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp here, so dir_ stays empty; TearDown still runs and then finds
    // nothing to remove.
    if (std::system("command -v jbig2dec >/dev/null 2>&1") != 0) GTEST_SKIP() << "jbig2dec not installed";
    dir_ = fs::temp_directory_path() / ("jbig2enc_oracle_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload does not throw, so a failed cleanup cannot fail a test that passed.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static Bytes readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Splits a file of concatenated P4 images, the form in which several decoded pages arrive. It
  // stops at a wrong magic or a truncated raster and returns the pages read so far, so callers
  // must check the number of pages first.
  static std::vector<Page> readPBMs(const Bytes& d) {
    std::vector<Page> out;
    std::size_t i = 0;
    auto token = [&]() {
      // A header comment runs up to its newline; the newline itself is then dropped as whitespace
      // on the next turn of the loop.
      while (i < d.size() && (std::isspace(d[i]) || d[i] == '#')) {
        if (d[i] == '#') {
          while (i < d.size() && d[i] != '\n') ++i;
        } else {
          ++i;
        }
      }
      std::string t;
      while (i < d.size() && !std::isspace(d[i])) t += static_cast<char>(d[i++]);
      return t;
    };
    while (i < d.size()) {
      if (token() != "P4") break;
      Page p;
      p.w = std::stoll(token());
      p.h = std::stoll(token());
      // Exactly one whitespace byte separates the height from the raster. Skipping more would eat
      // pixel bytes that happen to equal a space or a newline.
      ++i;
      // A 13 x 7 page takes (13 + 7) / 8 = 2 bytes a row, so 14 bytes in all.
      const auto n = static_cast<std::size_t>((p.w + 7) / 8 * p.h);
      if (i + n > d.size()) break;
      p.rows.assign(d.begin() + static_cast<std::ptrdiff_t>(i), d.begin() + static_cast<std::ptrdiff_t>(i + n));
      i += n;
      out.push_back(std::move(p));
    }
    return out;
  }

  // jbig2dec's pages of our data, embedded (no globals) or as a file.
  std::vector<Page> decode(const Bytes& data, bool file) {
    const std::string in = path(file ? "in.jb2" : "in.jb2e");
    const std::string out = path("out.pbm");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before jbig2dec opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
    // Without this, a run that writes nothing would leave the previous call's pages to be read as
    // its own. With the file gone, readFile gives no bytes and readPBMs no pages.
    fs::remove(out);
    const std::string cmd = file ? "jbig2dec -t pbm -o " + out + " " + in + " 2>/dev/null"
                                 : "jbig2dec -e -t pbm -o " + out + " /dev/null " + in + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readPBMs(readFile(out));
  }

  fs::path dir_;
};

// Works on a copy, because tests set pad bits on purpose and encode the same bitmap again later;
// clearing them in place would undo that setup.
Bytes clean(const bitmap::Bitmap& b) {
  auto c = *b.Copy();
  c->SetPadBits(0);
  return c->Data;
}

// density is the chance in percent that a bit is black. Whole bytes are filled, so pad bits come
// out random too and comparisons must go through clean().
bitmap::BitmapPtr randomBitmap(std::int64_t w, std::int64_t h, std::mt19937& rng, unsigned density) {
  auto bm = *bitmap::New(w, h);
  // Runs of rows repeat, so the row prediction has something to skip.
  for (std::int64_t y = 0; y < h; ++y) {
    auto* row = bm->Data.data() + y * bm->RowStride;
    // About one row in four copies the row above; row 0 has none above it and is always drawn.
    if (y > 0 && rng() % 4 == 0) {
      std::copy_n(row - bm->RowStride, bm->RowStride, row);
      continue;
    }
    for (std::int64_t k = 0; k < bm->RowStride; ++k) {
      std::uint8_t v = 0;
      for (int i = 0; i < 8; ++i) v = static_cast<std::uint8_t>((v << 1) | ((rng() % 100) < density ? 1 : 0));
      row[k] = v;
    }
  }
  return bm;
}

TEST_F(JBIG2Oracle, GenericPagesDecodeToTheirInput) {
  // The fixed seed gives the same pages on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  std::vector<bitmap::BitmapPtr> pages;
  // The widths end at different places in a byte: 257 leaves one pixel in its last byte, 1999
  // leaves seven.
  for (auto [w, h] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {13, 7}, {257, 33}, {1999, 61}}) {
    pages.push_back(randomBitmap(w, h, rng, 20));
  }
  auto black = *bitmap::New(77, 9);
  black->SetDefaultPixel();  // pad bits set too: they code as 0
  pages.push_back(black);
  pages.push_back(*bitmap::New(64, 5));
  auto padded = randomBitmap(45, 20, rng, 50);
  // A width of 45 leaves three pad bits a row. They are all set here, and the decoded rows must
  // still match the cleared ones.
  padded->SetPadBits(1);
  pages.push_back(padded);
  for (bool tpgdon : {false, true}) {
    for (const auto& bm : pages) {
      SCOPED_TRACE(std::to_string(bm->Width) + "x" + std::to_string(bm->Height) + (tpgdon ? " tpgdon" : ""));
      auto doc = InitEncodeDocument(false);
      ASSERT_TRUE(doc->AddGenericPage(bm, tpgdon));
      auto data = doc->Encode();
      ASSERT_TRUE(data);
      auto got = decode(*data, false);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].w, bm->Width);
      EXPECT_EQ(got[0].rows, clean(*bm));
      // The same stream goes through the project's own decoder as well, so a disagreement shows
      // whether one decoder or both reject the encoder's output.
      EXPECT_EQ(testing::DecodedPageRows(*data, bm->Width), clean(*bm));
    }
  }
  // Several pages in one file.
  auto doc = InitEncodeDocument(true);
  for (const auto& bm : pages) ASSERT_TRUE(doc->AddGenericPage(bm, true));
  auto data = doc->Encode();
  ASSERT_TRUE(data);
  auto got = decode(*data, true);
  ASSERT_EQ(got.size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(got[i].rows, clean(*pages[i])) << "page " << i + 1;
}

// A page of text drawn by ImageMagick, a rule and a frame beyond the component limits.
bitmap::BitmapPtr textPage(const std::string& file, const std::string& text, bool frame) {
  // The text is pasted between single quotes in a shell command, so it must not contain an
  // apostrophe.
  std::string cmd = "convert -size 1200x700 xc:white -font DejaVu-Sans -pointsize 26 -fill black -annotate +30+60 '" +
                    text + "'";
  if (frame) cmd += " -draw 'rectangle 20,600 1180,604' -draw 'fill none stroke black stroke-width 3 rectangle 8,8 1190,690'";
  cmd += " -monochrome " + file + " 2>/dev/null";
  // A null result lets the caller skip when the drawing tool or the font is not available.
  if (std::system(cmd.c_str()) != 0) return nullptr;
  return bitmap::testing::ReadPBM(file);
}

// Share of the black pixels of a that lie within one pixel of a black pixel of b.
double nearShare(const Page& a, const Page& b) {
  // Both pages are read with the stride of a, so they must have the same width.
  const std::int64_t stride = (a.w + 7) / 8;
  auto at = [&](const Page& p, std::int64_t x, std::int64_t y) {
    if (x < 0 || y < 0 || x >= p.w || y >= p.h) return false;
    // For x = 10 this reads byte 1 of the row and shifts by 7 - 2 = 5.
    return ((p.rows[static_cast<std::size_t>(y * stride + x / 8)] >> (7 - x % 8)) & 1) != 0;
  };
  std::int64_t total = 0, near = 0;
  for (std::int64_t y = 0; y < a.h; ++y) {
    for (std::int64_t x = 0; x < a.w; ++x) {
      if (!at(a, x, y)) continue;
      ++total;
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy) {
        for (int dx = -1; dx <= 1 && !found; ++dx) found = at(b, x + dx, y + dy);
      }
      near += found ? 1 : 0;
    }
  }
  // A page without black pixels counts as fully matched. The measure runs one way only: input
  // against output finds lost ink, output against input finds added ink, so the tests call it both
  // ways.
  return total == 0 ? 1.0 : static_cast<double>(near) / static_cast<double>(total);
}

TEST_F(JBIG2Oracle, ClassifiedPagesDecodeToTheReconstruction) {
  auto p1 = textPage(path("p1.pbm"), "The quick brown fox jumps over the lazy dog.\nPack my box with five dozen jugs 0123456789.\nSphinx of black quartz, judge my vow!", true);
  auto p2 = textPage(path("p2.pbm"), "A second page: the lazy dog sleeps.\nQuartz x", false);
  if (!p1 || !p2) GTEST_SKIP() << "ImageMagick could not draw the pages";
  for (int method : {encoder::classer::RankHaus, encoder::classer::Correlation}) {
    for (int pagesCount : {1, 2}) {
      SCOPED_TRACE("method " + std::to_string(method) + ", pages " + std::to_string(pagesCount));
      auto doc = InitEncodeDocument(true);
      std::vector<bitmap::BitmapPtr> in = {p1, p2};
      in.resize(static_cast<std::size_t>(pagesCount));
      // The encoder gets a copy, since p1 and p2 are used again by later passes and by the
      // comparison with the input below.
      for (const auto& p : in) ASSERT_TRUE(doc->AddClassifiedPage(*p->Copy(), method));
      auto data = doc->Encode();
      ASSERT_TRUE(data) << data.error().message();
      auto got = decode(*data, true);
      ASSERT_EQ(got.size(), in.size());
      for (std::size_t i = 0; i < in.size(); ++i) {
        // Pages are numbered from 1, while got and in count from 0.
        auto rec = doc->Reconstruction(static_cast<std::int64_t>(i + 1));
        ASSERT_TRUE(rec);
        // This must be exact: classification may change pixels, but coding its result may not.
        // Only the comparison with the input has a tolerance.
        EXPECT_EQ(got[i].rows, clean(**rec)) << "page " << i + 1;
        const Page input{in[i]->Width, in[i]->Height, clean(*in[i])};
        EXPECT_GE(nearShare(input, got[i]), 0.97);
        EXPECT_GE(nearShare(got[i], input), 0.97);
      }
      // The rule and the frame, beyond the size limits, come through the generic region.
      EXPECT_GE(nearShare(Page{p1->Width, p1->Height, clean(*p1)}, got[0]), 0.999);
    }
  }
}

TEST_F(JBIG2Oracle, RenderedCorpusPageRoundTrips) {
  const fs::path pdf = fs::path(VELMORANDI_SHARED_DIR) / "corpus" / "pdf" / "files" / "pdfjs__tracemonkey.pdf";
  if (!fs::exists(pdf)) GTEST_SKIP() << "corpus absent: " << pdf;
  const std::string cmd = "pdftoppm -mono -r 150 -f 1 -l 1 " + pdf.string() + " " + path("tm") + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "pdftoppm failed";
  // pdftoppm pads the page number according to the page count of the PDF, so page 1 may be tm-1 or
  // tm-01. A missing file reads as empty, which selects the other name.
  auto pages = readPBMs(readFile(path("tm-1.pbm")).empty() ? readFile(path("tm-01.pbm")) : readFile(path("tm-1.pbm")));
  ASSERT_EQ(pages.size(), 1u);
  auto bm = *bitmap::NewWithData(pages[0].w, pages[0].h, pages[0].rows);
  auto doc = InitEncodeDocument(false);
  ASSERT_TRUE(doc->AddGenericPage(bm, true));
  auto data = doc->Encode();
  ASSERT_TRUE(data);
  auto got = decode(*data, false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rows, clean(*bm));
  // An embedded document takes a single page, so the classified version needs a document of its
  // own.
  auto cdoc = InitEncodeDocument(false);
  ASSERT_TRUE(cdoc->AddClassifiedPage(*bm->Copy(), encoder::classer::RankHaus));
  auto cdata = cdoc->Encode();
  ASSERT_TRUE(cdata);
  auto cgot = decode(*cdata, false);
  ASSERT_EQ(cgot.size(), 1u);
  EXPECT_EQ(cgot[0].rows, clean(**cdoc->Reconstruction(1)));
  EXPECT_EQ(testing::DecodedPageRows(*cdata, bm->Width), cgot[0].rows);
  // Letters recur on a text page, so coding shared symbols should take fewer bytes than coding
  // every pixel.
  EXPECT_LT(cdata->size(), data->size());
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::document
