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
#include "textextract/textextract.h"

namespace textextract::readers {

// At most this many readers run at once, each on one file; their processes, and the slots of
// the memory they share, are numbered below it.
inline constexpr int kMaxReaderSlots = 16;

// Where a reader finds what the scanner gives it: the environment variable that makes a
// started copy of the executable a reader (its value is the reader's slot), and the
// descriptors of its socket, of the lifeline whose end tells it the scanner is gone, and of
// the memory the readers share.
inline constexpr const char* kReaderVariable = "VELMORANDI_READER";
inline constexpr int kSocketFd = 3;
inline constexpr int kLifelineFd = 4;
inline constexpr int kShareFd = 5;

// The memory that the scanner and its readers map: the engine's shared account (its ceiling,
// which the scanner alone writes), and for each slot what its reader holds of it and whether
// its document must stop. A reader writes its own slot only; the account's total is the sum of
// the slots, which the readers read as they take memory.
struct share {
  pdfiumw::SharedMemoryAccount account;
  using slot = pdfiumw::AccountSlot;
  slot slots[kMaxReaderSlots];
};

// Whether the reader at `slot` shows more memory than a reader can hold, however busy (its
// slot was garbled): the scanner ends such a reader, so that the others get their room back.
bool overdrawn(const share& s, int slot);

// Called as the work on a file turns to OCR (true) or back to the engine (false), so that the
// time a container may spend counts the engine's work alone, as a document's bound does.
using PhaseFn = std::function<void(bool ocr)>;

// The extraction of a PDF or an image in this process, the engine working at most
// `timeLimit` (the document bound when zero): what a reader runs for a request. Its text and
// page texts are bounded by kMaxReplyText each.
Extraction extractHere(std::string_view mimetype, std::string_view in,
                       std::chrono::milliseconds timeLimit, const PhaseFn& phase);

// Cuts the text of `x` to at most `most` bytes, and its page texts together to as many, each
// at the start of a UTF-8 sequence, with a problem that says so when anything was cut.
void boundReply(Extraction& x, size_t most);

// For tests of extractHere: the CPU time of one image's OCR and of a document's OCR (which then
// no longer grows with the file's size); zero restores the defaults.
void SetOcrBoundsForTesting(std::chrono::nanoseconds image, std::chrono::nanoseconds document);

// The extraction of a PDF or an image by a reader, within the container's budget when given.
Extraction extractInReader(std::string_view mimetype, std::string_view in, WorkBudget* budget);

}  // namespace textextract::readers
