// The extractors of the content types that readers work on: what Extract() runs in a reader
// for a PDF or an image. Internal to the package.
// Thread safety: any number of calls at once, each on its own Extraction.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "textextract/textextract.h"

namespace textextract {

namespace readers {
// Called as the work on a file turns to OCR (true) or back to the engine (false), so that
// the watch charges the reader's CPU time to the engine's bound or to OCR's.
using PhaseFn = std::function<void(bool ocr)>;
}  // namespace readers

// The page texts of the PDF in `in`, then the OCR text of its images, the engine working at
// most `timeLimit` (the document bound when zero); the problems met go to `x`.
void extractPDF(Extraction& x, std::string_view in, std::chrono::milliseconds timeLimit,
                const readers::PhaseFn& phase);

// The OCR text of the image in `in`.
void extractImage(Extraction& x, std::string_view in, const readers::PhaseFn& phase);

}  // namespace textextract
