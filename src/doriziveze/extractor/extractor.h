// The page text walk: parses a page's content, runs it through a content-stream processor with
// one handler that follows the text operators and the text state, descends into every form
// placement, and renders each shown string into one text mark per character code.
//
// Ownership: a page's PageText owns its marks (values; nothing is shared between placements,
// and the layout may rewrite a mark's text in place). Fonts and parsed form contents belong to
// the DocumentCache, which must outlive every PageText whose marks point at its fonts.
// Thread safety: an Extractor, its cache and its results serve one caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/contentstream/parser.h"
#include "doriziveze/contentstream/resources.h"
#include "doriziveze/extractor/text_font.h"
#include "doriziveze/extractor/text_layout.h"
#include "doriziveze/extractor/text_mark.h"
#include "doriziveze/model/page.h"

namespace doriziveze::extractor {

using common::Limits;
using common::Result;
using common::Status;
using contentstream::ContentResources;

// Fonts by font object and form contents by form stream, loaded once per document. Each map
// holds at most kMaxEntries; beyond that, lookups load afresh without caching. The forms held
// together take at most limits.maxFormCacheBytes: a form is kept parsed when that fits, else
// as its decoded content when that fits (parsed again at each placement), else not at all
// (decoded again at its next placement).
class DocumentCache {
 public:
  static constexpr std::size_t kMaxEntries = 4096;

  explicit DocumentCache(FontLoader* loader, const Limits& limits = Limits::Default())
      : loader_(loader), limits_(limits) {}

  // The font of a font object (as stored in the resources); errors as the loader gives them.
  [[nodiscard]] Result<std::shared_ptr<const TextFont>> Font(const core::PdfObjectPtr& fontObj);
  std::shared_ptr<const TextFont> DefaultFont();

  struct Form {
    bool parsed = false;                          // ops hold the whole content
    contentstream::ContentStreamOperations ops;
    std::shared_ptr<const common::Bytes> content;  // decoded, when not parsed
    std::shared_ptr<const ContentResources> resources;  // absent: the placing content's
    transform::Matrix matrix;
    Status err;  // loading, decoding or parsing failed: the form contributes nothing
  };
  // The parsed form stored as `stream`, loaded by `name` from the placing resources.
  std::shared_ptr<const Form> GetForm(const std::shared_ptr<core::PdfObjectStream>& stream,
                                      const ContentResources& resources, std::string_view name);

  const Limits& limits() const { return limits_; }

  // The most marks a page of the document has had: the next page reserves that many at once.
  // Growing a page's marks by doubling allocates and frees ever larger blocks, which the
  // allocator hands back to the system and faults in again page after page.
  std::size_t marksHint = 0;

 private:
  struct FontEntry {
    core::PdfObjectPtr key;  // keeps the identity alive
    std::shared_ptr<const TextFont> font;
    Status err;
  };
  FontLoader* loader_;
  const Limits& limits_;
  std::shared_ptr<const TextFont> defaultFont_;
  std::unordered_map<const core::PdfObject*, FontEntry> fonts_;
  std::unordered_map<const core::PdfObject*, std::pair<core::PdfObjectPtr, std::shared_ptr<const Form>>> forms_;
  std::uint64_t formBytes_ = 0;  // held by forms_
};

// The marks of a page in the order they reached it, and the views the layout computes.
struct streamWalk;

class PageText {
 public:
  const std::string& Text() const { return viewText; }
  // Lays the marks out view by view: the page text, its marks with their offsets, its tables.
  void computeViews(const Limits& limits);

  std::vector<textMark> marks;
  PdfRectangle pageSize;
  std::string viewText;
  std::vector<TextMark> viewMarks;
  std::vector<TextTable> viewTables;
};

struct PageTextResult {
  PageText pageText;
  std::int64_t numChars = 0;   // character codes shown
  std::int64_t numMisses = 0;  // of those, codes with no Unicode text
};

class Extractor {
 public:
  // The extractor of a page given by its joined content, resources and media box.
  Extractor(std::string contents, std::shared_ptr<const ContentResources> resources, PdfRectangle mediaBox,
            DocumentCache* cache);
  // The same with the content as its decoded streams, read as if joined with one space (a
  // buffer may appear more than once).
  Extractor(std::vector<std::shared_ptr<const common::Bytes>> contents,
            std::shared_ptr<const ContentResources> resources, PdfRectangle mediaBox, DocumentCache* cache);

  // The extractor of a document page: its joined content, resources and media box with its
  // corners ordered ("extractor requires mediaBox. %v" when it has none).
  [[nodiscard]] static Result<std::unique_ptr<Extractor>> New(const model::PdfPage& page, DocumentCache* cache);

  // Walks the page and computes its views: marks, views and counts, or the error that ended
  // the page.
  [[nodiscard]] Result<PageTextResult> ExtractPageText();

  // The page's plain text (paragraphs in reading order, view by view), with the counts.
  struct TextWithStats {
    std::string text;
    std::int64_t numChars = 0;
    std::int64_t numMisses = 0;
  };
  [[nodiscard]] Result<TextWithStats> ExtractTextWithStats();
  [[nodiscard]] Result<std::string> ExtractText();

  const PdfRectangle& mediaBox() const { return mediaBox_; }

  // The walk alone: the marks and counts, no views (the walk's own cost, for benchmarks).
  [[nodiscard]] Result<PageTextResult> walkPage();

 private:
  friend class pageWalk;
  friend struct streamWalk;
  std::vector<std::string_view> contentPieces() const;

  std::string contents_;
  std::vector<std::shared_ptr<const common::Bytes>> pieces_;  // used when not empty
  std::shared_ptr<const ContentResources> resources_;
  PdfRectangle mediaBox_;
  DocumentCache* cache_;
};

}  // namespace doriziveze::extractor
