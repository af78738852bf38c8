// The fixed records of JBIG2 segment data: the region segment information that opens every
// region's data, the page information segment and the end-of-stripe segment. The first two
// are read and written.
// Thread safety: values of one decoding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/document/segments/header.h"
#include "doriziveze/internal/jbig2/reader/reader.h"

namespace doriziveze::internal::jbig2::segments {

class RegionSegment final : public SegmentEncoder {
 public:
  RegionSegment() = default;
  explicit RegionSegment(std::shared_ptr<reader::Reader> r) : r_(std::move(r)) {}

  std::uint32_t BitmapWidth = 0;
  std::uint32_t BitmapHeight = 0;
  std::uint32_t XLocation = 0;
  std::uint32_t YLocation = 0;
  bitmap::CombinationOperator CombinaionOperator = bitmap::CmbOpOr;

  // The 17 bytes at the reader's position.
  common::Status parseHeader();
  [[nodiscard]] common::Result<std::int64_t> Encode(writer::BinaryWriter& w) override;
  static constexpr int Size() { return 17; }
  std::string String() const;

 private:
  std::shared_ptr<reader::Reader> r_;
};

class PageInformationSegment final : public Segmenter, public SegmentEncoder {
 public:
  std::int64_t PageBMHeight = 0;  // 0x7FFFFFFF: not known yet (striped pages)
  std::int64_t PageBMWidth = 0;
  std::int64_t ResolutionX = 0;
  std::int64_t ResolutionY = 0;
  bool IsLossless = false;
  bool IsStripe = false;
  std::uint16_t MaxStripeSize = 0;
  bool combinaitonOperatorOverrideAllowed = false;
  bitmap::CombinationOperator combinationOperator = bitmap::CmbOpOr;
  bool requiresAuxiliaryBuffer = false;
  std::uint8_t defaultPixelValue = 0;
  bool mightContainRefinements = false;

  common::Status Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext& ctx) override;
  // The 19 bytes.
  [[nodiscard]] common::Result<std::int64_t> Encode(writer::BinaryWriter& w) override;
  static constexpr int Size() { return 19; }
  bitmap::CombinationOperator CombinationOperator() const { return combinationOperator; }
  bool CombinationOperatorOverrideAllowed() const { return combinaitonOperatorOverrideAllowed; }
  std::uint8_t DefaultPixelValue() const { return defaultPixelValue; }
  std::string String() const;
};

class EndOfStripe final : public Segmenter {
 public:
  common::Status Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext& ctx) override;
  std::int64_t LineNumber() const { return lineNumber_; }

 private:
  std::int64_t lineNumber_ = 0;
};

}  // namespace doriziveze::internal::jbig2::segments
