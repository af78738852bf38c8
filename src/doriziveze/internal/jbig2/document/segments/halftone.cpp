/*
 * Decodes pattern dictionaries and the halftone regions drawn with them. Both Init methods read
 * the fixed fields and keep a view of the coded bytes; the decoding waits for GetDictionary or
 * GetRegionBitmap. A halftone region gathers the patterns of the dictionaries it refers to,
 * decodes one grey value per grid cell from bit planes, and draws the chosen pattern at each cell.
 * PlaneDecoder serves both, carrying the decoder state from one bitmap to the next. Results are
 * kept, so later calls return them without decoding.
 */
#include "doriziveze/internal/jbig2/document/segments/halftone.h"

#include <algorithm>

#include "doriziveze/internal/jbig2/decoder/arithmetic/decoder.h"
#include "doriziveze/internal/jbig2/document/segments/generic_decoding.h"
#include "doriziveze/internal/jbig2/document/segments/generic_region.h"
#include "doriziveze/internal/jbig2/document/segments/text_region.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::segments {
namespace {

// The reader handed to Init runs over h->Data(), so its position is also an index into that span.
// A null header or a position past the end gives an empty span.
std::span<const std::uint8_t> rest(Header* h, const reader::Reader& r) {
  const auto data = h != nullptr ? h->Data() : std::span<const std::uint8_t>{};
  const auto at = static_cast<std::size_t>(r.StreamPosition());
  return at <= data.size() ? data.subspan(at) : std::span<const std::uint8_t>{};
}

// A generic bitmap of the coded data, MQ (decoder and statistics carried by the caller) or
// MMR (from `offset`, which moves past the bitmap).
struct PlaneDecoder {
  std::span<const std::uint8_t> data;
  bool mmr = false;
  std::size_t offset = 0;
  std::optional<decoder::arithmetic::Decoder> mq{};
  std::optional<decoder::arithmetic::DecoderStats> cx{};

  // The successive bitmaps lie back to back in one run of data, so calls have to come in coded
  // order, and one PlaneDecoder has to serve the whole run.
  common::Result<bitmap::BitmapPtr> next(const GenericDecodingParameters& p, DecodingContext& ctx) {
    if (mmr) {
      auto bm = DecodeMMRBitmap(data.subspan(std::min(offset, data.size())), p.Width, p.Height, ctx);
      if (!bm.ok()) return bm.error();
      // MMR planes carry no length of their own; the bytes this one took tell where the next
      // begins.
      offset += bm->second;
      return bm->first;
    }
    // Made on the first call only. Later planes continue the same arithmetic code with the
    // statistics learned so far; a fresh decoder would start again at the first plane.
    if (!mq) {
      mq.emplace(data);
      cx.emplace(decoder::arithmetic::NewStats(65536, 1));
    }
    if (auto st = ctx.ForBitmap(p.Width, p.Height); !st.ok()) return st.error();
    return DecodeGenericBitmap(p, *mq, *cx, ctx.Limits());
  }
};

}  // namespace

common::Status PatternDictionary::Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext&) {
  auto flags = r->ReadBits(8);
  if (!flags.ok()) return flags.error();
  HDTemplate = static_cast<std::uint8_t>((*flags >> 1) & 3u);
  IsMMREncoded = (*flags & 1u) != 0;
  auto w = r->ReadByte();
  if (!w.ok()) return w.error();
  auto hh = r->ReadByte();
  if (!hh.ok()) return hh.error();
  auto g = r->ReadBits(32);
  if (!g.ok()) return g.error();
  HdpWidth = *w;
  HdpHeight = *hh;
  GrayMax = static_cast<std::uint32_t>(*g);
  // A zero size would leave patterns without pixels, so it is refused here, before GetDictionary
  // multiplies by it.
  if (HdpWidth == 0 || HdpHeight == 0) return common::Error("invalid Header Value: Width/Height must be greater than zero");
  if (GrayMax >= 0xFFFF) return common::LimitError("pattern dictionary GRAYMAX + 1 above 65536");
  coded_ = rest(h, *r);
  return {};
}

