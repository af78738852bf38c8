// The table of segment kinds: which data object each kind's data parses into.
#include <fmt/format.h>

#include "doriziveze/internal/jbig2/document/segments/generic_region.h"
#include "doriziveze/internal/jbig2/document/segments/halftone.h"
#include "doriziveze/internal/jbig2/document/segments/symbol_dictionary.h"
#include "doriziveze/internal/jbig2/document/segments/table_segment.h"
#include "doriziveze/internal/jbig2/document/segments/text_region.h"
#include "doriziveze/internal/jbig2/document/segments/header.h"
#include "doriziveze/internal/jbig2/document/segments/refinement.h"
#include "doriziveze/internal/jbig2/document/segments/regions.h"

namespace doriziveze::internal::jbig2::segments {

// Maps a kind to a new, still unparsed data object, whose Init has to run before its fields mean
// anything. A caller has to tell three outcomes apart: an object, a null pointer inside a
// successful result, and an error. The intermediate, immediate and lossless forms of a region
// share one class, so the form is told by the header's Type and not by the class of the object.
common::Result<std::unique_ptr<Segmenter>> newSegmentData(segments::Type t) {
  switch (t) {
    case Type::TIntermediateGenericRegion:
    case Type::TImmediateGenericRegion:
    case Type::TImmediateLosslessGenericRegion:
      return std::unique_ptr<Segmenter>(std::make_unique<GenericRegion>());
    case Type::TIntermediateGenericRefinementRegion:
    case Type::TImmediateGenericRefinementRegion:
    case Type::TImmediateLosslessGenericRefinementRegion:
      return std::unique_ptr<Segmenter>(std::make_unique<GenericRefinementRegion>());
    case Type::TSymbolDictionary:
      return std::unique_ptr<Segmenter>(std::make_unique<SymbolDictionary>());
    case Type::TIntermediateTextRegion:
    case Type::TImmediateTextRegion:
    case Type::TImmediateLosslessTextRegion:
      return std::unique_ptr<Segmenter>(std::make_unique<TextRegion>());
    case Type::TPatternDictionary:
      return std::unique_ptr<Segmenter>(std::make_unique<PatternDictionary>());
    case Type::TIntermediateHalftoneRegion:
    case Type::TImmediateHalftoneRegion:
    case Type::TImmediateLosslessHalftoneRegion:
      return std::unique_ptr<Segmenter>(std::make_unique<HalftoneRegion>());
    case Type::TTables:
      return std::unique_ptr<Segmenter>(std::make_unique<TableSegment>());
    case Type::TPageInformation:
      return std::unique_ptr<Segmenter>(std::make_unique<PageInformationSegment>());
    case Type::TEndOfStrip:
      return std::unique_ptr<Segmenter>(std::make_unique<EndOfStripe>());
    // These kinds are accepted although no data object is made for them. The null pointer counts
    // as success, so ok() alone does not prove that there is an object to call Init on.
    case Type::TEndOfPage:
    case Type::TEndOfFile:
    case Type::TProfiles:
    case Type::TExtension:
    case Type::TBitmap:
      return std::unique_ptr<Segmenter>();
    default:
      break;
  }
  // The enum has int as its fixed type, so a number that names no kind can still arrive here: 5
  // ends in this error with the 5 in its text.
  return common::Error(fmt::format("type: {}/ {} creator not found. ", String(t), static_cast<int>(t)));
}

}  // namespace doriziveze::internal::jbig2::segments
