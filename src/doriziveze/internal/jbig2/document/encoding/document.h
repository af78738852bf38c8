// The JBIG2 document encoder: bi-level pages collected in memory and written as one JBIG2
// stream, either embedded (one page, no file header) or as a whole file. A generic page is
// one lossless generic region; a classified page is cut into components, whose classes become
// the symbols of a global dictionary (classes of two or more components, or all of them in a
// one-page document) and of page-local dictionaries, placed by one text region per page;
// what the classifier leaves out goes into a generic region ORed over the text.
// Every Encode writes the whole document afresh, so encoding twice gives the same bytes.
// Thread safety: one caller; the page bitmaps must not change until Encode.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/document/segments/header.h"
#include "doriziveze/internal/jbig2/document/segments/symbol_dictionary.h"
#include "doriziveze/internal/jbig2/writer/writer.h"
#include "doriziveze/internal/jbig2/encoder/classer/classer.h"

namespace doriziveze::internal::jbig2::document::encoding {

using segments::Header;
using segments::SymbolMap;

// 0 generic page; 1 classified by correlation; 2 classified by rank Hausdorff distance.
enum EncodingMethod : int { GenericEM = 0, CorrelationEM = 1, RankHausEM = 2 };

// The eight bytes that open a JBIG2 file.
inline constexpr std::uint8_t kFileHeaderID[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

class Document;

class Page {
 public:
  std::vector<std::unique_ptr<Header>> Segments;
  std::int64_t PageNumber = 0;
  bitmap::BitmapPtr Bitmap;
  std::int64_t FinalHeight = 0;
  std::int64_t FinalWidth = 0;
  std::int64_t ResolutionX = 0;
  std::int64_t ResolutionY = 0;
  bool IsLossless = false;
  int EncodingMethod = GenericEM;

  void AddPageInformationSegment();
  [[nodiscard]] common::Status AddGenericRegion(bitmap::BitmapPtr bm, std::int64_t xloc, std::int64_t yloc,
                                                int gbTemplate, bool duplicateLineRemoval);
  void AddEndOfPageSegment();
  // Writes the page's segments in order as they are numbered; gives the bytes written.
  [[nodiscard]] common::Result<std::int64_t> Encode(writer::BinaryWriter& w);
};

class Document {
 public:
  bool FullHeaders = false;
  std::uint32_t NumberOfPages = 0;
  std::map<std::int64_t, std::unique_ptr<Page>> Pages;
  // Made by the first classified page with the default settings unless set before.
  std::unique_ptr<encoder::classer::Classer> Classer;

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
  struct ClassifiedOutput;
  common::Status checkOnePage() const;
  common::Result<Page*> newPage(bitmap::BitmapPtr bm, bool lossless, int method);
  common::Result<std::unique_ptr<ClassifiedOutput>> produceClassified();
  std::uint32_t nextSegmentNumber() { return CurrentSegmentNumber++; }

  std::uint32_t CurrentSegmentNumber = 0;
  std::map<std::int64_t, bitmap::BitmapPtr> reconstructions_;
};

// A new encoding document.
std::unique_ptr<Document> InitEncodeDocument(bool fullHeaders);

// The least k with 2^k >= v; 0 for v of 0 or 1.
int log2up(std::int64_t v);

}  // namespace doriziveze::internal::jbig2::document::encoding
