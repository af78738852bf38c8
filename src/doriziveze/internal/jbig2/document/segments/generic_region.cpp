/*
 * Decodes a generic region segment into a bitmap, and prepares and writes such a segment from a
 * bitmap. Init reads only the data header and notes where the coded data starts; GetRegionBitmap
 * decodes from there later, by MMR or arithmetic coding, and keeps the result in Bitmap. For
 * writing, InitEncode comes before Encode, because it sets the bitmap, region fields and AT pixels
 * that Encode puts out. The coded bytes are a view into the header's input, so that input has to
 * outlive the region.
 */
#include "doriziveze/internal/jbig2/document/segments/generic_region.h"

#include "doriziveze/internal/jbig2/decoder/mmr/mmr.h"
#include "doriziveze/internal/jbig2/document/segments/writing.h"
#include "doriziveze/internal/jbig2/encoder/arithmetic/encoder.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::segments {

common::Result<std::pair<bitmap::BitmapPtr, std::size_t>> DecodeMMRBitmap(std::span<const std::uint8_t> data,
                                                                          std::int64_t width, std::int64_t height,
                                                                          DecodingContext& ctx) {
  // The size goes to the context before the decoder is made, so a refused width or height costs no
  // decoding.
  if (auto st = ctx.ForBitmap(width, height); !st.ok()) return st.error();
  decoder::mmr::Decoder d(data, width, height);
  auto bm = d.UncompressMMR(ctx.Limits());
  if (!bm.ok()) return bm.error();
  // Position is meaningful only after decoding: it is then the number of bytes taken, which a
  // caller with several bitmaps in one run adds to its offset.
  return std::pair<bitmap::BitmapPtr, std::size_t>{*bm, d.Position()};
}

