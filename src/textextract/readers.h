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
#include "textextract/reader_side/extractors.h"
#include "textextract/reader_share.h"
#include "textextract/reader_wire.h"
#include "textextract/textextract.h"

namespace textextract::readers {

// Where a reader finds what the scanner gives it: the arguments that make a started copy of
// the executable a reader (its name, and its slot after kReaderSlotArgument), and the
// descriptors of its socket, of the lifeline whose end tells it the scanner is gone, and of
// the memory the readers share: a read-only description of the whole, and a writable one
// that the reader maps its own slot through (both closed before its first file).
inline constexpr const char* kReaderArgument0 = "velmorandi-reader";
inline constexpr const char* kReaderSlotArgument = "--reader-slot=";
inline constexpr int kSocketFd = 3;
inline constexpr int kLifelineFd = 4;
inline constexpr int kShareFd = 5;
inline constexpr int kSlotFd = 6;
// The prepared reader's own socket, which the child that reads a file never holds: the
// reader's start and each child's start and end cross it.
inline constexpr int kControlFd = 7;
inline constexpr int kLastReaderFd = kControlFd;

// The exit status of a reader that could not make a thread or a process it needs.
inline constexpr int kNoThreadStatus = 3;
// The exit status of a reader that cannot read its own memory statistics, without which the
// watch of its OCR's memory could not be put on.
inline constexpr int kNoStatisticsStatus = 5;

class processPool;

// The extraction of a PDF or an image by a reader of `pool`, within the container's budget
// when given.
Extraction extractInReader(processPool& pool, std::string_view mimetype, std::string_view in, WorkBudget* budget);

}  // namespace textextract::readers
