// A test-side JBIG2 writer: segment headers around data parts, page information, region
// information, MMR-coded generic regions (through the fax codec's G4 coder) and symbol
// pixels coded with the tests' MQ encoder in the generic template-0 contexts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doriziveze/internal/ccittfax/encoder.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "../decoder/arithmetic/mq_encoder.h"

namespace doriziveze::internal::jbig2::testing {

using Bytes = std::vector<std::uint8_t>;

inline void Put(Bytes& b, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Segment {
  std::uint32_t number = 0;
  int type = 0;
  std::uint32_t page = 1;
  std::vector<std::uint32_t> refs;
  Bytes data;
  bool unknownLength = false;  // writes 0xFFFFFFFF as the data length
};

// A segment header (short or long referred-to form, as the count asks) and its data.
inline Bytes Write(const Segment& s) {
  Bytes b;
  Put(b, s.number, 4);
  b.push_back(static_cast<std::uint8_t>((s.page > 255 ? 0x40 : 0) | s.type));
  if (s.refs.size() <= 4) {
    b.push_back(static_cast<std::uint8_t>(s.refs.size() << 5));
  } else {
    Put(b, 0xE0000000u | s.refs.size(), 4);
    b.insert(b.end(), (s.refs.size() + 8) / 8, 0);
  }
  const int w = s.number <= 256 ? 1 : s.number <= 65536 ? 2 : 4;
  for (auto r : s.refs) Put(b, r, w);
  Put(b, s.page, s.page > 255 ? 4 : 1);
  Put(b, s.unknownLength ? 0xFFFFFFFFu : s.data.size(), 4);
  b.insert(b.end(), s.data.begin(), s.data.end());
  return b;
}

inline Bytes Stream(const std::vector<Segment>& segs) {
  Bytes out;
  for (const auto& s : segs) {
    const Bytes b = Write(s);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Page information: flags bit 2 default pixel, bits 4-3 operator, bit 6 override allowed.
inline Bytes PageInfo(std::uint32_t w, std::uint32_t h, std::uint8_t flags = 0, std::uint16_t striping = 0) {
  Bytes b;
  Put(b, w, 4);
  Put(b, h, 4);
  Put(b, 0, 8);
  b.push_back(flags);
  Put(b, striping, 2);
  return b;
}

inline Bytes RegionInfo(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y, int op) {
  Bytes b;
  Put(b, w, 4);
  Put(b, h, 4);
  Put(b, x, 4);
  Put(b, y, 4);
  b.push_back(static_cast<std::uint8_t>(op));
  return b;
}

// Halftone region data up to its bit planes: region information (at 0, 0, under OR), the
// flags, a grid of gw x gh cells at (0, 0) and the grid vector (hrx, hry).
inline Bytes HalftoneHeader(std::uint32_t w, std::uint32_t h, std::uint8_t flags, std::uint32_t gw, std::uint32_t gh,
                            std::uint16_t hrx, std::uint16_t hry) {
  Bytes b = RegionInfo(w, h, 0, 0, 0);
  b.push_back(flags);
  Put(b, gw, 4);
  Put(b, gh, 4);
  Put(b, 0, 8);
  Put(b, hrx, 2);
  Put(b, hry, 2);
  return b;
}

// A bitmap from rows of '1' (black) and '0'.
inline bitmap::BitmapPtr Picture(const std::vector<std::string>& rows) {
  auto bm = bitmap::New(rows.empty() ? 0 : static_cast<std::int64_t>(rows[0].size()), static_cast<std::int64_t>(rows.size()));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      (void)(*bm)->SetPixel(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), rows[y][x] == '1' ? 1 : 0);
    }
  }
  return *bm;
}

// A bitmap's rows as '1' (black) and '0'.
inline std::vector<std::string> RowsOf(const bitmap::Bitmap& bm) {
  std::vector<std::string> rows;
  for (std::int64_t y = 0; y < bm.Height; ++y) {
    std::string r;
    for (std::int64_t x = 0; x < bm.Width; ++x) r += bm.GetPixel(x, y) ? '1' : '0';
    rows.push_back(r);
  }
  return rows;
}

// G4 (MMR) data of a bitmap.
inline Bytes MMR(const bitmap::Bitmap& bm) {
  ccittfax::Encoder e;
  e.K = -1;
  e.Columns = static_cast<int>(bm.Width);
  e.BlackIs1 = true;
  std::vector<std::vector<std::uint8_t>> rows;
  for (std::int64_t y = 0; y < bm.Height; ++y) {
    std::vector<std::uint8_t> r;
    for (std::int64_t x = 0; x < bm.Width; ++x) r.push_back(bm.GetPixel(x, y) ? 1 : 0);
    rows.push_back(r);
  }
  return e.Encode(rows);
}

// An immediate generic region segment's data, MMR-coded.
inline Bytes MMRRegion(const bitmap::Bitmap& bm, std::uint32_t x, std::uint32_t y, int op) {
  Bytes b = RegionInfo(static_cast<std::uint32_t>(bm.Width), static_cast<std::uint32_t>(bm.Height), x, y, op);
  b.push_back(0x01);
  const Bytes d = MMR(bm);
  b.insert(b.end(), d.begin(), d.end());
  return b;
}

// The generic template-0 context of pixel (x, y) with the nominal AT pixels.
inline std::size_t Template0Context(const bitmap::Bitmap& bm, std::int64_t x, std::int64_t y) {
  auto p = [&](std::int64_t dx, std::int64_t dy) -> std::size_t {
    const std::int64_t px = x + dx, py = y + dy;
    if (px < 0 || py < 0 || px >= bm.Width || py >= bm.Height) return 0;
    if (py == y && px >= x) return 0;
    return bm.GetPixel(px, py) ? 1 : 0;
  };
  const int order[16][2] = {{-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2}, {-3, -1}, {-2, -1}, {-1, -1},
                            {0, -1},  {1, -1},  {2, -1}, {3, -1}, {-4, 0}, {-3, 0},  {-2, 0},  {-1, 0}};
  std::size_t c = 0;
  for (const auto& o : order) c = (c << 1) | p(o[0], o[1]);
  return c;
}

// Codes a symbol's pixels in the template-0 contexts.
inline void EncodeGeneric(MQEncoder& e, MQEncoder::Ctx& gb, const bitmap::Bitmap& bm) {
  for (std::int64_t y = 0; y < bm.Height; ++y) {
    for (std::int64_t x = 0; x < bm.Width; ++x) e.Encode(gb, Template0Context(bm, x, y), bm.GetPixel(x, y) ? 1 : 0);
  }
}

}  // namespace doriziveze::internal::jbig2::testing
