// The pattern dictionary (patterns cut from one collective bitmap) and the halftone region
// (a grid of grey values, decoded as bit planes, each cell drawn with its pattern). With
// HENABLESKIP the cells whose pattern falls wholly outside the region are skipped in the
// planes. One pattern draws pattern 0 everywhere (no plane); none fails; a grey value beyond
// the patterns draws the last one.
// Thread safety: one decoding at a time; a dictionary decodes once and then only answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "doriziveze/internal/jbig2/document/segments/header.h"
#include "doriziveze/internal/jbig2/document/segments/regions.h"

namespace doriziveze::internal::jbig2::segments {

class PatternDictionary final : public Segmenter {
 public:
  std::uint8_t HDTemplate = 0;
  bool IsMMREncoded = false;
  std::uint8_t HdpWidth = 0;
  std::uint8_t HdpHeight = 0;
  std::uint32_t GrayMax = 0;

  common::Status Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext& ctx) override;
  // The patterns in grey-value order, decoded on the first call.
  common::Result<const std::vector<bitmap::BitmapPtr>*> GetDictionary(DecodingContext& ctx);

 private:
  std::span<const std::uint8_t> coded_;
  std::vector<bitmap::BitmapPtr> patterns_;
  bool decoded_ = false;
  std::optional<common::Error> failed_;
};

class HalftoneRegion final : public Segmenter, public Regioner {
 public:
  segments::RegionSegment RegionSegment;
  std::uint8_t HDefaultPixel = 0;
  bitmap::CombinationOperator HCombinationOperator = bitmap::CmbOpOr;
  bool HSkipEnabled = false;
  std::uint8_t HTemplate = 0;
  bool IsMMREncoded = false;
  std::uint32_t HGridWidth = 0;
  std::uint32_t HGridHeight = 0;
  std::int32_t HGridX = 0;
  std::int32_t HGridY = 0;
  std::uint16_t HRegionX = 0;
  std::uint16_t HRegionY = 0;
  bitmap::BitmapPtr HalftoneRegionBitmap;

  common::Status Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext& ctx) override;
  common::Result<bitmap::BitmapPtr> GetRegionBitmap(DecodingContext& ctx) override;
  segments::RegionSegment* GetRegionInfo() override { return &RegionSegment; }

 private:
  Header* h_ = nullptr;
  std::span<const std::uint8_t> coded_;
};

}  // namespace doriziveze::internal::jbig2::segments
