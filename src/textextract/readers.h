// How a reader process starts and how it says it could not: what the scanner's side hands a
// started copy of the executable (its arguments and descriptors), and the exit statuses and
// log lines by which a reader that lacked something says what. Both sides of the boundary
// include this; the scanner's side starts readers (scanner_side/reader_pool.cpp), the
// reader's side serves as one (reader_side/reader_process.cpp). Internal to the package.
// Thread safety: constants alone.
#pragma once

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
// The exit status of a reader that could not put on one of its bounds or its confinement: it
// logs the cause (kConfinementLine) and ends before it is ready, so it never reads a file.
inline constexpr int kNotConfined = 4;
// The exit status of a reader that cannot read its own memory statistics, without which the
// watch of its OCR's memory could not be put on.
inline constexpr int kNoStatisticsStatus = 5;

// A reader's log line that begins so says what of its confinement the kernel refused; the
// scanner logs each such line once per command, not once per reader.
inline constexpr const char* kConfinementLine = "confinement: ";

}  // namespace textextract::readers
