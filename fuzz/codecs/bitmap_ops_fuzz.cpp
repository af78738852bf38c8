// A script of bitmap operations read from the input, byte by byte: raster operations (every
// code, valid or not), Blit (every combination code), Extract, borders, clipping, inversion
// and the packed/padded conversions on bitmaps up to 200 x 64, each checked against the
// per-pixel model; then readers with nested windows and seeks, and the bit writers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bitmap_reference.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/reader/reader.h"
#include "doriziveze/internal/jbig2/reader/substream.h"
#include "doriziveze/internal/jbig2/writer/buffer.h"

namespace {

using namespace doriziveze::internal::jbig2;
using bitmap::Bitmap;
using bitmap::BitmapPtr;

// A cursor over the fuzz input that doesn't own the bytes. Reads past the end give 0 instead of
// failing, so a short input still yields a complete, repeatable run; the step loops below test n
// themselves to stop once the script is used up.
struct Script {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::int64_t s8() { return static_cast<std::int8_t>(u8()); }
  // A position around [0, limit], sometimes far outside.
  std::int64_t pos(std::int64_t limit) {
    // Bytes up to 252 land between -20 and limit + 19: with limit 8 the modulus is 48, so 50
    // becomes 2 - 20 = -18. The top three bytes are kept for extremes that would upset careless
    // coordinate arithmetic.
    std::uint8_t k = u8();
    if (k == 255) return INT64_MAX;
    if (k == 254) return INT64_MIN;
    if (k == 253) return std::int64_t{0xFFFFFFFF};
    return static_cast<std::int64_t>(k) % (limit + 40) - 20;
  }
};

// Aborts rather than returning an error, because the fuzzer records an input only when the process
// crashes.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bitmap_ops: %s differs from the per-pixel model\n", what);
    std::abort();
  }
}

BitmapPtr makeBitmap(Script& s) {
  // Both sides are at least 1, which the search step in runBitmaps relies on when it takes a byte
  // modulo Width and Height.
  const std::int64_t w = 1 + s.u8() % 200, h = 1 + s.u8() % 64;
  std::mt19937_64 rng(s.u8());
  return bitmap::reference::Random(rng, w, h, 1 + s.u8() % 99);
}

