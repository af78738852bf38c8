// The reading of one file by a reader, watched: extractInReader, and the watch's decision over
// its request: from what it read of a reader at work (CPU time of the engine and of OCR, the
// wall clock, the container's stop), whether the reader goes on or is ended, and why. Internal
// to the package; reader_watch.cpp takes the readings.
// Thread safety: extractInReader may be called from any number of threads at once; each call
// holds one reader for its file. The rest are functions of their arguments alone.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "textextract/reader_bounds.h"
#include "textextract/reading.h"

namespace textextract::readers {

class processPool;

// The extraction of a PDF or an image by a reader of `pool`, within the container's budget
// when given.
Extraction extractInReader(processPool& pool, std::string_view mimetype, std::string_view in, WorkBudget* budget);

// What the watch has read so far of one request.
struct watchReadings {
  std::chrono::nanoseconds engine{0};  // the reader's CPU time while the engine worked
  std::chrono::nanoseconds ocr{0};     // and while OCR worked
  std::chrono::nanoseconds wall{0};    // watched, less the stretches the scanner was stopped
  bool containerStopped = false;       // the container's time ran out and the reader was told
  std::chrono::nanoseconds atStop{0};  // engine and OCR time spent when it was told
  // Watched while it did not work: the wall time it neither spent on the CPU nor waited for
  // one (it sleeps, or waits on nothing the scanner gives). What it sends is no work.
  std::chrono::nanoseconds idle{0};
  // The images it has begun to read in this reading: those done, and the one at work.
  uint32_t imagesBegun = 0;
  // The CPU time the file's earlier readings were given, whose wall time `wall` includes.
  std::chrono::nanoseconds givenBefore{0};
};

struct watchDecision {
  std::optional<ReadingEnd> end;  // none: the reader may go on
  std::string why;  // for the problem: "no answer 2 s after its time"
};

// The OCR time the reader has been given so far: one image's for each image it began, at most
// the document's.
std::chrono::nanoseconds ocrGiven(const watchBounds& b, const watchReadings& r);

// The CPU time a reading has been given so far: the engine's time and grace, and its OCR's.
std::chrono::nanoseconds cpuGiven(const watchBounds& b, const watchReadings& r);

// The wall-clock backstop of a file's readings, for a reader kept from the CPU: a generous
// multiple of all the CPU time they have been given, at most the bounds' ceiling.
std::chrono::nanoseconds wallBound(const watchBounds& b, const watchReadings& r);

// Whether the reader must be ended now, and why.
watchDecision decideWatch(const watchBounds& b, const watchReadings& r);

}  // namespace textextract::readers
