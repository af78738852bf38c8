// Raster operations, Blit, counting and search on real JBIG2 pages beside Leptonica, and
// ToImage beside ImageMagick. Leptonica and ImageMagick serve as oracles only.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "pbm.h"

namespace doriziveze::internal::jbig2::bitmap {
namespace {

// The macro must expand to a string literal, since it is joined to the path at compile time.
const std::string kDir = VELMORANDI_SHARED_DIR "/corpus/jbig2/";
// Widths 2320 (a multiple of 8), 2541, 2547, 399 and 132.
const char* const kPages[] = {"pdfbox-jbig2__002.page1.expected.pbm", "pdfbox-jbig2__20123110006.page1.expected.pbm",
                              "pdfbox-jbig2__20123110008.page1.expected.pbm",
                              "pdfjs__bitmap-composite-and-xnor-halftone__img000.expected.pbm",
                              "pdfjs__jbig2_symbol_offset__img000.expected.pbm"};

struct PixDeleter {
  // pixDestroy takes the address of a pointer and sets that pointer to null, so it gets the local
  // parameter and not the member of the unique_ptr.
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// Leptonica keeps pixels in 32-bit words with the leftmost pixel in the highest bit. Byte k of a
// row therefore goes to word k / 4, shifted by 24 for k % 4 = 0 down to 0 for k % 4 = 3. Working
// on word values makes this independent of the host's byte order. Pad bits are copied along.
PixPtr toPix(const Bitmap& b) {
  PixPtr p(pixCreate(static_cast<l_int32>(b.Width), static_cast<l_int32>(b.Height), 1));
  l_uint32* data = pixGetData(p.get());
  // Rows are padded to words here but to bytes in Bitmap: a width of 2541 takes 80 words against
  // 318 bytes, so the two strides must not be mixed.
  const l_int32 wpl = pixGetWpl(p.get());
  for (std::int64_t y = 0; y < b.Height; ++y) {
    for (std::int64_t k = 0; k < b.RowStride; ++k) {
      l_uint32& w = data[y * wpl + k / 4];
      w |= static_cast<l_uint32>(b.Data[static_cast<std::size_t>(y * b.RowStride + k)]) << (24 - 8 * (k % 4));
    }
  }
  return p;
}

// The pixels of a Leptonica image in our layout, pad bits 0.
std::vector<std::uint8_t> fromPix(PIX* p, std::int64_t w, std::int64_t h) {
  const std::int64_t stride = (w + 7) / 8;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stride * h), 0);
  const l_uint32* data = pixGetData(p);
  const l_int32 wpl = pixGetWpl(p);
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t k = 0; k < stride; ++k)
      out[static_cast<std::size_t>(y * stride + k)] =
          static_cast<std::uint8_t>(data[y * wpl + k / 4] >> (24 - 8 * (k % 4)));
  // Leptonica may hold anything in the bits past the width; clearing them makes a byte comparison
  // possible.
  if (w % 8 != 0)
    for (std::int64_t y = 0; y < h; ++y) out[static_cast<std::size_t>(y * stride + stride - 1)] &= lmaskByte[w % 8];
  return out;
}

std::vector<BitmapPtr> loadPages() {
  std::vector<BitmapPtr> pages;
  for (const char* name : kPages) {
    // A page that cannot be read is left out, so callers look at the size of the result and skip
    // when there are too few.
    if (auto b = testing::ReadPBM(kDir + name)) pages.push_back(b);
  }
  return pages;
}

// The installed Leptonica takes the 4-bit code as it is (older releases shifted it left by one).
int leptonicaOp(int code) { return (PIX_SRC == 0xc) ? code : code << 1; }

// Builds the code from Leptonica's own constants, so it fits whichever numbering the installed
// release uses.
int leptonicaCombination(CombinationOperator op) {
  switch (op) {
    case CmbOpOr: return PIX_SRC | PIX_DST;
    case CmbOpAnd: return PIX_SRC & PIX_DST;
    case CmbOpXor: return PIX_SRC ^ PIX_DST;
    case CmbOpXNor: return PIX_NOT(PIX_SRC ^ PIX_DST);
    case CmbOpNot: return PIX_NOT(PIX_SRC);
    default: return PIX_SRC;
  }
}

TEST(BitmapVsLeptonica, RasterOperationsOnPages) {
  auto pages = loadPages();
  // The source is the next page in the list, so two are needed for it to differ from the
  // destination.
  if (pages.size() < 2) GTEST_SKIP() << "corpus pages not found in " << kDir;
  // The fixed seed makes a failing sequence repeat on the next run.
  std::mt19937_64 rng(17);
  for (std::size_t a = 0; a < pages.size(); ++a) {
    const Bitmap& src = *pages[(a + 1) % pages.size()];
    auto dst = *pages[a]->Copy();
    PixPtr pd = toPix(*dst), ps = toPix(src);
    // Runs the 16 codes three times. The result of one step is the input of the next, so both
    // libraries must get the same steps in the same order.
    for (int c = 0; c < 48; ++c) {
      const int code = c % 16;
      auto r = [&](std::int64_t n) { return static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(n)); };
      // Offsets run from -10 to Width + 9, so rectangles also hang over the edges or miss the
      // page, and clipping is tested as well.
      const std::int64_t dx = r(dst->Width + 20) - 10, dy = r(dst->Height + 20) - 10;
      const std::int64_t sx = r(src.Width + 20) - 10, sy = r(src.Height + 20) - 10;
      // The lower bound of 2 keeps the divisor in r above zero. A size of 0 can still be drawn and
      // must change nothing.
      const std::int64_t dw = r(std::max<std::int64_t>(dst->Width / 2, 2)), dh = r(std::max<std::int64_t>(dst->Height / 4, 2));
      ASSERT_TRUE(dst->RasterOperation(dx, dy, dw, dh, static_cast<RasterOperator>(code), &src, sx, sy));
      ASSERT_EQ(0, pixRasterop(pd.get(), int(dx), int(dy), int(dw), int(dh), leptonicaOp(code), ps.get(), int(sx), int(sy)));
    }
    auto ours = *dst->Copy();
    // fromPix returns zero pad bits, and RasterOperation may leave others in dst, so they are
    // cleared before the comparison.
    ours->SetPadBits(0);
    ASSERT_EQ(ours->Data, fromPix(pd.get(), dst->Width, dst->Height)) << kPages[a];
  }
}