common::Result<const std::vector<bitmap::BitmapPtr>*> PatternDictionary::GetDictionary(DecodingContext& ctx) {
  // A failure is remembered and returned again without another attempt. It is checked first
  // because patterns_ may then hold only some of the patterns.
  if (failed_) return *failed_;
  if (decoded_) return &patterns_;
  // GrayMax is the highest grey value, so there is one pattern more. With GrayMax 3 and HdpWidth
  // 8, four patterns lie side by side in a bitmap 32 pixels wide.
  const std::int64_t count = std::int64_t{GrayMax} + 1;
  GenericDecodingParameters p;
  p.Width = count * HdpWidth;
  p.Height = HdpHeight;
  p.GBTemplate = HDTemplate;
  if (HDTemplate == 0) {
    // The first AT pixel points one pattern width to the left, at the same place in the
    // neighbouring pattern. HdpWidth may be up to 255, so the offset needs more than a signed
    // byte.
    p.GBAtX = {static_cast<std::int16_t>(-HdpWidth), -3, 2, -2};
    p.GBAtY = {0, -1, -2, -2};
  } else {
    p.GBAtX = {static_cast<std::int16_t>(-HdpWidth)};
    p.GBAtY = {0};
  }
  PlaneDecoder d{coded_, IsMMREncoded};
  auto collective = d.next(p, ctx);
  if (!collective.ok()) {
    failed_ = collective.error();
    return collective.error();
  }
  patterns_.reserve(static_cast<std::size_t>(count));
  for (std::int64_t g = 0; g < count; ++g) {
    // Pattern g covers columns g * HdpWidth up to, but not including, the next pattern's start:
    // with width 8, pattern 2 is columns 16 to 23.
    auto cut = bitmap::Extract(bitmap::Box{g * HdpWidth, 0, (g + 1) * HdpWidth, HdpHeight}, **collective);
    if (!cut.ok()) {
      failed_ = cut.error();
      return cut.error();
    }
    patterns_.push_back(*cut);
  }
  decoded_ = true;
  return &patterns_;
}

common::Status HalftoneRegion::Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext&) {
  h_ = h;
  RegionSegment = segments::RegionSegment(r);
  if (auto st = RegionSegment.parseHeader(); !st.ok()) return st;
  auto flags = r->ReadBits(8);
  if (!flags.ok()) return flags.error();
  HDefaultPixel = static_cast<std::uint8_t>((*flags >> 7) & 1u);
  HCombinationOperator = static_cast<bitmap::CombinationOperator>((*flags >> 4) & 7u);
  HSkipEnabled = ((*flags >> 3) & 1u) != 0;
  HTemplate = static_cast<std::uint8_t>((*flags >> 1) & 3u);
  IsMMREncoded = (*flags & 1u) != 0;
  std::uint64_t v[4];
  for (auto& x : v) {
    auto b = r->ReadBits(32);
    if (!b.ok()) return b.error();
    x = *b;
  }
  HGridWidth = static_cast<std::uint32_t>(v[0]);
  HGridHeight = static_cast<std::uint32_t>(v[1]);
  // The grid origin is signed and has 8 fraction bits: 0xFFFFFF00 reads as -256, which is one
  // pixel left of the region's edge.
  HGridX = static_cast<std::int32_t>(static_cast<std::uint32_t>(v[2]));
  HGridY = static_cast<std::int32_t>(static_cast<std::uint32_t>(v[3]));
  auto rx = r->ReadBits(16);
  if (!rx.ok()) return rx.error();
  auto ry = r->ReadBits(16);
  if (!ry.ok()) return ry.error();
  HRegionX = static_cast<std::uint16_t>(*rx);
  HRegionY = static_cast<std::uint16_t>(*ry);
  coded_ = rest(h, *r);
  return {};
}

