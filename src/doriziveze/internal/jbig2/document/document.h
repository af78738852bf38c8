// A parsed JBIG2 input: the file header when there is one, every segment header filed to its
// page or to the global segments, and the pages, which compose their bitmaps on request.
// A Document owns its headers and pages; Globals only point at headers that live elsewhere
// (in the document they were read from), which outlive every decoding that uses them.
// Thread safety: one caller at a time; headers of shared globals cache their parsed data.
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

namespace doriziveze::internal::jbig2::document {

class Document;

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

  // The composed page (1 = black); composed on the first call, the same bitmap afterwards.
  common::Result<bitmap::BitmapPtr> GetBitmap(segments::DecodingContext& ctx) override;
  common::Result<segments::Header*> GetSegment(std::int64_t number) override;
  std::string String() const;

 private:
  common::Status composePageBitmap(segments::DecodingContext& ctx);
  void clearSegmentData();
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

  common::Result<segments::Header*> GetGlobalSegment(std::int64_t number) override;
  common::Result<segments::Pager*> GetPage(std::int64_t pageNumber) override;
  Page* PageAt(std::int64_t pageNumber);
  std::uint32_t GetNumberOfPages() const { return NumberOfPages; }

 private:
  friend common::Result<std::unique_ptr<Document>> DecodeDocument(segments::Bytes input, const Globals* globals);
  common::Status mapData();
  common::Status parseFileHeader(std::uint64_t& offset);

  std::vector<std::unique_ptr<segments::Header>> headers_;
};

// Opens an input: reads the file header when there is one and every segment header; no
// segment data is parsed yet. `globals`, when given, are searched before the input's own
// global segments.
common::Result<std::unique_ptr<Document>> DecodeDocument(segments::Bytes input, const Globals* globals);

}  // namespace doriziveze::internal::jbig2::document