common::Status GenericRegion::Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext&) {
  r_ = r;
  // Without a header the fields still parse, but GetRegionBitmap then decodes an empty span.
  data_ = h != nullptr ? h->Data() : std::span<const std::uint8_t>{};
  RegionSegment = segments::RegionSegment(r);
  if (auto st = RegionSegment.parseHeader(); !st.ok()) return st;
  auto flags = r->ReadBits(8);
  if (!flags.ok()) return errors::Wrap(flags.error(), "parseHeader", "flags");
  // For example, flags 0x0A give typical prediction on, template 1 and arithmetic coding, so one
  // AT pair follows.
  UseExtTemplates = (*flags & 0x10u) != 0;
  IsTPGDon = (*flags & 0x08u) != 0;
  GBTemplate = static_cast<std::uint8_t>((*flags >> 1) & 3u);
  IsMMREncoded = (*flags & 1u) != 0;
  if (!IsMMREncoded) {
    // The count decides how many bytes are read next, so a wrong one would shift DataOffset.
    // Template 0 has 4 pairs, or 12 with the extended flag; templates 1 to 3 have one, whatever
    // that flag says.
    const int n = GBTemplate != 0 ? 1 : UseExtTemplates ? 12 : 4;
    GBAtX.assign(static_cast<std::size_t>(n), 0);
    GBAtY.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      auto x = r->ReadByte();
      if (!x.ok()) return errors::Wrap(x.error(), "readGBAtPixels", "");
      auto y = r->ReadByte();
      if (!y.ok()) return errors::Wrap(y.error(), "readGBAtPixels", "");
      // AT offsets are signed bytes: 0xFD is -3, not 253.
      GBAtX[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(*x);
      GBAtY[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(*y);
    }
  }
  // The reader now stands on the first coded byte. With 100 bytes of segment data and four AT
  // pairs, the header takes 17 + 1 + 8 = 26 bytes and DataLength becomes 74.
  DataOffset = r->StreamPosition();
  DataHeaderLength = DataOffset - DataHeaderOffset;
  DataLength = static_cast<std::int64_t>(r->Length()) - DataHeaderLength;
  if (h != nullptr && h->UnknownLength) {
    // The end sequence and the row count close the data; the count is the region's height.
    RegionSegment.BitmapHeight = h->RowCount;
    // Two bytes of end sequence and four of row count, which scanUnknownLength counts into the
    // segment's data length.
    DataLength -= 6;
  }
  return {};
}

common::Result<bitmap::BitmapPtr> GenericRegion::GetRegionBitmap(DecodingContext& ctx) {
  // A bitmap decoded earlier, or one set by InitEncode, is returned as it is. A failed decoding
  // stores nothing, so the next call starts again.
  if (Bitmap) return Bitmap;
  const auto start = static_cast<std::size_t>(DataOffset);
  const std::span<const std::uint8_t> coded =
      start <= data_.size() ? data_.subspan(start) : std::span<const std::uint8_t>{};
  const std::int64_t w = RegionSegment.BitmapWidth;
  const std::int64_t h = RegionSegment.BitmapHeight;
  if (IsMMREncoded) {
    // A negative DataLength is clamped to 0 before the unsigned cast, which would otherwise make
    // it a huge length; the outer min keeps first() inside the span.
    auto bm = DecodeMMRBitmap(coded.first(std::min<std::size_t>(coded.size(), static_cast<std::size_t>(std::max<std::int64_t>(DataLength, 0)))), w, h, ctx);
    if (!bm.ok()) return bm.error();
    Bitmap = bm->first;
    return Bitmap;
  }
  if (auto st = ctx.ForBitmap(w, h); !st.ok()) return st.error();
  decoder::arithmetic::Decoder d(coded);
  // The statistics adapt while decoding, so each region starts with a fresh table; 65536 entries
  // cover a 16-pixel context.
  auto cx = decoder::arithmetic::NewStats(65536, 1);
  GenericDecodingParameters p;
  p.Width = w;
  p.Height = h;
  p.GBTemplate = GBTemplate;
  p.UseExtTemplates = UseExtTemplates;
  p.IsTPGDon = IsTPGDon;
  p.GBAtX = GBAtX;
  p.GBAtY = GBAtY;
  auto bm = DecodeGenericBitmap(p, d, cx, ctx.Limits());
  if (!bm.ok()) return bm.error();
  Bitmap = *bm;
  return Bitmap;
}

common::Status GenericRegion::InitEncode(bitmap::BitmapPtr bm, std::int64_t xLoc, std::int64_t yLoc, int gbTemplate,
                                         bool duplicateLineRemoval) {
  constexpr const char* kProcess = "GenericRegion.InitEncode";
  if (!bm) return errors::Error(kProcess, "provided nil bitmap");
  if (xLoc < 0 || yLoc < 0) return errors::Error(kProcess, "x and y location must be greater than 0");
  const int t = gbTemplate & 0xFF;
  // A template such as 5 fails here as out of range, while 2 passes and fails on the next line as
  // valid but not written.
  if (t > 3) return errors::Errorf(kProcess, "provided template: '{}' not in valid range {{0,1,2,3}}", t);
  if (t != 0) return errors::Errorf(kProcess, "template: '{}' is not written, only template 0", t);
  // The region fields are 32 bits wide, so larger values have to be refused before the casts below
  // would cut them.
  if (bm->Width > 0xFFFFFFFF || bm->Height > 0xFFFFFFFF || xLoc > 0xFFFFFFFF || yLoc > 0xFFFFFFFF) {
    return errors::Error(kProcess, "region beyond 32-bit sizes");
  }
  // Nothing is assigned until every check has passed, so a refused call leaves the region as it
  // was.
  Bitmap = std::move(bm);
  GBTemplate = 0;
  GBAtX = kNominalATX;
  GBAtY = kNominalATY;
  RegionSegment = segments::RegionSegment{};
  RegionSegment.BitmapWidth = static_cast<std::uint32_t>(Bitmap->Width);
  RegionSegment.BitmapHeight = static_cast<std::uint32_t>(Bitmap->Height);
  RegionSegment.XLocation = static_cast<std::uint32_t>(xLoc);
  RegionSegment.YLocation = static_cast<std::uint32_t>(yLoc);
  IsTPGDon = duplicateLineRemoval;
  return {};
}

common::Result<std::int64_t> GenericRegion::writeGBAtPixels(writer::BinaryWriter& w) {
  if (UseMMR) return 0;
  const std::size_t pairs = GBTemplate == 0 ? 4 : 1;
  // The pair count follows from the template alone, and a reader derives it the same way, so
  // vectors of another length would make the written header unreadable.
  if (GBAtX.size() != pairs) return errors::Error("writeGBAtPixels", "gb at pair number doesn't match to GBAtX slice len");
  if (GBAtY.size() != pairs) return errors::Error("writeGBAtPixels", "gb at pair number doesn't match to GBAtY slice len");
  if (auto s = writeATPairs(w, GBAtX, GBAtY, "writeGBAtPixels"); !s) return s.error();
  return static_cast<std::int64_t>(2 * pairs);
}

// Writes region information, flags, AT pixels and coded data, in the order Init reads them. The
// result counts all of these bytes, and Header::Encode stores it as the segment's data length.
common::Result<std::int64_t> GenericRegion::Encode(writer::BinaryWriter& w) {
  constexpr const char* kProcess = "GenericRegion.Encode";
  if (!Bitmap) return errors::Error(kProcess, "provided nil bitmap");
  auto n = RegionSegment.Encode(w);
  if (!n) return errors::Wrap(n.error(), kProcess, "RegionSegment");
  const auto flags = static_cast<std::uint8_t>((IsTPGDon ? 0x08 : 0) | ((GBTemplate & 3) << 1) | (UseMMR ? 1 : 0));
  if (auto s = w.WriteByte(flags); !s) return errors::Wrap(s.error(), kProcess, "tpgdon");
  std::int64_t total = *n + 1;
  auto at = writeGBAtPixels(w);
  if (!at) return errors::Wrap(at.error(), kProcess, "");
  total += *at;
  encoder::arithmetic::Encoder e;
  if (auto s = e.EncodeBitmap(*Bitmap, IsTPGDon); !s) return errors::Wrap(s.error(), kProcess, "");
  // Final has to run between coding and WriteTo, as it ends the arithmetic code and brings out
  // what the encoder still holds.
  e.Final();
  auto coded = e.WriteTo(w);
  if (!coded) return errors::Wrap(coded.error(), kProcess, "");
  return total + *coded;
}

}  // namespace doriziveze::internal::jbig2::segments
