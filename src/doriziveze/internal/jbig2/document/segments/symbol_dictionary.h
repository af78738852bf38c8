// The symbol dictionary: symbols decoded directly (generic procedure), by refinement of one
// symbol or by aggregation (text region procedure), or cut from Huffman-coded collective
// bitmaps, plus the imported symbols of referred-to dictionaries and the export list. A
// dictionary that uses retained statistics starts from a copy of those the earlier
// dictionary ended with, so two dictionaries reusing one start alike.
// The writer codes the symbols it is given (arithmetic coding, template 0, no refinement),
// height classes ascending and each in ascending width; equal sizes keep list order.
// Thread safety: one decoding at a time; a dictionary decodes once and then only answers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "doriziveze/internal/jbig2/bitmap/bitmaps.h"
#include "doriziveze/internal/jbig2/decoder/arithmetic/decoder.h"
#include "doriziveze/internal/jbig2/document/segments/header.h"

namespace doriziveze::internal::jbig2::segments {

// Symbol class index to symbol number in a written dictionary.
using SymbolMap = std::map<std::int64_t, std::int64_t>;

class SymbolDictionary final : public Segmenter, public SegmentEncoder {
 public:
  bool SdrTemplate = false;
  std::uint8_t SdTemplate = 0;
  bool IsCodingContextRetained = false;
  bool IsCodingContextUsed = false;
  bool SdHuffAggInstanceSelection = false;
  bool SdHuffBMSizeSelection = false;
  std::uint8_t SdHuffDecodeWidthSelection = 0;
  std::uint8_t SdHuffDecodeHeightSelection = 0;
  bool UseRefinementAggregation = false;
  bool IsHuffmanEncoded = false;
  std::vector<std::int16_t> SdATX;
  std::vector<std::int16_t> SdATY;
  std::int8_t SdrATX[2] = {-1, -1};
  std::int8_t SdrATY[2] = {-1, -1};
  std::uint32_t NumberOfExportedSymbols = 0;
  std::uint32_t NumberOfNewSymbols = 0;

  common::Status Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext& ctx) override;
  // The exported symbols, decoded on the first call; a failed decoding fails again.
  common::Result<const std::vector<bitmap::BitmapPtr>*> GetDictionary(DecodingContext& ctx);

  // The statistics this dictionary ended with, for a later one that uses them (null when
  // it keeps none).
  const decoder::arithmetic::DecoderStats* RetainedGeneric() const;
  const decoder::arithmetic::DecoderStats* RetainedRefinement() const;

  // The dictionary holds the symbols at the indexes of symbolList (class indexes into
  // symbols); Encode fills symbolMap with each class's symbol number. The map must outlive
  // the encoding.
  [[nodiscard]] common::Status InitEncode(bitmap::BitmapsPtr symbols, std::vector<std::int64_t> symbolList,
                                          SymbolMap* symbolMap, bool unborderSymbols);
  [[nodiscard]] common::Result<std::int64_t> Encode(writer::BinaryWriter& w) override;

 private:
  common::Status decode(DecodingContext& ctx);

  Header* h_ = nullptr;
  std::shared_ptr<reader::Reader> r_;
  std::optional<decoder::arithmetic::DecoderStats> gb_;
  std::optional<decoder::arithmetic::DecoderStats> gr_;
  std::vector<bitmap::BitmapPtr> exported_;
  bool decoded_ = false;
  std::optional<common::Error> failed_;
  // Writing.
  bitmap::BitmapsPtr symbols_;
  std::vector<std::int64_t> symbolList_;
  SymbolMap* symbolMap_ = nullptr;
  bool unborderSymbols_ = false;
};

}  // namespace doriziveze::internal::jbig2::segments
