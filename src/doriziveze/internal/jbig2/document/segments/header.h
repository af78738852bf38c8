// JBIG2 segment headers and the kinds of segment data: the header reader and writer, the
// table of kinds that makes a segment's data object on its first request, and the interfaces
// through which segments, pages and documents reach each other.
// A header shares the bytes it was read from and knows where its data part lies in them; its
// parsed data is made on demand, kept, and dropped by CleanSegmentData. Referred-to headers
// are plain pointers into the same document or its globals, which outlive every decoding.
// Thread safety: a header and its parsed data serve one decoding at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/document/segments/context.h"
#include "doriziveze/internal/jbig2/reader/reader.h"

namespace doriziveze::internal::jbig2::writer {
class BinaryWriter;
}

namespace doriziveze::internal::jbig2::segments {

enum class Type : int {
  TSymbolDictionary = 0,
  TIntermediateTextRegion = 4,
  TImmediateTextRegion = 6,
  TImmediateLosslessTextRegion = 7,
  TPatternDictionary = 16,
  TIntermediateHalftoneRegion = 20,
  TImmediateHalftoneRegion = 22,
  TImmediateLosslessHalftoneRegion = 23,
  TIntermediateGenericRegion = 36,
  TImmediateGenericRegion = 38,
  TImmediateLosslessGenericRegion = 39,
  TIntermediateGenericRefinementRegion = 40,
  TImmediateGenericRefinementRegion = 42,
  TImmediateLosslessGenericRefinementRegion = 43,
  TPageInformation = 48,
  TEndOfPage = 49,
  TEndOfStrip = 50,
  TEndOfFile = 51,
  TProfiles = 52,
  TTables = 53,
  TExtension = 62,
  TBitmap = 70,
};
// The kind's name, "Invalid Segment Kind" for numbers that are none.
std::string String(Type t);

// 1 sequential, 0 random access.
enum class OrganizationType : std::uint8_t { ORandom = 0, OSequential = 1 };

class Header;
class RegionSegment;

// The parsed data of a segment.
class Segmenter {
 public:
  virtual ~Segmenter() = default;
  // Parses the data part `r` covers; `h` is the segment's own header.
  virtual common::Status Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext& ctx) = 0;
};

// Segment data that decodes to a region bitmap.
class Regioner {
 public:
  virtual ~Regioner() = default;
  virtual common::Result<bitmap::BitmapPtr> GetRegionBitmap(DecodingContext& ctx) = 0;
  virtual RegionSegment* GetRegionInfo() = 0;
};

// Segment data that writes itself; gives the bytes written.
class SegmentEncoder {
 public:
  virtual ~SegmentEncoder() = default;
  [[nodiscard]] virtual common::Result<std::int64_t> Encode(writer::BinaryWriter& w) = 0;
};

class Pager {
 public:
  virtual ~Pager() = default;
  virtual common::Result<bitmap::BitmapPtr> GetBitmap(DecodingContext& ctx) = 0;
  virtual common::Result<Header*> GetSegment(std::int64_t number) = 0;
};

class Documenter {
 public:
  virtual ~Documenter() = default;
  virtual common::Result<Header*> GetGlobalSegment(std::int64_t number) = 0;
  virtual common::Result<Pager*> GetPage(std::int64_t number) = 0;
};

// Shared bytes of one JBIG2 input.
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class Header {
 public:
  std::uint32_t SegmentNumber = 0;
  segments::Type Type = segments::Type::TSymbolDictionary;
  bool RetainFlag = false;
  std::int64_t PageAssociation = 0;
  bool PageAssociationFieldSize = false;
  // Resolved when read; when written, referred-to segments are written first, so their
  // numbers are known by then.
  std::vector<Header*> RTSegments;
  std::vector<std::int64_t> RTSNumbers;
  // Retention flag bytes to write; reading leaves it empty.
  std::vector<std::uint8_t> RetainBits;
  std::int64_t HeaderLength = 0;
  std::uint64_t SegmentDataLength = 0;
  std::uint64_t SegmentDataStartOffset = 0;
  // The generic region whose data length was left unknown: its rows, from the row count
  // that closes its data.
  bool UnknownLength = false;
  std::uint32_t RowCount = 0;

  // The bytes the header was read from.
  Bytes Input;
  std::unique_ptr<Segmenter> SegmentData;

  // The parsed data, made and kept on the first call.
  common::Result<Segmenter*> GetSegmentData(DecodingContext& ctx);
  void CleanSegmentData() { SegmentData.reset(); }
  // The data part; empty when it lies outside the input (checked when read).
  std::span<const std::uint8_t> Data() const;
  std::string String() const;

  // Writes the header and, when it has data, the data (which must be a SegmentEncoder); the
  // data is coded first, so the header carries its true length. Gives header plus data bytes.
  [[nodiscard]] common::Result<std::int64_t> Encode(writer::BinaryWriter& w);
  // Bytes of each referred-to number: 1, 2 or 4 by the segment's own number.
  unsigned referenceSize() const { return SegmentNumber <= 256 ? 1 : SegmentNumber <= 65536 ? 2 : 4; }
};

// Reads the header at `offset` of `input`. Referred-to segments are resolved against the
// page (`d`'s page of the header's association) first, then the globals.
common::Result<std::unique_ptr<Header>> NewHeader(Documenter* d, const Bytes& input, std::uint64_t offset,
                                                  OrganizationType organizationType);

}  // namespace doriziveze::internal::jbig2::segments