common::Result<bitmap::BitmapPtr> HalftoneRegion::GetRegionBitmap(DecodingContext& ctx) {
  if (HalftoneRegionBitmap) return HalftoneRegionBitmap;
  // The patterns of every referred-to pattern dictionary, in order.
  std::vector<bitmap::BitmapPtr> patterns;
  // Dictionaries are parsed and decoded here on demand. Their order fixes the grey values: if the
  // first has 4 patterns, grey value 4 is the first pattern of the second.
  for (Header* rt : h_ != nullptr ? h_->RTSegments : std::vector<Header*>{}) {
    DecodingContext::Nesting nesting(ctx);
    if (auto st = nesting.Check(); !st.ok()) return st.error();
    auto data = rt->GetSegmentData(ctx);
    if (!data.ok()) return data.error();
    auto* pd = dynamic_cast<PatternDictionary*>(*data);
    if (pd == nullptr) return common::Error("related segment not a pattern dictionary: " + String(rt->Type));
    auto list = pd->GetDictionary(ctx);
    if (!list.ok()) return list.error();
    // At most 65536 patterns keep the highest index at 65535, which still fits the 16-bit grey
    // values.
    if (patterns.size() + (*list)->size() > 0x10000) return common::LimitError("patterns of one halftone region");
    patterns.insert(patterns.end(), (*list)->begin(), (*list)->end());
  }
  if (patterns.empty()) return errors::Error("GetRegionBitmap", "halftone region without patterns");
  const std::int64_t gw = HGridWidth;
  const std::int64_t gh = HGridHeight;
  // Dividing instead of multiplying keeps the test itself from overflowing; once it has passed, gw
  // * gh can be used freely below. A zero width makes the product 0 and must not reach the
  // division.
  if (gw != 0 && static_cast<std::uint64_t>(gh) > ctx.Limits().maxImagePixels / static_cast<std::uint64_t>(gw)) {
    return common::LimitError("halftone grid cells (maxImagePixels)");
  }
  if (auto st = ctx.Spend(static_cast<std::uint64_t>(gw * gh)); !st.ok()) return st.error();
  auto made = ctx.NewBitmap(RegionSegment.BitmapWidth, RegionSegment.BitmapHeight);
  if (!made.ok()) return made.error();
  bitmap::BitmapPtr region = *made;
  if (HDefaultPixel != 0) region->SetDefaultPixel();

  const std::uint32_t bpp = SymbolCodeLength(patterns.size());
  const std::int64_t pw = patterns[0]->Width;
  const std::int64_t ph = patterns[0]->Height;
  // Grid row m and column n give a position in 1/256 pixels, and the shift rounds it down, also
  // for negative values. With origin 0, HRegionX 2048 and HRegionY 0, cell m = 1, n = 3 lands at x
  // = 6144 >> 8 = 24 and y = 2048 >> 8 = 8.
  auto cellX = [&](std::int64_t m, std::int64_t n) { return (std::int64_t{HGridX} + m * HRegionY + n * HRegionX) >> 8; };
  auto cellY = [&](std::int64_t m, std::int64_t n) { return (std::int64_t{HGridY} + m * HRegionX - n * HRegionY) >> 8; };

  // Grey values from the planes, most significant plane first, each XORed with the one above.
  if (auto st = ctx.Charge(static_cast<std::uint64_t>(gw * gh) * 2); !st.ok()) return st.error();
  std::vector<std::uint16_t> grey(static_cast<std::size_t>(gw * gh), 0);
  if (bpp > 0) {
    bitmap::BitmapPtr skip;
    // MMR decoding takes no skip mask, so one is built only for arithmetic coding.
    if (HSkipEnabled && !IsMMREncoded) {
      auto s = ctx.NewBitmap(gw, gh);
      if (!s.ok()) return s.error();
      skip = *s;
      for (std::int64_t m = 0; m < gh; ++m) {
        for (std::int64_t n = 0; n < gw; ++n) {
          const std::int64_t x = cellX(m, n);
          const std::int64_t y = cellY(m, n);
          // True when the pattern's box misses the region on some side. With pw = 8, x = -8 is
          // outside, while x = -7 still shows one column.
          if (x + pw <= 0 || x >= region->Width || y + ph <= 0 || y >= region->Height) {
            // Pixels are packed with the leftmost in the high bit: n = 10 sets 0x20 in byte 1 of
            // the row.
            skip->Data[static_cast<std::size_t>(m * skip->RowStride + n / 8)] |= static_cast<std::uint8_t>(0x80u >> (n & 7));
          }
        }
      }
    }
    GenericDecodingParameters p;
    p.Width = gw;
    p.Height = gh;
    p.GBTemplate = HTemplate;
    if (!IsMMREncoded) {
      // These AT positions follow from the template and are not read from the segment.
      p.GBAtX = {static_cast<std::int16_t>(HTemplate <= 1 ? 3 : 2), -3, 2, -2};
      p.GBAtY = {-1, -1, -2, -2};
    }
    // A plain pointer, null when nothing is skipped; skip has to live until the last plane is
    // decoded.
    p.Skip = skip.get();
    PlaneDecoder d{coded_, IsMMREncoded};
    bitmap::BitmapPtr above;
    for (std::int64_t j = static_cast<std::int64_t>(bpp) - 1; j >= 0; --j) {
      auto plane = d.next(p, ctx);
      if (!plane.ok()) return plane.error();
      bitmap::Bitmap& pl = **plane;
      if (above) {
        // The planes are Gray coded. The one above has already been turned into plain bits, so a
        // single XOR is enough: coded bits 1, 1, 0 become 1, 0, 0, which is grey value 4.
        for (std::size_t i = 0; i < pl.Data.size() && i < above->Data.size(); ++i) pl.Data[i] ^= above->Data[i];
      }
      for (std::int64_t m = 0; m < gh; ++m) {
        const std::uint8_t* row = pl.Data.data() + m * pl.RowStride;
        for (std::int64_t n = 0; n < gw; ++n) {
          if ((row[n >> 3] >> (7 - (n & 7))) & 1u) grey[static_cast<std::size_t>(m * gw + n)] |= static_cast<std::uint16_t>(1u << j);
        }
      }
      above = *plane;
    }
  }
  // The drawing is paid for before it starts: each cell costs its pattern's pixels plus a fixed
  // step.
  if (auto st = ctx.Spend(static_cast<std::uint64_t>(gw * gh) * (static_cast<std::uint64_t>(pw * ph) + kStepWork));
      !st.ok()) {
    return st.error();
  }
  const std::size_t last = patterns.size() - 1;
  for (std::int64_t m = 0; m < gh; ++m) {
    for (std::int64_t n = 0; n < gw; ++n) {
      // Planes can express more values than there are patterns: with 5 patterns and 3 planes, grey
      // value 7 draws pattern 4.
      const std::size_t g = std::min<std::size_t>(grey[static_cast<std::size_t>(m * gw + n)], last);
      if (auto st = bitmap::Blit(*patterns[g], *region, cellX(m, n), cellY(m, n), HCombinationOperator); !st.ok()) {
        return st.error();
      }
    }
  }
  // Stored only once every cell is drawn, so an error above never leaves a half-drawn region to be
  // returned later.
  HalftoneRegionBitmap = region;
  return HalftoneRegionBitmap;
}

}  // namespace doriziveze::internal::jbig2::segments
