#include "textextract/reader_bounds.h"

#include <algorithm>

#include "textextract/reader_side/image_watch.h"
#include "textextract/reading.h"

namespace textextract::readers {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

// Past its time bound the engine unwinds at its next allocation or content operation; a
// reader still at work half as long again (two seconds at least) has hung in a loop that
// checks neither.
milliseconds engineGrace(milliseconds limit) { return std::max(milliseconds(2000), limit / 2); }

}  // namespace

nanoseconds imageAtMost(nanoseconds image) { return image + ImageGrace(image) + std::chrono::seconds(1); }

nanoseconds ocrImageBound() { return nanoseconds(kOcrImageTime); }

nanoseconds ocrDocumentBound(uint64_t bytes) { return nanoseconds(OcrDocumentTime(bytes)); }

std::optional<readingBounds> boundsFor(milliseconds documentTime, uint64_t documentMemory, nanoseconds ocrImage,
                                       nanoseconds ocrDocument, uint64_t bytes, const WorkBudget* budget,
                                       nanoseconds spentBefore) {
  readingBounds b;
  b.engine = std::max(milliseconds(1), documentTime - std::chrono::duration_cast<milliseconds>(spentBefore));
  if (budget != nullptr) {
    const milliseconds left = budget->Left();
    if (left.count() <= 0) return std::nullopt;
    if (left < b.engine) {
      b.engine = left;
      b.containerBinds = true;
    }
  }
  b.memory = documentMemory;
  b.ocrImage = ocrImage.count() > 0 ? ocrImage : ocrImageBound();
  b.ocrDocument = ocrDocument.count() > 0 ? ocrDocument : ocrDocumentBound(bytes);
  const milliseconds grace = engineGrace(b.engine);
  // OCR looks at the container's stop between images: one image may still finish after it.
  b.watch = {b.engine, grace, std::chrono::duration_cast<milliseconds>(b.ocrDocument),
             grace + std::chrono::duration_cast<milliseconds>(b.ocrImage), imageAtMost(b.ocrImage)};
  return b;
}

}  // namespace textextract::readers
