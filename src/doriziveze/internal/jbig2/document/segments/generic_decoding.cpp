/*
 * Decodes a bi-level bitmap row by row, top to bottom, from one arithmetic decoder. The entry
 * function checks the parameters, lists the AT pixels that are off their nominal places and hands
 * rows to a helper, which slides a context integer along the row and asks the decoder for one bit
 * per unskipped pixel. Each bit depends on pixels decoded earlier and on the adaptive statistics,
 * so rows, pixels and row-prediction decisions must be read in exactly this order. The first
 * decoder error ends the call and the partial bitmap is dropped.
 */
#include "doriziveze/internal/jbig2/document/segments/generic_decoding.h"

#include <algorithm>
#include <array>
#include <span>

#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::segments {
namespace {

using decoder::arithmetic::Decoder;
using decoder::arithmetic::DecoderStats;

struct AtPixel {
  std::int32_t x, y, bit;
};

// Nominal (or, for the extended template, reference) positions of the AT pixels and the
// context bit each stands for.
constexpr std::array<AtPixel, 4> kTemplate0At = {{{3, -1, 4}, {-3, -1, 10}, {2, -2, 11}, {-2, -2, 15}}};
// Entries follow the order of the AT offsets in the data, not bit order. Context bits 0, 6, 7 and
// 8 are missing because the left neighbour and the three nearest pixels above cannot be moved.
constexpr std::array<AtPixel, 12> kExtendedAt = {{{-2, 0, 1},
                                                  {0, -2, 13},
                                                  {-2, -1, 9},
                                                  {-1, -2, 14},
                                                  {1, -2, 12},
                                                  {2, -1, 5},
                                                  {-3, 0, 2},
                                                  {-4, 0, 3},
                                                  {2, -2, 11},
                                                  {3, -1, 4},
                                                  {-2, -2, 15},
                                                  {-3, -1, 10}}};
constexpr std::array<AtPixel, 1> kTemplate1At = {{{3, -1, 3}}};
constexpr std::array<AtPixel, 1> kTemplate2At = {{{2, -1, 2}}};
constexpr std::array<AtPixel, 1> kTemplate3At = {{{2, -1, 4}}};

// An AT pixel off its nominal place: the offset to read from and the context bit to replace.
struct Override {
  std::int32_t x, y, bit;
};

class Rows {
 public:
  Rows(bitmap::Bitmap& bm, Decoder& d, DecoderStats& cx, std::vector<Override> overrides, const bitmap::Bitmap* skip)
      : bm_(bm), d_(d), cx_(cx), overrides_(std::move(overrides)), skip_(skip) {}

