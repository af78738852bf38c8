// The text region: symbol instances placed by strips, MQ- or Huffman-coded, some of them
// refined. The decoding procedure serves the text region segment and the aggregate symbols of
// symbol dictionaries. Huffman-coded refinements decode from exactly the bytes their bitmap
// size names, with a fresh MQ decoder; the refinement statistics carry on within the region.
// The writer codes classified components as MQ-coded instances without refinement, one strip,
// each at its lower-left corner.
// Thread safety: one decoding at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "doriziveze/internal/jbig2/decoder/arithmetic/decoder.h"
#include "doriziveze/internal/jbig2/bitmap/points.h"
#include "doriziveze/internal/jbig2/decoder/huffman/huffman.h"
#include "doriziveze/internal/jbig2/document/segments/header.h"
#include "doriziveze/internal/jbig2/document/segments/regions.h"
#include "doriziveze/internal/jbig2/document/segments/symbol_dictionary.h"

namespace doriziveze::internal::jbig2::segments {

using decoder::arithmetic::DecoderStats;

// The integer statistics of one text region (or of a dictionary's aggregate symbols).
struct TextRegionStats {
  explicit TextRegionStats(std::uint32_t symCodeLen);
  DecoderStats IADT, IAFS, IADS, IAIT, IARI, IARDW, IARDH, IARDX, IARDY, IAID;
};

struct TextRegionParameters {
  bool SBHUFF = false;
  bool SBREFINE = false;
  std::int64_t SBW = 0;
  std::int64_t SBH = 0;
  std::uint64_t SBNUMINSTANCES = 0;
  int LOGSBSTRIPS = 0;
  std::uint8_t SBDEFPIXEL = 0;
  bitmap::CombinationOperator SBCOMBOP = bitmap::CmbOpOr;
  bool TRANSPOSED = false;
  int REFCORNER = 1;  // 0 bottom-left, 1 top-left, 2 bottom-right, 3 top-right
  std::int64_t SBDSOFFSET = 0;
  // Huffman tables (SBHUFF); a null SymbolCodes reads SBSYMCODELEN-bit IDs.
  const decoder::huffman::Tabler* FS = nullptr;
  const decoder::huffman::Tabler* DS = nullptr;
  const decoder::huffman::Tabler* DT = nullptr;
  const decoder::huffman::Tabler* RDW = nullptr;
  const decoder::huffman::Tabler* RDH = nullptr;
  const decoder::huffman::Tabler* RDX = nullptr;
  const decoder::huffman::Tabler* RDY = nullptr;
  const decoder::huffman::Tabler* RSIZE = nullptr;
  const decoder::huffman::Tabler* SymbolCodes = nullptr;
  std::int8_t SBRTEMPLATE = 0;
  std::int8_t SBRATX[2] = {-1, -1};
  std::int8_t SBRATY[2] = {-1, -1};
  const std::vector<bitmap::BitmapPtr>* SBSYMS = nullptr;
  std::uint32_t SBSYMCODELEN = 0;
};

// The coded data: the MQ decoder (arithmetic) or the bit reader over `data` (Huffman);
// `gr` the refinement statistics (8,192 contexts).
struct TextRegionCoding {
  decoder::arithmetic::Decoder* MQ = nullptr;
  reader::Reader* R = nullptr;
  std::span<const std::uint8_t> Data;
  TextRegionStats* Stats = nullptr;
  DecoderStats* GR = nullptr;
};

common::Result<bitmap::BitmapPtr> DecodeTextRegion(const TextRegionParameters& p, TextRegionCoding& c,
                                                   DecodingContext& ctx);

// A value of a Huffman table or of an MQ integer procedure; OOB as huffman::kOOB.
common::Result<std::int64_t> DecodeValue(const decoder::huffman::Tabler* t, reader::Reader* r,
                                         decoder::arithmetic::Decoder* mq, DecoderStats& stats, DecodingContext& ctx);

// The bits of a symbol ID of `n` symbols: ceil(log2 n), 0 for one symbol or none.
std::uint32_t SymbolCodeLength(std::uint64_t n);

class TextRegion final : public Segmenter, public Regioner, public SegmentEncoder {
 public:
  segments::RegionSegment RegionInfo;
  TextRegionParameters Parameters;
  std::vector<bitmap::BitmapPtr> Symbols;
  bitmap::BitmapPtr RegionBitmap;
  // Writing: SBNUMINSTANCES to write.
  std::uint32_t NumberOfSymbols = 0;

  common::Status Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext& ctx) override;
  common::Result<bitmap::BitmapPtr> GetRegionBitmap(DecodingContext& ctx) override;
  segments::RegionSegment* GetRegionInfo() override { return &RegionInfo; }

  // Instances: the components comps, each at its lower-left corner in inLL and of the class
  // classIDs[component], whose symbol is symbols[class]. A class's symbol number is its
  // global number, or the global dictionary's size plus its local number.
  void InitEncode(const SymbolMap* globalSymbolsMap, const SymbolMap* localSymbolsMap, std::vector<std::int64_t> comps,
                  std::shared_ptr<const bitmap::Points> inLL, bitmap::BitmapsPtr symbols,
                  std::shared_ptr<const basic::IntSlice> classIDs, std::int64_t width, std::int64_t height,
                  int symbits);
  [[nodiscard]] common::Result<std::int64_t> Encode(writer::BinaryWriter& w) override;

 private:
  common::Status readSymbolCodes(DecodingContext& ctx);
  common::Result<std::int64_t> encodeFlags(writer::BinaryWriter& w);
  common::Result<std::int64_t> encodeSymbols(writer::BinaryWriter& w);

  Header* h_ = nullptr;
  std::shared_ptr<reader::Reader> r_;
  std::unique_ptr<decoder::huffman::FixedSizeTable> symbolCodeTable_;
  std::uint8_t huffFlags_[8] = {};
  // Writing.
  const SymbolMap* globalSymbolsMap_ = nullptr;
  const SymbolMap* localSymbolsMap_ = nullptr;
  std::vector<std::int64_t> componentNumbers_;
  std::shared_ptr<const bitmap::Points> inLL_;
  bitmap::BitmapsPtr symbols_;
  std::shared_ptr<const basic::IntSlice> assignments_;
  int symBits_ = 0;
};

}  // namespace doriziveze::internal::jbig2::segments
