#include "textextract/reader_bounds.h"

#include <algorithm>

#include "textextract/extractors.h"

namespace textextract::readers {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

// Past its time bound the engine unwinds at its next allocation or content operation; a
// reader still at work half as long again (two seconds at least) has hung in a loop that
// checks neither.
milliseconds engineGrace(milliseconds limit) { return std::max(milliseconds(2000), limit / 2); }

}  // namespace

std::optional<readingBounds> boundsFor(milliseconds documentTime, uint64_t documentMemory, uint64_t bytes,
                                       const WorkBudget* budget, nanoseconds spentBefore) {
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
  b.ocrImage = OcrImageTime({});
  b.ocrDocument = OcrDocumentTime({}, bytes);
  b.watch = {b.engine, engineGrace(b.engine), std::chrono::duration_cast<milliseconds>(b.ocrDocument)};
  return b;
}

}  // namespace textextract::readers
