// Every bound one reading of a file works under, decided here once for the file: what the
// reader is sent with its request (the engine's time, one document's memory, the OCR time of
// one image and of the document) and what the watch holds the reader to. Internal to the
// package.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "textextract/reader_watch.h"
#include "textextract/work_budget.h"

namespace textextract::readers {

struct readingBounds {
  std::chrono::milliseconds engine{0};  // the engine's time for this reading
  bool containerBinds = false;          // that time is what the container's members have left
  uint64_t memory = 0;                  // one document's memory; zero: the engine's default
  std::chrono::nanoseconds ocrImage{0};     // one image's OCR
  std::chrono::nanoseconds ocrDocument{0};  // the document's images together
  watchBounds watch;                    // the engine's time and grace, and the OCR time besides
};

// The bounds of a reading of a file of `bytes` bytes by a pool whose documents may take
// `documentTime` and `documentMemory`, after earlier readings of it spent `spentBefore` of the
// engine's time, within the container's `budget` when given; none when the container's time
// is spent.
std::optional<readingBounds> boundsFor(std::chrono::milliseconds documentTime, uint64_t documentMemory,
                                       uint64_t bytes, const WorkBudget* budget,
                                       std::chrono::nanoseconds spentBefore);

}  // namespace textextract::readers
