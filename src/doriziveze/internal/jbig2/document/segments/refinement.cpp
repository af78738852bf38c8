/*
 * Decodes a bitmap as a correction of a reference bitmap, one arithmetic-coded pixel at a time. A
 * pixel's context joins pixels already decoded with a 3 by 3 window of the reference, so rows and
 * columns have to be decoded in order. For a segment, Init reads flags and offsets and marks where
 * the coded bytes start; GetRegionBitmap later finds the reference, a referred-to region or the
 * page as it then stands, runs the shared procedure and keeps the result. The decoder and
 * statistics are passed in and move forward, so calls with the same ones continue one stream.
 */
#include "doriziveze/internal/jbig2/document/segments/refinement.h"

#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::segments {
namespace {

// Pixel x of a row (null: outside the bitmap) of a bitmap `width` wide; outside reads 0.
inline std::uint32_t px(const std::uint8_t* row, std::int64_t width, std::int64_t x) {
  // The leftmost pixel is the top bit of its byte: x = 10 lies in byte 1 and is shifted right by
  // 5.
  if (row == nullptr || x < 0 || x >= width) return 0;
  return (row[x >> 3] >> (7 - (x & 7))) & 1u;
}

// Gives null for a row outside the bitmap, which px reads as 0, so the windows may hang over an
// edge without further checks.
inline const std::uint8_t* rowOf(const bitmap::Bitmap& b, std::int64_t y) {
  if (y < 0 || y >= b.Height || b.RowStride == 0) return nullptr;
  return b.Data.data() + y * b.RowStride;
}

}  // namespace

// Template 0 forms 13-bit contexts, hence the minimum of 8192; template 1 needs 10 bits. The
// reference may differ in size from the result, since pixels outside it read 0.
common::Result<bitmap::BitmapPtr> DecodeRefinementBitmap(const RefinementParameters& p,
                                                         decoder::arithmetic::Decoder& d,
                                                         decoder::arithmetic::DecoderStats& cx, DecodingContext& ctx) {
  if (p.Reference == nullptr) return common::Error("referenced Segment not exists");
  if (p.TemplateID != 0 && p.TemplateID != 1) return errors::Error("DecodeRefinementBitmap", "invalid template");
  if (cx.ContextSize() < 8192) return errors::Error("DecodeRefinementBitmap", "statistics of fewer than 8192 contexts");
  auto made = ctx.NewBitmap(p.Width, p.Height);
  if (!made.ok()) return made.error();
  bitmap::BitmapPtr bm = *made;
  const bitmap::Bitmap& ref = *p.Reference;
  const std::int64_t w = p.Width;
  const std::int64_t rw = ref.Width;
  const bool t0 = p.TemplateID == 0;
  // At (-1, -1) both adaptive pixels already lie in the sliding windows, so they are fetched
  // separately just when one has been moved.
  const bool override1 = t0 && (p.GrAtX[0] != -1 || p.GrAtY[0] != -1);
  const bool override2 = t0 && (p.GrAtX[1] != -1 || p.GrAtY[1] != -1);
  // The context in which the reference pixel at the window's centre is the sole 1: bit 8 in
  // template 0, bit 7 in template 1.
  const std::int32_t sltpContext = t0 ? 0x0100 : 0x0080;
  std::uint32_t ltp = 0;
  for (std::int64_t y = 0; y < p.Height; ++y) {
    if (p.IsTPGROn) {
      cx.SetIndex(sltpContext);
      auto sltp = d.DecodeBit(cx);
      if (!sltp.ok()) return sltp.error();
      // The decoded bit toggles the state and does not set it: bits 1, 0, 1 make three rows with
      // prediction on, on, off.
      ltp ^= static_cast<std::uint32_t>(*sltp);
    }
    const std::int64_t ry = y - p.ReferenceDY;
    const std::uint8_t* r0 = rowOf(ref, ry - 1);
    const std::uint8_t* r1 = rowOf(ref, ry);
    const std::uint8_t* r2 = rowOf(ref, ry + 1);
    std::uint8_t* row = bm->Data.data() + y * bm->RowStride;
    const std::uint8_t* above = y > 0 ? row - bm->RowStride : nullptr;
    // Column x is refined from reference column x + o: with ReferenceDX 2, column 5 looks at
    // column 3.
    const std::int64_t o = -p.ReferenceDX;
    std::uint32_t c1 = (px(r0, rw, o - 1) << 2) | (px(r0, rw, o) << 1) | px(r0, rw, o + 1);
    std::uint32_t c2 = (px(r1, rw, o - 1) << 2) | (px(r1, rw, o) << 1) | px(r1, rw, o + 1);
    std::uint32_t c3 = (px(r2, rw, o - 1) << 2) | (px(r2, rw, o) << 1) | px(r2, rw, o + 1);
    std::uint32_t c4 = (px(above, w, 1) << 0) | (px(above, w, 0) << 1);
    std::uint32_t c5 = 0;
    for (std::int64_t x = 0; x < w; ++x) {
      std::uint32_t bit;
      // Nine equal reference pixels settle the pixel without a decoded bit; a mixed window in the
      // same row is still coded.
      const bool uniform = ltp != 0 && ((c1 & c2 & c3) == 7 || (c1 | c2 | c3) == 0);
      if (uniform) {
        bit = c1 & 1u;
      } else {
        std::uint32_t context;
        if (t0) {
          // Bits 12 to 10 hold the reference row above, 9 to 7 the middle row, 6 to 4 the row
          // below, 3 to 1 the decoded row above and bit 0 the pixel to the left. The overrides
          // below replace bits 3 and 12.
          context = (c1 << 10) | (c2 << 7) | (c3 << 4) | (c4 << 1) | c5;
          if (override1) {
            const std::int64_t ay = y + p.GrAtY[0];
            const std::uint32_t v = ay >= 0 ? px(rowOf(*bm, ay), w, x + p.GrAtX[0]) : 0u;
            context = (context & ~(1u << 3)) | (v << 3);
          }
          if (override2) {
            const std::uint32_t v = px(rowOf(ref, ry + p.GrAtY[1]), rw, x + o + p.GrAtX[1]);
            context = (context & ~(1u << 12)) | (v << 12);
          }
        } else {
          // Template 1 leaves out both upper corners and the lower left corner of the reference
          // window.
          context = (((c1 >> 1) & 1u) << 9) | (c2 << 6) | ((c3 & 3u) << 4) | (c4 << 1) | c5;
        }
        cx.SetIndex(static_cast<std::int32_t>(context));
        auto b = d.DecodeBit(cx);
        if (!b.ok()) return b.error();
        bit = static_cast<std::uint32_t>(*b);
      }
      // Just the 1 bits are written, so the new bitmap has to start cleared.
      if (bit != 0) row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] | (0x80u >> (x & 7)));
      // Moves the windows one column on: the leftmost pixel falls out through the mask and the
      // right neighbour of column x + 1 comes in.
      c1 = ((c1 << 1) & 7u) | px(r0, rw, x + o + 2);
      c2 = ((c2 << 1) & 7u) | px(r1, rw, x + o + 2);
      c3 = ((c3 << 1) & 7u) | px(r2, rw, x + o + 2);
      c4 = ((c4 << 1) & 7u) | px(above, w, x + 2);
      c5 = bit;
    }
  }
  return bm;
}

