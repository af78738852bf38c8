// Every bound one reading of a file works under, decided here once for the file by boundsFor:
// what the reader is held to (the engine's time, one document's memory, the OCR time of one
// image and of the document, an image's grace, the kernel's CPU bound of its process) and what
// the watch holds the reader to (the engine's grace, the OCR time besides, after a stop, idle,
// the wall clock). The request carries them whole; a reader keeps no default of its own and
// refuses a request without them. README.md's "Bounds of a reading" lists them. Internal to
// the package.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "textextract/work_budget.h"

namespace textextract::readers {

// The most wall time a file's readings may take together, whatever its size: past it even a
// reader on a crowded machine has had all it may take.
inline constexpr std::chrono::minutes kWallCeiling{30};

// The kernel's bound on a prepared reader's CPU time in all (RLIMIT_CPU, soft and hard), in
// seconds: past the soft one the reader gets SIGXCPU and ends. A backstop only: readers are
// replaced long before (kReaderCpuRecycle), and one file's bounds are far below it.
inline constexpr uint64_t kReaderCpuLimit = 4 * 3600;
inline constexpr uint64_t kReaderCpuLimitHard = kReaderCpuLimit + 600;

// What the watch holds a reader to over one request, in the reader's CPU time but for the
// wall clock's backstop.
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
  // How long it may neither work nor send: the file's own bound rather than a multiple of all
  // it may spend.
  std::chrono::nanoseconds idle{0};
  // The wall-clock backstop of a file's readings, for a reader kept from the CPU: `wallFactor`
  // times all the CPU time they were given and `wallSlack` more, at most `wallCeiling`.
  uint32_t wallFactor = 0;
  std::chrono::nanoseconds wallSlack{0};
  std::chrono::nanoseconds wallCeiling{0};
  bool operator==(const watchBounds&) const = default;
};

// Every figure of one reading; none is zero.
struct readingBounds {
  std::chrono::milliseconds document{0};  // the engine's time for one document, whole
  std::chrono::milliseconds engine{0};    // the engine's time for this reading
  bool containerBinds = false;            // that time is what the container's members have left
  uint64_t memory = 0;                    // one document's memory
  std::chrono::nanoseconds ocrImage{0};     // one image's OCR
  std::chrono::nanoseconds ocrDocument{0};  // the document's images together
  // How far past its time an image's OCR may go before the reader's image watch gives it up
  // (an image given less than `ocrImage`, its document's time running out, has less: imageGrace()).
  std::chrono::nanoseconds imageGrace{0};
  // The kernel's bound on the CPU time of the process that reads the file (RLIMIT_CPU, soft and
  // hard), a backstop past the watch's own.
  std::chrono::seconds fileCpu{0}, fileCpuHard{0};
  watchBounds watch;
  bool operator==(const readingBounds&) const = default;
};

// The grace of an image whose OCR is given `bound`, in a reading whose images may have up to
// `most` (readingBounds::imageGrace): a sixth of its bound, room for the engine's cancel hook
// to stop recognition itself.
std::chrono::nanoseconds imageGrace(std::chrono::nanoseconds most, std::chrono::nanoseconds bound);

// The engine time one document may take for a pool whose option says `documentTime` (zero:
// the engine's default, kDocumentTime): what a container's time grows from.
std::chrono::milliseconds documentTimeFor(std::chrono::milliseconds documentTime);
// The memory one document may hold for a pool whose option says `documentMemory` (zero: the
// engine's default, kContextMemory).
uint64_t documentMemoryFor(uint64_t documentMemory);

// The bounds of a reading of a file of `bytes` bytes by a pool whose options say its documents
// may take `documentTime` and `documentMemory`, and its OCR of an image and of a document
// `ocrImage` and `ocrDocument` (zero, each: the default; a document's OCR time then grows
// with the file's size), after earlier readings of it spent `spentBefore` of the engine's
// time, within the container's `budget` when given; none when the container's time is spent.
std::optional<readingBounds> boundsFor(std::chrono::milliseconds documentTime, uint64_t documentMemory,
                                       std::chrono::nanoseconds ocrImage, std::chrono::nanoseconds ocrDocument,
                                       uint64_t bytes, const WorkBudget* budget,
                                       std::chrono::nanoseconds spentBefore);

// The bounds of the page a prepared reader reads of its own to warm its engine, which is no
// file's: a pool's defaults.
readingBounds warmUpBounds();

}  // namespace textextract::readers
