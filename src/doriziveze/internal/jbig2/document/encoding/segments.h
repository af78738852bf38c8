// The writing side of the JBIG2 segments: the segment header writer, which writes a segment's
// data through the data's own writer, and the writers of page information, region
// information, generic regions, symbol dictionaries and text regions. Every data part is
// arithmetic-coded with template 0 and its nominal AT pixels, without refinement.
// Thread safety: a segment is written by one caller; the bitmaps it refers to must not change
// until it is written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/basic/nums.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/bitmap/bitmaps.h"
#include "doriziveze/internal/jbig2/bitmap/points.h"
#include "doriziveze/internal/jbig2/writer/buffer.h"

namespace doriziveze::internal::jbig2::document::encoding {

// Segment kinds the writers make.
enum SegmentType : int {
  TSymbolDictionary = 0,
  TImmediateTextRegion = 6,
  TImmediateGenericRegion = 38,
  TPageInformation = 48,
  TEndOfPage = 49,
  TEndOfFile = 51,
};

// Segment data that writes itself; gives the bytes written.
class SegmentEncoder {
 public:
  virtual ~SegmentEncoder() = default;
  [[nodiscard]] virtual common::Result<std::int64_t> Encode(writer::BinaryWriter& w) = 0;
};

class Header {
 public:
  std::uint32_t SegmentNumber = 0;
  int Type = 0;
  bool RetainFlag = false;
  std::int64_t PageAssociation = 0;
  bool PageAssociationFieldSize = false;
  // Referred-to segments, written before this one (their numbers are known by then).
  std::vector<const Header*> RTSegments;
  std::vector<std::int64_t> RTSNumbers;
  std::vector<std::uint8_t> RetainBits;
  std::int64_t HeaderLength = 0;
  std::uint64_t SegmentDataLength = 0;
  std::unique_ptr<SegmentEncoder> SegmentData;

  // Writes the header and, when it has data, the data; the data is coded first, so the
  // header carries its true length. Gives header plus data bytes.
  [[nodiscard]] common::Result<std::int64_t> Encode(writer::BinaryWriter& w);

 private:
  int referenceSize() const;
};

// Page information data: 19 bytes.
class PageInformationSegment final : public SegmentEncoder {
 public:
  std::int64_t PageBMHeight = 0;
  std::int64_t PageBMWidth = 0;
  std::int64_t ResolutionX = 0;
  std::int64_t ResolutionY = 0;
  bool combinaitonOperatorOverrideAllowed = false;
  int combinationOperator = 0;
  bool requiresAuxiliaryBuffer = false;
  std::uint8_t defaultPixelValue = 0;
  bool mightContainRefinements = false;
  bool IsLossless = false;
  bool IsStripe = false;
  std::uint16_t MaxStripeSize = 0;

  [[nodiscard]] common::Result<std::int64_t> Encode(writer::BinaryWriter& w) override;
  static constexpr int Size() { return 19; }
};

// Region segment information: 17 bytes at the start of every region's data.
class RegionSegment final : public SegmentEncoder {
 public:
  std::uint32_t BitmapWidth = 0;
  std::uint32_t BitmapHeight = 0;
  std::uint32_t XLocation = 0;
  std::uint32_t YLocation = 0;
  int CombinaionOperator = 0;

  [[nodiscard]] common::Result<std::int64_t> Encode(writer::BinaryWriter& w) override;
  static constexpr int Size() { return 17; }
};

class GenericRegion final : public SegmentEncoder {
 public:
  RegionSegment RegionInfo;
  bool IsTPGDon = false;
  std::uint8_t GBTemplate = 0;
  bool UseMMR = false;
  std::vector<std::int8_t> GBAtX;
  std::vector<std::int8_t> GBAtY;
  bitmap::BitmapPtr Bitmap;

  // Only template 0 is written: the coder codes template-0 contexts, and another template
  // number in the flags would misname the data.
  [[nodiscard]] common::Status InitEncode(bitmap::BitmapPtr bm, std::int64_t xLoc, std::int64_t yLoc, int gbTemplate,
                                          bool duplicateLineRemoval);
  [[nodiscard]] common::Result<std::int64_t> Encode(writer::BinaryWriter& w) override;
  int Size() const { return 18 + 2 * static_cast<int>(GBAtX.size()); }
};

// Symbol class index to symbol number in a coded dictionary.
using SymbolMap = std::map<std::int64_t, std::int64_t>;

class SymbolDictionary final : public SegmentEncoder {
 public:
  std::vector<std::int8_t> SdATX;
  std::vector<std::int8_t> SdATY;
  std::uint32_t NumberOfExportedSymbols = 0;
  std::uint32_t NumberOfNewSymbols = 0;

  // The dictionary holds the symbols at the indexes of symbolList (class indexes into
  // symbols); Encode fills symbolMap with each class's symbol number. The map must outlive
  // the encoding.
  [[nodiscard]] common::Status InitEncode(bitmap::BitmapsPtr symbols, std::vector<std::int64_t> symbolList,
                                          SymbolMap* symbolMap, bool unborderSymbols);
  [[nodiscard]] common::Result<std::int64_t> Encode(writer::BinaryWriter& w) override;

 private:
  bitmap::BitmapsPtr symbols_;
  std::vector<std::int64_t> symbolList_;
  SymbolMap* symbolMap_ = nullptr;
  bool unborderSymbols_ = false;
};

class TextRegion final : public SegmentEncoder {
 public:
  RegionSegment RegionInfo;
  // SBNUMINSTANCES to write.
  std::uint32_t NumberOfSymbols = 0;

  // Instances: the components comps, each at its lower-left corner in inLL and of the class
  // classIDs[component], whose symbol is symbols[class]. A class's symbol number is its
  // global number, or the global dictionary's size plus its local number.
  void InitEncode(const SymbolMap* globalSymbolsMap, const SymbolMap* localSymbolsMap, std::vector<std::int64_t> comps,
                  std::shared_ptr<const bitmap::Points> inLL, bitmap::BitmapsPtr symbols,
                  std::shared_ptr<const basic::IntSlice> classIDs, std::int64_t width, std::int64_t height,
                  int symbits);
  [[nodiscard]] common::Result<std::int64_t> Encode(writer::BinaryWriter& w) override;

 private:
  common::Result<std::int64_t> encodeSymbols(writer::BinaryWriter& w);

  const SymbolMap* globalSymbolsMap_ = nullptr;
  const SymbolMap* localSymbolsMap_ = nullptr;
  std::vector<std::int64_t> componentNumbers_;
  std::shared_ptr<const bitmap::Points> inLL_;
  bitmap::BitmapsPtr symbols_;
  std::shared_ptr<const basic::IntSlice> assignments_;
  int symBits_ = 0;
};

}  // namespace doriziveze::internal::jbig2::document::encoding