// The destination alternates between the two bitmaps while a script byte picks the source, so a
// bitmap is often combined with itself. Results stay in place, and later steps start from whatever
// earlier ones left, pad bits included.
void runBitmaps(Script& s) {
  BitmapPtr bm[2] = {makeBitmap(s), makeBitmap(s)};
  for (int step = 0; step < 64 && s.n > 0; ++step) {
    Bitmap& d = *bm[step & 1];
    Bitmap& src = *bm[(s.u8() & 1)];
    switch (s.u8() % 9) {
      case 0: {
        // The remainder keeps the sign, so op runs from -19 to 19: byte 0xFF gives -1, and codes
        // outside 0 to 15 test the handling of unknown operators.
        const int op = static_cast<int>(s.s8() % 20);
        const std::int64_t dx = s.pos(d.Width), dy = s.pos(d.Height), dw = s.pos(d.Width), dh = s.pos(d.Height);
        const std::int64_t sx = s.pos(src.Width), sy = s.pos(src.Height);
        Bitmap want = d;
        auto modest = [](std::int64_t v, std::int64_t lim) { return v > -lim && v < lim; };
        // The model walks pixel by pixel, so it is run only on modest numbers. With sides of at
        // most 200, pos stays below 220, so only its three extreme values make this false.
        const bool small = modest(dw, 300) && modest(dh, 300) && modest(dx, 1 << 20) && modest(dy, 1 << 20) &&
                           modest(sx, 1 << 20) && modest(sy, 1 << 20);
        // When source and destination are the same bitmap, the model gets want for both, so it
        // meets the same aliasing as the real call.
        if (op >= 0 && op < 16 && small) bitmap::reference::Raster(want, dx, dy, dw, dh, op, &src == &d ? &want : &src, sx, sy);
        auto r = bitmap::rasterOperation(&d, dx, dy, dw, dh, static_cast<bitmap::RasterOperator>(op), &src, sx, sy);
        check(r.ok() || op < 0 || op > 15, "raster operation result");
        // A failed call can only have had an invalid code here, for which the model never ran, so
        // want still equals the old d: failure must leave the destination untouched.
        if (small || !r.ok()) check(d.Data == want.Data, "raster operation");
        break;
      }
      case 1: {
        const auto op = static_cast<bitmap::CombinationOperator>(s.u8() % 8);
        const std::int64_t x = s.pos(d.Width), y = s.pos(d.Height);
        Bitmap want = d;
        // Far-off positions place nothing (the model would overflow walking to them).
        const bool far = x > (1 << 20) || x < -(1 << 20) || y > (1 << 20) || y < -(1 << 20);
        // The model reads src before Blit changes anything, even when src is d, so a bitmap
        // blitted onto itself must come out as if its source had been read first. The model
        // therefore has to run before the real call.
        if (!far) bitmap::reference::BlitRef(src, want, x, y, op);
        check(bitmap::Blit(src, d, x, y, op).ok(), "blit result");
        check(d.Data == want.Data, "blit");
        break;
      }
      case 2: {
        bitmap::Box roi;
        roi.MinX = s.u8() % (src.Width + 1);
        // The box always lies inside src and may be empty. With Width 10, bytes 7 and 9 give MinX
        // 7 and MaxX 7 + 9 % 4 = 8, while byte 10 puts both at 10.
        roi.MaxX = roi.MinX + s.u8() % (src.Width - roi.MinX + 1);
        roi.MinY = s.u8() % (src.Height + 1);
        roi.MaxY = roi.MinY + s.u8() % (src.Height - roi.MinY + 1);
        auto e = bitmap::Extract(roi, src);
        check(e.ok(), "extract result");
        Bitmap want = **bitmap::New(roi.Dx(), roi.Dy());
        for (std::int64_t y = 0; y < want.Height; ++y)
          for (std::int64_t x = 0; x < want.Width; ++x)
            bitmap::reference::Put(want, x, y, bitmap::reference::Get(src, roi.MinX + x, roi.MinY + y));
        check((*e)->Data == want.Data, "extract");
        break;
      }
      case 3: {
        const std::int64_t l = s.u8() % 20, r = s.u8() % 20, t = s.u8() % 8, b = s.u8() % 8;
        auto a = d.AddBorderGeneral(l, r, t, b, s.u8() & 1, doriziveze::common::Limits::Fuzzing());
        check(a.ok(), "border result");
        auto back = (*a)->RemoveBorderGeneral(l, r, t, b);
        check(back.ok(), "border removal result");
        Bitmap want = d;
        // An earlier step may have set the pad bits of d; the round trip is expected to return
        // them cleared.
        want.SetPadBits(0);
        check((*back)->Data == want.Data, "borders");
        break;
      }
      case 4: {
        auto box = std::make_shared<bitmap::Box>(bitmap::Box{s.s8(), s.s8(), s.s8() + 100, s.s8() + 40});
        auto c = d.ClipRectangle(box);
        const bitmap::Box in = bitmap::Intersect(*box, bitmap::Box{0, 0, d.Width, d.Height});
        // The box may be inverted or miss the bitmap altogether, and clipping must fail exactly
        // when the intersection is empty.
        check(c.ok() == !in.Empty(), "clip result");
        if (c.ok()) check(c->first->Data == (*bitmap::Extract(in, d))->Data, "clip");
        break;
      }
      case 5: {
        Bitmap want = d;
        for (std::int64_t y = 0; y < d.Height; ++y)
          for (std::int64_t x = 0; x < d.Width; ++x) bitmap::reference::Put(want, x, y, !bitmap::reference::Get(d, x, y));
        d.InverseData();
        // Whole bytes are compared, but the model flips only pixels inside Width, so the inversion
        // must leave pad bits as they were.
        check(d.Data == want.Data, "inversion");
        break;
      }
      case 6: {
        auto c = *d.Copy();
        auto packed = c->GetUnpaddedData();
        check(packed.ok(), "unpadded result");
        auto back = bitmap::NewWithUnpaddedData(d.Width, d.Height, std::move(packed).value());
        check(back.ok(), "padded result");
        Bitmap want = d;
        // Packing drops the pad bits, so they come back as zeros; a width of 13, for instance,
        // leaves three unused bits in its second byte.
        if (d.Width % 8 != 0) want.SetPadBits(0);
        check((*back)->Data == want.Data, "packed rows");
        break;
      }
      case 7: {
        const std::int64_t n = bitmap::reference::Count(d);
        check(d.CountPixels() == n && d.Zero() == (n == 0), "counting");
        const std::int64_t xs = s.u8() % d.Width, ys = s.u8() % d.Height;
        auto got = d.nextOnPixel(xs, ys);
        check(got.ok(), "search result");
        bool found = false;
        // Only the first row starts at xs; the rows beneath start at column 0.
        for (std::int64_t y = ys, x = xs; y < d.Height && !found; ++y, x = 0)
          for (; x < d.Width && !found; ++x)
            if (bitmap::reference::Get(d, x, y)) found = got->Found && got->Point == bitmap::PixelPoint{x, y};
        check(found == got->Found, "search");
        break;
      }
      default:
        // Dirty pad bits are left behind on purpose for the following steps to cope with.
        d.SetPadBits(s.u8() & 1);
        break;
    }
  }
}

