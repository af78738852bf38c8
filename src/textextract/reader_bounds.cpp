#include "textextract/reader_bounds.h"

#include <algorithm>

#include "pdfiumw/pdfiumw.h"
#include "textextract/reading.h"

namespace textextract::readers {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

// Past its time bound the engine unwinds at its next allocation or content operation; a
// reader still at work half as long again (two seconds at least) has hung in a loop that
// checks neither.
milliseconds engineGrace(milliseconds limit) { return std::max(milliseconds(2000), limit / 2); }

// An image's grace is a sixth of its bound, at most this.
constexpr nanoseconds kImageGraceMost = std::chrono::seconds(5);

// The wall-clock backstop: this many times the CPU time a file's readings were given, and
// this much more.
constexpr uint32_t kWallFactor = 8;
constexpr milliseconds kWallSlack{60000};

// The kernel's bound on the process that reads one file: twice its engine and OCR times and a
// minute more, so that the watch, which says why, ends it first; within a reader's own.
constexpr std::chrono::seconds kFileCpuSlack{60};
constexpr std::chrono::seconds kFileCpuHardMore{10};

}  // namespace

nanoseconds imageGrace(nanoseconds most, nanoseconds bound) { return std::min(most, bound / 6); }

milliseconds documentTimeFor(milliseconds documentTime) {
  return documentTime.count() > 0 ? documentTime : pdfiumw::kDocumentTime;
}

uint64_t documentMemoryFor(uint64_t documentMemory) {
  return documentMemory > 0 ? documentMemory : uint64_t{pdfiumw::kContextMemory};
}

std::optional<readingBounds> boundsFor(milliseconds documentTime, uint64_t documentMemory, nanoseconds ocrImage,
                                       nanoseconds ocrDocument, uint64_t bytes, const WorkBudget* budget,
                                       nanoseconds spentBefore) {
  readingBounds b;
  b.document = documentTimeFor(documentTime);
  b.engine = std::max(milliseconds(1), b.document - std::chrono::duration_cast<milliseconds>(spentBefore));
  if (budget != nullptr) {
    const milliseconds left = budget->Left();
    if (left.count() <= 0) return std::nullopt;
    if (left < b.engine) {
      b.engine = left;
      b.containerBinds = true;
    }
  }
  b.memory = documentMemoryFor(documentMemory);
  b.ocrImage = ocrImage.count() > 0 ? ocrImage : nanoseconds(kOcrImageTime);
  b.ocrDocument = ocrDocument.count() > 0 ? ocrDocument : nanoseconds(OcrDocumentTime(bytes));
  // A bound of a nanosecond or so has no grace: it is given up at its first look.
  b.imageGrace = imageGrace(kImageGraceMost, b.ocrImage);
  const auto fileCpu = std::chrono::ceil<std::chrono::seconds>(2 * (b.engine + b.ocrDocument)) + kFileCpuSlack;
  b.fileCpu = std::clamp(fileCpu, std::chrono::seconds(1), std::chrono::seconds(kReaderCpuLimit));
  b.fileCpuHard = b.fileCpu + kFileCpuHardMore;
  const milliseconds grace = engineGrace(b.engine);
  b.watch.engine = b.engine;
  b.watch.grace = grace;
  b.watch.ocr = std::chrono::duration_cast<milliseconds>(b.ocrDocument);
  // OCR looks at the container's stop between images: one image may still finish after it.
  b.watch.afterStop = grace + std::chrono::duration_cast<milliseconds>(b.ocrImage);
  // An image's time, its grace, and a second for the look that finds it past them.
  b.watch.ocrImage = b.ocrImage + b.imageGrace + std::chrono::seconds(1);
  b.watch.idle = b.engine + grace;
  b.watch.wallFactor = kWallFactor;
  b.watch.wallSlack = kWallSlack;
  b.watch.wallCeiling = kWallCeiling;
  return b;
}

readingBounds warmUpBounds() { return *boundsFor({}, 0, {}, {}, 0, nullptr, {}); }

}  // namespace textextract::readers
