// The reader processes behind Extract(): the scanner hands each PDF or image to a reader, a
// copy of the executable started for that, which runs MuPDF and the OCR of its images and
// sends back the extraction. A reader that crashes, or works past its bounds, is ended and
// replaced, and only its file is lost. Internal to the package.
// Thread safety: extractInReader may be called from any number of threads at once; each call
// holds one reader for its file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "pdfiumw/pdfiumw.h"
#include "textextract/reader_share.h"
#include "textextract/textextract.h"

namespace textextract::readers {

// Where a reader finds what the scanner gives it: the environment variable that makes a
// started copy of the executable a reader (its value is the reader's slot), and the
// descriptors of its socket, of the lifeline whose end tells it the scanner is gone, and of
// the memory the readers share.
inline constexpr const char* kReaderVariable = "VELMORANDI_READER";
inline constexpr int kSocketFd = 3;
inline constexpr int kLifelineFd = 4;
inline constexpr int kShareFd = 5;

// Called as the work on a file turns to OCR (true) or back to the engine (false), so that the
// time a container may spend counts the engine's work alone, as a document's bound does.
using PhaseFn = std::function<void(bool ocr)>;

// The extraction of a PDF or an image in this process, the engine working at most
// `timeLimit` (the document bound when zero): what a reader runs for a request.
Extraction extractHere(std::string_view mimetype, std::string_view in,
                       std::chrono::milliseconds timeLimit, const PhaseFn& phase);

// The extraction of a PDF or an image by a reader, within the container's budget when given.
Extraction extractInReader(std::string_view mimetype, std::string_view in, WorkBudget* budget);

}  // namespace textextract::readers