void runStreams(Script& s) {
  // Copies the remaining bytes without consuming them, so the same bytes serve as stream contents
  // and as the script.
  std::vector<std::uint8_t> data(s.p, s.p + s.n);
  std::shared_ptr<reader::StreamReader> r = reader::New(data);
  for (int depth = 0; depth < 3; ++depth) {
    // Each window is opened on the previous one. An odd byte asks for a length of 2^31, far beyond
    // the data; if a window is refused, the last good reader is used.
    auto w = reader::NewSubstreamReader(r, s.u8() % 16, s.u8() % 2 ? std::uint64_t{1} << 31 : s.u8());
    if (!w) break;
    r = *w;
  }
  // Errors are expected and ignored here, as with the writers below: there is no model, so only a
  // crash counts.
  for (int step = 0; step < 64 && s.n > 0; ++step) {
    switch (s.u8() % 6) {
      case 0: (void)r->ReadBits(s.u8() % 70); break;
      case 1: (void)r->ReadByte(); break;
      case 2: (void)r->Seek(s.s8(), s.u8() % 4); break;
      case 3: {
        std::uint8_t buf[16];
        (void)r->Read(std::span<std::uint8_t>(buf, s.u8() % 17));
        break;
      }
      case 4: r->Mark(); break;
      default: r->Reset(); break;
    }
  }
  writer::Buffer b = writer::BufferedMSB(doriziveze::common::Limits::Fuzzing());
  // At most seven bytes, so a script can easily ask the fixed writer for more room than it has.
  std::vector<std::uint8_t> fixed(s.u8() % 8);
  writer::Writer f = writer::NewMSB(fixed);
  for (int step = 0; step < 64 && s.n > 0; ++step) {
    switch (s.u8() % 6) {
      // The multiplication repeats the byte through all 64 bits (0x5A becomes 0x5A5A5A5A5A5A5A5A);
      // the bit count can be negative or above 64.
      case 0: (void)b.WriteBits(s.u8() * 0x0101010101010101ull, s.s8()); break;
      case 1: (void)b.WriteByte(s.u8()); break;
      case 2: (void)b.SkipBits(s.s8() * (s.u8() % 4 == 0 ? 1000 : 1)); break;
      case 3: (void)b.Write(std::span<const std::uint8_t>(data.data(), std::min<std::size_t>(data.size(), s.u8()))); break;
      case 4: (void)f.WriteBit(s.u8() % 3); break;
      default: (void)f.WriteByte(s.u8()); break;
    }
    // Must hold after every step, whether the write succeeded or was refused.
    check(b.Data().size() <= b.Capacity(), "buffer length");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is read below to choose the road, odd for bitmaps and even for streams, so
  // there must be one.
  if (size == 0) return 0;
  Script s{data + 1, size - 1};
  if (data[0] & 1) {
    runBitmaps(s);
  } else {
    runStreams(s);
  }
  return 0;
}
