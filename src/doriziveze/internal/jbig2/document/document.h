// A parsed JBIG2 input: the file header when there is one, every segment header filed to its
// page or to the global segments, and the pages, which compose their bitmaps on request.
// A Document owns its headers and pages; Globals only point at headers that live elsewhere
// (in the document they were read from), which outlive every decoding that uses them.
// The same types build a document for writing: bi-level pages collected in memory and
// written as one JBIG2 stream, either embedded (one page, no file header) or as a whole file.
// A generic page is one lossless generic region; a classified page is cut into components,
// whose classes become the symbols of a global dictionary (classes of two or more components,
// or all of them in a one-page document) and of page-local dictionaries, placed by one text
// region per page; what the classifier leaves out goes into a generic region ORed over the
// text. Every Encode writes the whole document afresh, so encoding twice gives the same bytes.
// Thread safety: one caller at a time; headers of shared globals cache their parsed data; the
// page bitmaps to write must not change until Encode.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/document/segments/context.h"
#include "doriziveze/internal/jbig2/document/segments/header.h"

namespace doriziveze::internal::jbig2::encoder::classer {
class Classer;
}

namespace doriziveze::internal::jbig2::document {

class Document;

// 0 generic page; 1 classified by correlation; 2 classified by rank Hausdorff distance.
enum EncodingMethod : int { GenericEM = 0, CorrelationEM = 1, RankHausEM = 2 };

// The eight bytes that open a JBIG2 file.
inline constexpr std::uint8_t kFileHeaderID[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

class Globals {
 public:
  std::vector<segments::Header*> Segments;

  void AddSegment(segments::Header* h) { Segments.push_back(h); }
  common::Result<segments::Header*> GetSegment(std::int64_t segmentNumber) const;
  common::Result<segments::Header*> GetSegmentByIndex(std::int64_t index) const;
  common::Result<segments::Header*> GetSymbolDictionary() const;
};

class Page final : public segments::Pager {
 public:
  std::vector<segments::Header*> Segments;
  std::int64_t PageNumber = 0;
  bitmap::BitmapPtr Bitmap;
  std::int64_t FinalHeight = 0;
  std::int64_t FinalWidth = 0;
  std::int64_t ResolutionX = 0;
  std::int64_t ResolutionY = 0;
  document::Document* Document = nullptr;
  // Writing: a generic page is lossless; the method it was added with.
  bool IsLossless = false;
  int EncodingMethod = GenericEM;

  // The composed page (1 = black); composed on the first call, the same bitmap afterwards.
  common::Result<bitmap::BitmapPtr> GetBitmap(segments::DecodingContext& ctx) override;
  common::Result<segments::Header*> GetSegment(std::int64_t number) override;
  std::string String() const;

  // Writing: segments appended to Segments, owned by the page.
  void AddPageInformationSegment();
  [[nodiscard]] common::Status AddGenericRegion(bitmap::BitmapPtr bm, std::int64_t xloc, std::int64_t yloc,
                                                int gbTemplate, bool duplicateLineRemoval);
  void AddEndOfPageSegment();
  // Writes the page's segments in order as they are numbered; gives the bytes written.
  [[nodiscard]] common::Result<std::int64_t> Encode(writer::BinaryWriter& w);

 private:
  common::Status composePageBitmap(segments::DecodingContext& ctx);
  void clearSegmentData();
  void addSegment(std::unique_ptr<segments::Header> h);

  std::vector<std::unique_ptr<segments::Header>> written_;
};

class Document final : public segments::Documenter {
 public:
  std::map<std::int64_t, std::unique_ptr<Page>> Pages;
  bool NumberOfPagesUnknown = true;
  std::uint32_t NumberOfPages = 0;
  bool GBUseExtTemplate = false;
  segments::Bytes InputStream;
  Globals GlobalSegments;
  segments::OrganizationType OrganizationType = segments::OrganizationType::OSequential;
  bool FullHeaders = false;
  // Writing: made by the first classified page with the default settings unless set before.
  std::unique_ptr<encoder::classer::Classer> Classer;

  Document();
  ~Document() override;

  common::Result<segments::Header*> GetGlobalSegment(std::int64_t number) override;
  common::Result<segments::Pager*> GetPage(std::int64_t pageNumber) override;
  Page* PageAt(std::int64_t pageNumber);
  std::uint32_t GetNumberOfPages() const { return NumberOfPages; }

  // Writing.
  [[nodiscard]] common::Status AddGenericPage(bitmap::BitmapPtr bm, bool duplicateLineRemoval);
  // method: 0 rank Hausdorff, 1 correlation (encoder::classer::Method).
  [[nodiscard]] common::Status AddClassifiedPage(bitmap::BitmapPtr bm, int method);
  // The whole document, segments numbered from 0.
  [[nodiscard]] common::Result<std::vector<std::uint8_t>> Encode();
  // The page as the classified segments of the last Encode place it (each class template at
  // its components' corners, and the generic region of what was not classified); a page of
  // the generic road is its own bitmap.
  [[nodiscard]] common::Result<bitmap::BitmapPtr> Reconstruction(std::int64_t pageNumber);

 private:
  friend common::Result<std::unique_ptr<Document>> DecodeDocument(segments::Bytes input, const Globals* globals);
  common::Status mapData();
  common::Status parseFileHeader(std::uint64_t& offset);

  struct ClassifiedOutput;
  common::Status checkOnePage() const;
  common::Result<Page*> newPage(bitmap::BitmapPtr bm, bool lossless, int method);
  common::Result<std::unique_ptr<ClassifiedOutput>> produceClassified();
  std::uint32_t nextSegmentNumber() { return CurrentSegmentNumber++; }

  std::vector<std::unique_ptr<segments::Header>> headers_;
  std::uint32_t CurrentSegmentNumber = 0;
  std::map<std::int64_t, bitmap::BitmapPtr> reconstructions_;
};

// Opens an input: reads the file header when there is one and every segment header; no
// segment data is parsed yet. `globals`, when given, are searched before the input's own
// global segments.
common::Result<std::unique_ptr<Document>> DecodeDocument(segments::Bytes input, const Globals* globals);

// A new encoding document.
std::unique_ptr<Document> InitEncodeDocument(bool fullHeaders);

// The least k with 2^k >= v; 0 for v of 0 or 1.
int log2up(std::int64_t v);

}  // namespace doriziveze::internal::jbig2::document
