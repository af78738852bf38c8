// The words both sides of the reader boundary speak: the bounds of a reading, the problems met
// in it, how it ended and what it gave. The scanner's side, the reader's side and the front
// include this, and no side includes the other's files for them.
// Thread safety: constants, plain values and functions of their arguments alone.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "doriziveze/common/result.h"

namespace textextract {

// The most bytes of one file, member or workbook that the scan reads.
inline constexpr size_t kMaxScanBytes = 15562240;

// What OCR may spend, in the reader's CPU time: one image, and one document's images together
// (a base and more for each MiB of the file, since a real scan of many pages is megabytes
// while a hostile file is small, up to a most that leaves the engine's time within the wall
// clock's ceiling on a file's readings).
inline constexpr std::chrono::milliseconds kOcrImageTime{30000};
inline constexpr std::chrono::milliseconds kOcrDocumentTime{60000};
inline constexpr std::chrono::milliseconds kOcrTimePerMiB{60000};
inline constexpr std::chrono::milliseconds kOcrDocumentTimeMost{20 * 60000};

// The OCR time of one file of `bytes` bytes.
inline std::chrono::milliseconds OcrDocumentTime(uint64_t bytes) {
  const uint64_t mib = std::min<uint64_t>(bytes, uint64_t{1} << 40) >> 10;  // in KiB
  return std::min(kOcrDocumentTimeMost,
                  kOcrDocumentTime + std::chrono::milliseconds(static_cast<int64_t>(mib) * kOcrTimePerMiB.count() / 1024));
}

// The details of OCR cut short (ProblemKind::ocrCut): one image over kOcrImageTime ("ocr: an
// image's OCR used its time (30 s)", and "; 3 of 12 images cut short" when the document has
// more than one), and a document over its OCR time ("ocr: the document's OCR used its time
// (60 s); 388 of 400 images not read", counting the image it cut short). An image drawn again
// is counted once.
inline constexpr doriziveze::common::ErrorId kErrOcrImageTime{"an image's OCR used its time"};
inline constexpr doriziveze::common::ErrorId kErrOcrDocumentTime{"the document's OCR used its time"};
// An image whose OCR took more memory than one document may hold, or than the readers had
// free (ProblemKind::ocrCut): "ocr: an image's OCR needed more memory than it could have
// (640 MB)", then "; the image on page 2 not read" in a PDF.
inline constexpr doriziveze::common::ErrorId kErrOcrImageMemory{"an image's OCR needed more memory than it could have"};
inline constexpr doriziveze::common::ErrorId kErrOcrContainerStop{
    "stopped as its container's members used up their time"};
// The problem of images read at a reduced scale, whose OCR whole would need more memory than
// one document may hold or more specks than one image's time can take ("ocr: 1 of 1 images
// read at a reduced scale (too large or too many specks to read whole)").
inline constexpr const char* kOcrReducedScale = "read at a reduced scale (too large or too many specks to read whole)";

// The most text, and the most page text, that a reader hands back for one file; the rest is
// dropped with the problem "truncated: first 15562240 bytes of text kept".
inline constexpr size_t kMaxReplyText = kMaxScanBytes;

inline constexpr doriziveze::common::ErrorId kErrReaderStopped{"PDF engine: the reader stopped"};
inline constexpr doriziveze::common::ErrorId kErrTooLargeForReader{
    "PDF engine: the file is larger than a reader accepts"};
inline constexpr doriziveze::common::ErrorId kErrNoReader{"cannot start the PDF engine"};
inline constexpr doriziveze::common::ErrorId kErrContainerTimeSpent{
    "PDF engine: the container's members used up the time they may take together"};

// What went wrong in reading a file: its kind, and the detail of that kind. They cross from
// the readers as they are; ProblemLine() words them, once, for the record and the log.
enum class ProblemKind : uint8_t {
  extract = 1,       // the engine or its reader failed: "extract: cannot open PDF"
  documentTime = 2,  // the engine used the time it was given: "extract: " and the bound that applied
  encrypted = 3,     // "pdf: encrypted"
  ocrCut = 4,        // OCR stopped at a bound: "ocr: an image's OCR used its time (30 s)"
  ocr = 5,           // images read shrunk or failed: "ocr: 1 of 2 images failed"
  truncated = 6,     // text cut: "truncated: first 15562240 bytes of text kept"
};
inline constexpr uint8_t kLastProblemKind = static_cast<uint8_t>(ProblemKind::truncated);

struct Problem {
  ProblemKind kind = ProblemKind::extract;
  std::string detail;
  bool operator==(const Problem&) const = default;
};

// The problem's line: "extract: " and the detail, and so on.
std::string ProblemLine(const Problem& p);
std::vector<std::string> ProblemLines(const std::vector<Problem>& problems);

// How the reading of a file ended.
enum class ExtractionState : uint8_t {
  ok = 0,             // read; its problems say what of it was not read whole
  failed = 1,         // the extractor reported an error; the text gathered before it is kept
  readerStopped = 2,  // the reader crashed or was stopped: the text is lost
  // The file was not read for want of a resource (no reader could start, a thread could not
  // be made, the machine's memory killed its readers): nothing here is the file's result, and
  // it is to be read again later.
  unread = 3,
};
inline constexpr uint8_t kLastExtractionState = static_cast<uint8_t>(ExtractionState::unread);

// How the reading of a file ended: one kind for each way, which ReadingResult() turns into the
// file's state. The problem's text says the same to a person; nothing is decided on it.
enum class ReadingEnd : uint8_t {
  read = 0,           // read to its end (the reader answered, or the scanner read it itself)
  refused,            // not handed to a reader: larger than one accepts, or its container's time spent
  noReader,           // no reader could start, or take the file
  lacked,             // the reader lacked a thread, a process, its confinement or its memory
                      // statistics before it was confined with the file
  killedFromOutside,  // the kernel's OOM killer ended its readers, twice
  engineTime,         // ended by the watch: no answer past the engine's time and grace
  ocrTime,            // past the OCR time given for the images it began
  containerTime,      // went on past its container's stop
  idleTime,           // neither worked nor answered for the file's own bound
  wallTime,           // no answer within the wall-clock backstop
  memory,             // held more memory than it may
  untrusted,          // sent what no reader may (a malformed message, more after its reply), or
                      // could not be watched: not heard further
  closed,             // closed its socket without a reply
  crashed,            // ended of itself (a signal, an exit status), or its prepared reader did
  imageGivenUp,       // an image, the whole file, gave up its OCR at a bound
  readTooOften,       // read the most times a file may be without an end
};

// The file's state for a reading that ended so; `answered` is the state the reader's answer
// gave, for a reading that was read.
ExtractionState ReadingResult(ReadingEnd end, ExtractionState answered = ExtractionState::ok);

struct Extraction {
  std::string text;
  std::vector<std::string> pages;  // a PDF's page texts, for the known-form step
  std::vector<Problem> problems;
  ExtractionState state = ExtractionState::ok;
  ReadingEnd end = ReadingEnd::read;  // how the reading ended, which decided `state`
  std::string error;  // unless ok, why: the detail of one of the problems
  // Crowded out by other documents, it was read again alone: a fact beside the state, which
  // that reading decided.
  bool readAlone = false;
  bool ok() const { return state == ExtractionState::ok; }
};

// Records a failure of the reading as a problem of its own ("extract: " and `message`); the
// first failure also sets the state and the error.
void Fail(Extraction& x, const std::string& message, ExtractionState state = ExtractionState::failed);
// A reading that failed at once with `message`.
Extraction Failed(const std::string& message, ExtractionState state = ExtractionState::failed);

namespace readers {

// No image of the document is read.
inline constexpr uint32_t kNoImages = UINT32_MAX;

// The problem of a document of `pages` pages of which the first `kept` were read
// ("truncated: first 65536 of 16777216 pages kept").
Problem pagesCut(size_t kept, uint64_t pages);

// Cuts the text of `x` to at most `most` bytes, and its page texts together to as many, each
// at the start of a UTF-8 sequence, and its pages to as many as a reply holds, with a problem
// that says so when anything was cut: a reader's reply, and the scanner's join of a file's
// readings.
void boundReply(Extraction& x, size_t most);

}  // namespace readers

}  // namespace textextract
