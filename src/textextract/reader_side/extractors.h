// The extractors of the content types that readers work on: what Extract() runs in a reader
// for a PDF or an image (reader_extract.cpp). Internal to the package.
// Thread safety: any number of calls at once, each on its own Extraction.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "textextract/reader_bounds.h"
#include "textextract/reading.h"

namespace textextract {

namespace readers {
// Called as the work on a file turns to OCR (true) or back to the engine (false), so that
// the watch charges the reader's CPU time to the engine's bound or to OCR's.
using PhaseFn = std::function<void(bool ocr)>;

// Told of each image's OCR as it goes, by the thread that reads it: a reader watches from
// outside the engine the work that the engine's own cancel hook does not reach.
class ImageWatch {
 public:
  virtual ~ImageWatch() = default;
  // Image `index` of the document (from 0, in the order the document hands them out), on page
  // `page` (from 0), starts: the thread may spend `cpuTime` on it, and `grace` past that before
  // the watch gives it up, and reserve `room` bytes.
  virtual void begins(uint32_t index, int page, std::chrono::nanoseconds cpuTime, std::chrono::nanoseconds grace,
                      uint64_t room) = 0;
  // The engine's memory for it is reserved: `bytes` (the engine starts once this returns).
  virtual void reserved(uint64_t bytes) = 0;
  // It is read, or cut short, or failed: what it gave and spent.
  virtual void ends(uint32_t index, std::chrono::nanoseconds spent, const std::string& text) = 0;
  // Image `index` on page `page` is the document's first to need OCR, and loading the OCR
  // library was not tried in this process, which may not be able to load it: a reader's child
  // says so and ends, and the document is read on from that image by a child forked with the
  // library. Elsewhere the library is loaded as the engine starts.
  virtual void wantsEngine(uint32_t /*index*/, int /*page*/) {}
};

// How one reading of a document goes about its OCR, besides its bounds: what earlier readings
// of the same document dealt with, and the watch of each image.
struct OcrPlan {
  std::chrono::nanoseconds spent{0};     // of the document's OCR time, spent by earlier readings
  uint32_t firstImage = 0;               // the images before it were dealt with earlier
  ImageWatch* watch = nullptr;
};
}  // namespace readers

// The page texts of the PDF in `in`, then the OCR text of its images, within `bounds` (the
// engine's time, the OCR's); the problems met go to `x`. The OCR engine is started when the
// first image needs it.
void extractPDF(Extraction& x, std::string_view in, const readers::readingBounds& bounds,
                const readers::PhaseFn& phase, const readers::OcrPlan& plan = {});

// The OCR text of the image in `in`, within the OCR bounds of `bounds`.
void extractImage(Extraction& x, std::string_view in, const readers::readingBounds& bounds,
                  const readers::PhaseFn& phase, const readers::OcrPlan& plan = {});

namespace readers {

// The extraction of a PDF or an image in this process within `bounds`, as boundsFor decided
// them: what a reader runs for a request. Its text and page texts are bounded by
// kMaxReplyText each. The document's memory is the caller's to set (pdfiumw::SetDocumentMemory).
Extraction extractHere(std::string_view mimetype, std::string_view in, const readingBounds& bounds,
                       const PhaseFn& phase, const OcrPlan& plan = {});

// Whether this process has started its OCR engines (ocrPool), or was forked from one that had.
bool OcrStarted();

}  // namespace readers

}  // namespace textextract
