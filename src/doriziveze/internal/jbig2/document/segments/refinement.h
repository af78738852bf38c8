// The generic refinement region: the decoding procedure (templates 0 and 1, AT pixels,
// typical prediction), which symbol dictionaries and text regions drive with their own
// decoder and statistics, and the refinement region segment. A segment that refers to no
// region refines the page under it.
// Thread safety: one decoding at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "doriziveze/internal/jbig2/decoder/arithmetic/decoder.h"
#include "doriziveze/internal/jbig2/document/segments/header.h"
#include "doriziveze/internal/jbig2/document/segments/regions.h"

namespace doriziveze::internal::jbig2::segments {

struct RefinementParameters {
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::int8_t TemplateID = 0;
  const bitmap::Bitmap* Reference = nullptr;
  std::int64_t ReferenceDX = 0;
  std::int64_t ReferenceDY = 0;
  bool IsTPGROn = false;
  // RA1 (in the bitmap being decoded) and RA2 (in the reference); template 0 only.
  std::int8_t GrAtX[2] = {-1, -1};
  std::int8_t GrAtY[2] = {-1, -1};
};

// Decodes one refined bitmap; the statistics (at least 8,192 contexts) carry on.
common::Result<bitmap::BitmapPtr> DecodeRefinementBitmap(const RefinementParameters& p,
                                                         decoder::arithmetic::Decoder& d,
                                                         decoder::arithmetic::DecoderStats& cx, DecodingContext& ctx);

class GenericRefinementRegion final : public Segmenter, public Regioner {
 public:
  segments::RegionSegment RegionInfo;
  bool IsTPGROn = false;
  std::int8_t TemplateID = 0;
  std::vector<std::int8_t> GrAtX;
  std::vector<std::int8_t> GrAtY;
  bitmap::BitmapPtr RegionBitmap;

  common::Status Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext& ctx) override;
  common::Result<bitmap::BitmapPtr> GetRegionBitmap(DecodingContext& ctx) override;
  segments::RegionSegment* GetRegionInfo() override { return &RegionInfo; }

 private:
  Header* h_ = nullptr;
  std::span<const std::uint8_t> coded_;
};

}  // namespace doriziveze::internal::jbig2::segments
