// Bounds on what one PDF document may make the engine do, in one value passed down by const
// reference from whoever opens the document. Every length, count, depth and size that a file
// controls is checked against these; going over one gives ErrLimitExceeded (wrapped with the
// detail), which fails that object or stream, never the process.
// Thread safety: values; the presets are immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doriziveze/common/result.h"

namespace doriziveze::common {

inline constexpr ErrorId ErrLimitExceeded{"limit exceeded"};

struct Limits {
  // Decoded bytes of one stream, and of all streams of one document together.
  std::uint64_t maxStreamDecodedBytes = 256ull << 20;
  std::uint64_t maxDocumentDecodedBytes = 1ull << 30;
  // Nesting of arrays and dictionaries inside one object.
  int maxNestingDepth = 256;
  // Streams whose /Length resolves another stream's /Length, one inside the other.
  int maxLengthChain = 32;
  // Entries of the cross-reference data (the xref-stream /Size cap of the format).
  std::int64_t maxXrefEntries = 8388607;
  // Filters in one stream's /Filter chain.
  int maxFiltersPerStream = 32;
  // Pixels of one decoded image (bi-level and JPEG codecs).
  std::uint64_t maxImagePixels = 1ull << 28;

  // -- document model and its loaders
  // Field records of one document's interactive form.
  std::size_t maxFormFields = 100000;
  // Nesting of outline items, and of fields below the form.
  int maxNodeDepth = 1024;

  // -- fonts, encodings and CMaps
  // Records of one CMap: codespace ranges, range records and single-code entries together.
  // (Nesting inside a CMap program is bounded by maxNestingDepth.)
  std::size_t maxCMapEntries = 1u << 20;
  // usecmap bases followed below one predefined CMap.
  int maxUseCMapDepth = 8;
  // Codes one TrueType character-map subtable may map: overlapping format 4 segments could ask
  // for 2 x 10^9, a format 12 group count of 2^32 for more; 12 covers the Unicode scalar values.
  std::uint64_t maxTrueTypeFormat4Codes = 4 * 65536;
  std::uint64_t maxTrueTypeFormat12Codes = 1112064;

  // -- colour spaces, functions and the calculator
  // Procedures inside procedures when a calculator program is parsed, and procedures run
  // through if/ifelse inside one another.
  int maxCalculatorNesting = 100;
  // Program elements one calculator evaluation may execute or duplicate.
  std::int64_t maxCalculatorOperations = 100000;
  // Colour spaces and functions inside one another (alternates, bases, tint transforms,
  // stitched functions), and the objects one top-level colour-space or function load builds.
  int maxColorNesting = 16;
  int maxColorLoadObjects = 4096;
  // Samples (Size product times outputs) of one sampled function.
  std::uint64_t maxFunctionSamples = 1ull << 24;

  // -- content streams and the text walk
  // Text marks of one page over all form placements (forms nested 12 deep, each placing the
  // next 8 times, make 8^11 placements).
  std::int64_t maxTextMarksPerPage = 1000000;
  // Content operations run for one page over all placements: a text-free form bomb stops here.
  std::int64_t maxContentOperationsPerPage = 20000000;
  // Operands of one operation, the elements of its arrays and dictionaries included: the
  // parser holds them until their operator comes, so a stream of operands without one stops here.
  std::int64_t maxContentOperandsPerOperation = 1 << 20;
  // Saved graphics and text states (q depth); beyond it a q is counted, not saved, and its Q
  // restores nothing.
  int maxGraphicsStateDepth = 1024;
  // Form XObjects nested inside one another (the page is level 0).
  int maxFormDepth = 20;
  // Bytes the document's form cache may hold: parsed forms that fit are kept for later
  // placements, else their decoded content if that fits; a form that fits neither is decoded
  // again where it is placed.
  std::uint64_t maxFormCacheBytes = 128ull << 20;

  // -- text layout
  // Words of one orientation view. The division into paragraphs and the line search scan
  // whole depth bins, which grows with the square of the words on one line; above this the
  // view's words go into lines by baseline and gaps, and lines into paragraphs by the line
  // above them, in n log n.
  std::size_t maxLayoutWords = 10000;
  // Paragraph bags and paragraphs of one view. Merging bags, the table search, the extended
  // boxes and the reading-order relation look at pairs (the relation with a range walk each);
  // above this the view takes none of them and its paragraphs stay in depth-then-reading order.
  std::size_t maxLayoutParagraphs = 1500;

  // -- bi-level codecs (CCITT, JBIG2)
  // Work units one JBIG2 decoding may spend: decoded pixels, with each decoded value, bitmap
  // and placement counted as a few pixels. Corrupt data keeps the MQ decoder producing
  // decisions past its end marker; this ends such loops within about a second of decoding
  // (A3 pages at 600 dpi fit).
  std::uint64_t maxJBIG2Work = 1ull << 27;

  // The limits for ordinary use.
  static const Limits& Default();
  // A tighter preset for fuzz targets, so that time goes to code paths, not to big buffers.
  static const Limits& Fuzzing();
};

// ErrLimitExceeded with a message "limit exceeded: <what>".
Error LimitError(std::string_view what);

// Fails with the limit error when `size` exceeds `max`.
[[nodiscard]] inline Result<void> CheckLimit(std::uint64_t size, std::uint64_t max, std::string_view what) {
  if (size > max) return LimitError(what);
  return {};
}

}  // namespace doriziveze::common