  // Context bits run from the newest pixel upwards: this row in the lowest bits, then the row
  // above, then the one above that. For template 0 these are bits 0 to 3, 4 to 10 and 11 to 15.
  // Rows above the bitmap read as 0.
  common::Status decodeRow(std::uint8_t tpl, std::int64_t y) {
    const std::int64_t w = bm_.Width;
    const std::int64_t stride = bm_.RowStride;
    std::uint8_t* row = bm_.Data.data() + y * stride;
    const std::uint8_t* up1 = y >= 1 ? row - stride : nullptr;
    const std::uint8_t* up2 = y >= 2 ? row - 2 * stride : nullptr;
    // Shifts the second row up so that one shift count per pixel serves both rows; template 3
    // looks at a single row above and needs none.
    const int shift2 = tpl == 0 ? 6 : tpl == 1 ? 5 : tpl == 2 ? 4 : 0;
    std::uint32_t line1 = up1 ? up1[0] : 0;
    std::uint32_t line2 = (up2 && tpl != 3) ? static_cast<std::uint32_t>(up2[0]) << shift2 : 0;
    std::uint32_t ctx;
    // Seeds the context for x = 0, where everything to the left is 0. In template 0, 0xF0 takes
    // pixels 0 to 3 of the row above.
    switch (tpl) {
      case 0: ctx = (line2 & 0x3800) | (line1 & 0xF0); break;
      case 1: ctx = ((line2 >> 1) & 0x1E00) | ((line1 >> 1) & 0x1F8); break;
      case 2: ctx = ((line2 >> 3) & 0x380) | ((line1 >> 3) & 0x7C); break;
      default: ctx = (line1 >> 1) & 0x70; break;
    }
    for (std::int64_t k = 0; 8 * k < w; ++k) {
      // False on the row's last byte, where zeros are shifted in instead of reading on into the
      // next row: with w = 16, k = 1 has no byte after it.
      const bool more = 8 * k + 8 < w;
      if (up1) line1 = (line1 << 8) | (more ? up1[k + 1] : 0u);
      if (up2 && tpl != 3) line2 = (line2 << 8) | ((more ? static_cast<std::uint32_t>(up2[k + 1]) : 0u) << shift2);
      const int n = static_cast<int>(std::min<std::int64_t>(8, w - 8 * k));
      std::uint32_t out = 0;
      for (int m = 0; m < n; ++m) {
        std::uint32_t b = 0;
        // A skipped pixel consumes no coded decision, but its 0 still enters the context of later
        // pixels.
        if (skip_ == nullptr || !skipped(8 * k + m, y)) {
          // The replaced bits go into a separate value; ctx keeps the nominal pixels, since the
          // following shifts move them on to their next places.
          const std::uint32_t decisionCtx = overrides_.empty() ? ctx : overridden(ctx, 8 * k + m, y, out, m);
          cx_.SetIndex(static_cast<std::int32_t>(decisionCtx));
          auto bit = d_.DecodeBit(cx_);
          if (!bit.ok()) return bit.error();
          b = static_cast<std::uint32_t>(*bit);
        }
        out |= b << (7 - m);
        switch (tpl) {
          case 0: {
            // The mask drops the oldest pixel of each row (bits 3, 10 and 15) so the shift cannot
            // push it into the neighbouring row's bits. The freed places take the next pixel of
            // each row above: at m = 0, bit 11 of line1, which is pixel 4, lands on bit 4, as x =
            // 1 needs.
            const int s = 7 - m;
            ctx = ((ctx & 0x7BF7) << 1) | b | ((line1 >> s) & 0x10) | ((line2 >> s) & 0x800);
            break;
          }
          case 1:
            ctx = ((ctx & 0x0EFB) << 1) | b | ((line1 >> (8 - m)) & 0x08) | ((line2 >> (8 - m)) & 0x200);
            break;
          case 2:
            ctx = ((ctx & 0x1BD) << 1) | b | ((line1 >> (10 - m)) & 0x04) | ((line2 >> (10 - m)) & 0x80);
            break;
          default:
            ctx = ((ctx & 0x1F7) << 1) | b | ((line1 >> (8 - m)) & 0x10);
            break;
        }
      }
      // Stored only once complete; in a last partial byte the unused low bits stay 0.
      row[k] = static_cast<std::uint8_t>(out);
    }
    return {};
  }

 private:
  // The decision's context with each moved AT pixel's bit taken from its real position.
  std::uint32_t overridden(std::uint32_t ctx, std::int64_t x, std::int64_t y, std::uint32_t out, int m) const {
    for (const Override& o : overrides_) {
      std::uint32_t v = 0;
      if (o.y == 0) {
        // Pixels of this row left of x: those of the byte being built come from it.
        if (o.x < 0) {
          // With m = 5 and o.x = -2 the wanted pixel is number 3 of this byte, so out is shifted
          // by 4. Offsets to pixels not yet decoded leave v at 0.
          if (o.x >= -m) {
            v = (out >> (7 - (m + o.x))) & 1u;
          } else {
            v = pixel(x + o.x, y);
          }
        }
      } else if (o.y < 0) {
        v = pixel(x + o.x, y + o.y);
      }
      ctx = (ctx & ~(1u << o.bit)) | (v << o.bit);
    }
    return ctx;
  }

