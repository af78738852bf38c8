// Every bound one reading of a file works under, decided here once for the file: what the
// reader is sent with its request (the engine's time, one document's memory, the OCR time of
// one image and of the document) and what the watch holds the reader to. A reader works under
// what its request carries; the defaults it falls back on for a request without them are
// these too. Internal to the package.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "textextract/work_budget.h"

namespace textextract::readers {

// The bounds of one request, in the reader's CPU time.
struct watchBounds {
  std::chrono::milliseconds engine{0};  // the engine's own bound, given to the reader
  std::chrono::milliseconds grace{0};   // past it, the reader is taken for hung
  std::chrono::milliseconds ocr{0};     // what the file's OCR may take besides
  // What it may still spend once told its container's time is spent, past which it is taken
  // for one that ignores the stop.
  std::chrono::milliseconds afterStop{0};
  // What each image it begins adds to the OCR time it is given (its bound and grace): a
  // document is given OCR time for the images it has, up to `ocr`, and none without one.
  std::chrono::nanoseconds ocrImage{0};
};

struct readingBounds {
  std::chrono::milliseconds engine{0};  // the engine's time for this reading
  bool containerBinds = false;          // that time is what the container's members have left
  uint64_t memory = 0;                  // one document's memory; zero: the engine's default
  std::chrono::nanoseconds ocrImage{0};     // one image's OCR
  std::chrono::nanoseconds ocrDocument{0};  // the document's images together
  watchBounds watch;                    // the engine's time and grace, the OCR time besides, and after a stop
};

// The most an image's OCR of `image` takes in a reader: past its bound and grace, the reader's
// image watch gives it up.
std::chrono::nanoseconds imageAtMost(std::chrono::nanoseconds image);

// The OCR time of one image, and of the images of a file of `bytes` bytes together, that a
// reading is given by default: kOcrImageTime and OcrDocumentTime.
std::chrono::nanoseconds ocrImageBound();
std::chrono::nanoseconds ocrDocumentBound(uint64_t bytes);

// The bounds of a reading of a file of `bytes` bytes by a pool whose documents may take
// `documentTime` and `documentMemory`, and whose OCR of an image and of a document may take
// `ocrImage` and `ocrDocument` (zero: the defaults above; a document's then no longer grows
// with the file's size), after earlier readings of it spent `spentBefore` of the engine's
// time, within the container's `budget` when given; none when the container's time is spent.
std::optional<readingBounds> boundsFor(std::chrono::milliseconds documentTime, uint64_t documentMemory,
                                       std::chrono::nanoseconds ocrImage, std::chrono::nanoseconds ocrDocument,
                                       uint64_t bytes, const WorkBudget* budget,
                                       std::chrono::nanoseconds spentBefore);

}  // namespace textextract::readers