common::Status GenericRefinementRegion::Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext&) {
  h_ = h;
  RegionInfo = segments::RegionSegment(r);
  if (auto st = RegionInfo.parseHeader(); !st.ok()) return st;
  auto flags = r->ReadBits(8);
  if (!flags.ok()) return flags.error();
  IsTPGROn = (*flags & 2u) != 0;
  TemplateID = static_cast<std::int8_t>(*flags & 1u);
  if (TemplateID == 0) {
    GrAtX.assign(2, 0);
    GrAtY.assign(2, 0);
    for (int i = 0; i < 2; ++i) {
      auto x = r->ReadByte();
      if (!x.ok()) return x.error();
      auto y = r->ReadByte();
      if (!y.ok()) return y.error();
      GrAtX[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(*x);
      GrAtY[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(*y);
    }
  }
  // The reader's position counts from the start of the data part, so it can index Data(). The span
  // owns nothing: the header's bytes have to outlive the decoding.
  const auto data = h != nullptr ? h->Data() : std::span<const std::uint8_t>{};
  const auto at = static_cast<std::size_t>(r->StreamPosition());
  coded_ = at <= data.size() ? data.subspan(at) : std::span<const std::uint8_t>{};
  return {};
}

common::Result<bitmap::BitmapPtr> GenericRefinementRegion::GetRegionBitmap(DecodingContext& ctx) {
  // A decoded bitmap is kept and shared by later calls; after an error nothing is kept and the
  // next call starts again.
  if (RegionBitmap) return RegionBitmap;
  bitmap::BitmapPtr reference;
  if (h_ != nullptr && !h_->RTSegments.empty()) {
    // The referred-to region may refer to another one in turn, so the guard is held while that
    // chain is followed.
    DecodingContext::Nesting nesting(ctx);
    if (auto st = nesting.Check(); !st.ok()) return st.error();
    auto data = h_->RTSegments.front()->GetSegmentData(ctx);
    if (!data.ok()) return data.error();
    auto* region = dynamic_cast<Regioner*>(*data);
    if (region == nullptr) return common::Error("referred to Segment is not a Regioner");
    auto bm = region->GetRegionBitmap(ctx);
    if (!bm.ok()) return bm.error();
    reference = *bm;
  } else {
    // No region referred to: the page under the region is the reference.
    if (ctx.Page == nullptr) return common::Error("referenced Segment not exists");
    auto made = ctx.NewBitmap(RegionInfo.BitmapWidth, RegionInfo.BitmapHeight);
    if (!made.ok()) return made.error();
    reference = *made;
    // The negative offsets bring the region's corner to (0, 0): with XLocation 100, page column
    // 100 becomes reference column 0.
    if (auto st = bitmap::Blit(*ctx.Page, *reference, -static_cast<std::int64_t>(RegionInfo.XLocation),
                               -static_cast<std::int64_t>(RegionInfo.YLocation), bitmap::CmbOpReplace);
        !st.ok()) {
      return st.error();
    }
  }
  RefinementParameters p;
  p.Width = RegionInfo.BitmapWidth;
  p.Height = RegionInfo.BitmapHeight;
  p.TemplateID = TemplateID;
  p.Reference = reference.get();
  p.IsTPGROn = IsTPGROn;
  if (TemplateID == 0) {
    for (int i = 0; i < 2; ++i) {
      p.GrAtX[i] = GrAtX[static_cast<std::size_t>(i)];
      p.GrAtY[i] = GrAtY[static_cast<std::size_t>(i)];
    }
  }
  // Each region starts with its own decoder and new statistics, so nothing carries over from other
  // segments.
  decoder::arithmetic::Decoder d(coded_);
  auto cx = decoder::arithmetic::NewStats(8192, 1);
  auto bm = DecodeRefinementBitmap(p, d, cx, ctx);
  if (!bm.ok()) return bm.error();
  RegionBitmap = *bm;
  return RegionBitmap;
}

}  // namespace doriziveze::internal::jbig2::segments