  bool skipped(std::int64_t x, std::int64_t y) const {
    // Pixels beyond the edges of the mask count as not skipped.
    return x < skip_->Width && y < skip_->Height &&
           ((skip_->Data[static_cast<std::size_t>(y * skip_->RowStride + x / 8)] >> (7 - x % 8)) & 1u) != 0;
  }

  std::uint32_t pixel(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= bm_.Width || y >= bm_.Height) return 0;
    return (bm_.Data[static_cast<std::size_t>(y * bm_.RowStride + x / 8)] >> (7 - x % 8)) & 1u;
  }

  bitmap::Bitmap& bm_;
  Decoder& d_;
  DecoderStats& cx_;
  std::vector<Override> overrides_;
  const bitmap::Bitmap* skip_;
};

}  // namespace

common::Result<bitmap::BitmapPtr> DecodeGenericBitmap(const GenericDecodingParameters& p, Decoder& d,
                                                      DecoderStats& cx, const common::Limits& limits) {
  if (p.GBTemplate > 3) return errors::Errorf("decodeLine", "invalid GBTemplate provided: {}", p.GBTemplate);
  if (p.GBAtX.size() != p.GBAtY.size()) {
    return errors::Errorf("updateOverrideFlags",
                          "incosistent AT pixel. Amount of 'x' pixels: {}, Amount of 'y' pixels: {}", p.GBAtX.size(),
                          p.GBAtY.size());
  }
  // Template 0 contexts have 16 bits, so an index can reach 65535; the same size is demanded for
  // the smaller templates.
  if (cx.ContextSize() < 65536) {
    return errors::Errorf("DecodeGenericBitmap", "statistics of {} contexts, 65536 needed", cx.ContextSize());
  }
  std::span<const AtPixel> nominal;
  switch (p.GBTemplate) {
    case 0: nominal = p.UseExtTemplates ? std::span<const AtPixel>(kExtendedAt) : std::span<const AtPixel>(kTemplate0At); break;
    case 1: nominal = kTemplate1At; break;
    case 2: nominal = kTemplate2At; break;
    default: nominal = kTemplate3At; break;
  }
  if (p.GBAtX.size() < nominal.size()) {
    return errors::Errorf("updateOverrideFlags", "{} AT pixels given, the template uses {}", p.GBAtX.size(),
                          nominal.size());
  }
  std::vector<Override> overrides;
  for (std::size_t i = 0; i < nominal.size(); ++i) {
    // Nominal pixels are already in the sliding context, so only moved ones are listed, and an
    // empty list avoids the per-pixel work. Offsets beyond the template's count are ignored.
    if (p.GBAtX[i] != nominal[i].x || p.GBAtY[i] != nominal[i].y) {
      overrides.push_back(Override{p.GBAtX[i], p.GBAtY[i], nominal[i].bit});
    }
  }
  auto made = bitmap::New(p.Width, p.Height, limits);
  if (!made.ok()) return made.error();
  bitmap::BitmapPtr bm = *made;
  Rows rows(*bm, d, cx, std::move(overrides), p.Skip);
  std::uint32_t ltp = 0;
  for (std::int64_t y = 0; y < p.Height; ++y) {
    if (p.IsTPGDon) {
      cx.SetIndex(static_cast<std::int32_t>(kSLTPContext[p.GBTemplate]));
      auto sltp = d.DecodeBit(cx);
      if (!sltp.ok()) return sltp.error();
      // The decoded bit toggles the state rather than setting it: bits 1, 0, 1 give 1, 1, 0, so
      // two rows are repeated and the third is decoded.
      ltp ^= static_cast<std::uint32_t>(*sltp);
    }
    if (ltp == 0) {
      if (auto st = rows.decodeRow(p.GBTemplate, y); !st.ok()) return st.error();
    } else if (y > 0) {
      // A typical row repeats the one above; row 0 repeats the white row above the region.
      auto& data = bm->Data;
      const auto stride = static_cast<std::size_t>(bm->RowStride);
      const auto at = static_cast<std::size_t>(y) * stride;
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at - stride), stride,
                  data.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  return bm;
}

}  // namespace doriziveze::internal::jbig2::segments
