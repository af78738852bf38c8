// The generic region segment: its data header (region information, flags, AT pixels) and
// the region bitmap, MQ-coded through the generic decoding procedure or MMR-coded.
// A region whose data length was left unknown takes its height from the row count that
// closes its data. The writer codes template 0 with its nominal AT pixels through the MQ
// encoder; only template 0 is written, since another template number in the flags would
// misname the data.
// Thread safety: one decoding at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "doriziveze/internal/jbig2/decoder/arithmetic/decoder.h"
#include "doriziveze/internal/jbig2/document/segments/generic_decoding.h"
#include "doriziveze/internal/jbig2/document/segments/header.h"
#include "doriziveze/internal/jbig2/document/segments/regions.h"

namespace doriziveze::internal::jbig2::segments {

class GenericRegion final : public Segmenter, public Regioner, public SegmentEncoder {
 public:
  std::int64_t DataHeaderOffset = 0;
  std::int64_t DataHeaderLength = 0;
  std::int64_t DataOffset = 0;
  std::int64_t DataLength = 0;
  segments::RegionSegment RegionSegment;
  bool UseExtTemplates = false;
  bool IsTPGDon = false;
  std::uint8_t GBTemplate = 0;
  bool IsMMREncoded = false;
  bool UseMMR = false;
  std::vector<std::int16_t> GBAtX;
  std::vector<std::int16_t> GBAtY;
  bitmap::BitmapPtr Bitmap;

  common::Status Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext& ctx) override;
  common::Result<bitmap::BitmapPtr> GetRegionBitmap(DecodingContext& ctx) override;
  segments::RegionSegment* GetRegionInfo() override { return &RegionSegment; }

  // Prepares writing bm at (xLoc, yLoc); the bitmap must not change until written.
  [[nodiscard]] common::Status InitEncode(bitmap::BitmapPtr bm, std::int64_t xLoc, std::int64_t yLoc, int gbTemplate,
                                          bool duplicateLineRemoval);
  [[nodiscard]] common::Result<std::int64_t> Encode(writer::BinaryWriter& w) override;
  // The bytes ahead of the coded data.
  int Size() const { return 18 + 2 * static_cast<int>(GBAtX.size()); }

 private:
  common::Result<std::int64_t> writeGBAtPixels(writer::BinaryWriter& w);

  std::shared_ptr<reader::Reader> r_;
  std::span<const std::uint8_t> data_;
};

// Decodes a bitmap of width x height from MMR data (a generic region, a collective bitmap, a
// pattern dictionary or one halftone plane); gives it and the bytes it took.
common::Result<std::pair<bitmap::BitmapPtr, std::size_t>> DecodeMMRBitmap(std::span<const std::uint8_t> data,
                                                                          std::int64_t width, std::int64_t height,
                                                                          DecodingContext& ctx);

}  // namespace doriziveze::internal::jbig2::segments