TEST(BitmapVsLeptonica, BlitsOfPagePartsAtUnalignedOffsets) {
  auto pages = loadPages();
  if (pages.size() < 2) GTEST_SKIP() << "corpus pages not found in " << kDir;
  std::mt19937_64 rng(23);
  for (std::size_t a = 0; a < pages.size(); ++a) {
    const Bitmap& from = *pages[(a + 2) % pages.size()];
    auto dst = *pages[a]->Copy();
    PixPtr pd = toPix(*dst);
    for (int c = 0; c < 36; ++c) {
      auto r = [&](std::int64_t n) { return static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(std::max<std::int64_t>(n, 1))); };
      Box roi;
      roi.MinX = r(from.Width);
      roi.MinY = r(from.Height);
      // The box is at least 1 and at most 700 wide and never leaves the page: with MinX = Width -
      // 1, r(1) is 0 and MaxX is Width.
      roi.MaxX = roi.MinX + 1 + r(std::min<std::int64_t>(from.Width - roi.MinX, 700));
      roi.MaxY = roi.MinY + 1 + r(std::min<std::int64_t>(from.Height - roi.MinY, 300));
      auto part = *Extract(roi, from);
      const std::int64_t x = r(dst->Width + 40) - 30, y = r(dst->Height + 40) - 30;
      // 36 rounds use the codes 0 to 5 six times over; the default branch of leptonicaCombination
      // takes a plain copy of the source.
      const auto op = static_cast<CombinationOperator>(c % 6);
      ASSERT_TRUE(Blit(*part, *dst, x, y, op));
      PixPtr pp = toPix(*part);
      ASSERT_EQ(0, pixRasterop(pd.get(), int(x), int(y), int(part->Width), int(part->Height), leptonicaCombination(op),
                               pp.get(), 0, 0));
    }
    auto ours = *dst->Copy();
    ours->SetPadBits(0);
    ASSERT_EQ(ours->Data, fromPix(pd.get(), dst->Width, dst->Height)) << kPages[a];
  }
}

TEST(BitmapVsLeptonica, CountsAndSearch) {
  auto pages = loadPages();
  if (pages.empty()) GTEST_SKIP() << "corpus pages not found in " << kDir;
  for (const auto& page : pages) {
    PixPtr p = toPix(*page);
    l_int32 count = 0;
    ASSERT_EQ(0, pixCountPixels(p.get(), &count, nullptr));
    EXPECT_EQ(page->CountPixels(), count);
    // The first few hundred set pixels in raster order agree.
    l_int32 lx = 0, ly = 0;
    std::int64_t x = 0, y = 0;
    for (int k = 0; k < 300; ++k) {
      // Both searches include the start pixel and are given the same start, taken from our last
      // hit.
      const l_int32 found = nextOnPixelInRaster(p.get(), int(x), int(y), &lx, &ly);
      auto got = *page->nextOnPixel(x, y);
      ASSERT_EQ(got.Found, found == 1);
      if (!got.Found) break;
      ASSERT_EQ(got.Point, (PixelPoint{lx, ly}));
      // Steps past the hit, or the same pixel would be found again. After the last column the
      // search moves to the start of the next row.
      x = got.Point.X + 1;
      y = got.Point.Y;
      if (x >= page->Width) {
        x = 0;
        ++y;
      }
      if (y >= page->Height) break;
    }
  }
}

TEST(BitmapVsImageMagick, ToImageAndRowForms) {
  auto pages = loadPages();
  if (pages.empty()) GTEST_SKIP() << "corpus pages not found in " << kDir;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Bitmap& page = *pages[i];
    // GetUnpaddedData may hand over the buffer of the bitmap, so a copy is used and page stays
    // intact for the comparisons below.
    auto copy = *page.Copy();
    auto packed = copy->GetUnpaddedData().value();
    ASSERT_EQ(packed.size(), static_cast<std::size_t>((page.Width * page.Height + 7) / 8));
    auto back = *NewWithUnpaddedData(page.Width, page.Height, std::move(packed));
    // Unpacking sets pad bits to 0, so this also requires that the loaded page has none set.
    EXPECT_EQ(back->Data, page.Data) << kPages[i];
    // ImageMagick takes seconds on a whole page: the small pages (odd widths) are enough.
    if (page.Width * page.Height > 1000000) continue;
    // In PBM a 1 is black, which would come out as 0; -negate turns it into 255 as in ToImage. The
    // gray: format is raw bytes without a header, one per pixel.
    const std::string cmd = "convert '" + kDir + kPages[i] + "' -negate -depth 8 gray:- 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<std::uint8_t> want;
    std::uint8_t buf[65536];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) want.insert(want.end(), buf, buf + n);
    const int rc = pclose(f);
    // Skips when the command failed and wrote nothing; partial output is still compared and fails.
    if (rc != 0 && want.empty()) GTEST_SKIP() << "ImageMagick convert not available";
    auto img = page.ToImage();
    EXPECT_EQ(img.pix, want) << kPages[i];
  }
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::bitmap
