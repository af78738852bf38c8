// Text of a file for the detectors, chosen by content type: PDF (page texts, then the OCR text
// of the page images), XLSX (the raw bytes of every workbook member), PNG and JPEG (OCR);
// any other type is its own text. Extract() also reports what went wrong, one line per
// problem, for the record's `results` column.
// PDFs and images are read in reader processes (MuPDF and Tesseract on hostile bytes), so a
// reader that crashes or hangs costs that file only.
// Thread safety: every function may be called from any number of threads at once; the OCR
// pool is made once, by the first caller that needs it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/common/result.h"
#include "textextract/reading.h"
#include "textextract/work_budget.h"

namespace ocr {
class Pool;
}

namespace textextract {

inline constexpr const char* kMimePDF = "application/pdf";
inline constexpr const char* kMimeXLSX =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
inline constexpr const char* kMimePNG = "image/png";
inline constexpr const char* kMimeJPEG = "image/jpeg";

// The four extractable content types, compared exactly.
bool SupportsMimeType(std::string_view mimetype);

// Whether a file of this extension (lower case, with its dot) is likely read by a reader (a
// PDF or an image): a guess before its content is looked at, so that a scan hands out the
// files that need no reader first and none of them waits behind one.
bool LikelyReadByReader(std::string_view extension);

// What a pool of reader processes may do; a field left zero takes the default.
struct ReaderOptions {
  int readers = 0;         // at most this many at once: one per core available, 4 to 16
  int filesPerReader = 0;  // a reader is replaced after this many files (5000)
  size_t memoryCeiling = 0;                   // that every reader's documents hold together
  std::chrono::milliseconds documentTime{0};  // of the engine for one document
  // The OCR time of one image (kOcrImageTime) and of a document's images together (one that
  // grows with the file's size, OcrDocumentTime).
  std::chrono::nanoseconds ocrImageTime{0};
  std::chrono::nanoseconds ocrDocumentTime{0};
  // Where the kernel's count of the processes its OOM killer ended is read, in that file's
  // form (/proc/vmstat).
  std::string oomCountFile;
  uint64_t documentMemory = 0;                // that one document may hold
  int startAttempts = 0;  // with no reader alive, the starts tried before a file is set aside (8)
  std::chrono::milliseconds startBackOff{0};  // the first pause between two (100 ms, doubling to 5 s)
  // Asked before each start: a start it fails fails as a spawn that could not make a process.
  std::function<doriziveze::common::Result<void>()> beforeStart;
};

namespace readers {
class processPool;
}

// The reader processes of one command: started as files need them, each lent to one file at
// a time, all ended with the pool.
class ReaderPool {
 public:
  explicit ReaderPool(const ReaderOptions& options = {});
  ~ReaderPool();
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // The process ids of the readers running.
  std::vector<int> Pids() const;
  // The engine time one document may take.
  std::chrono::milliseconds DocumentTime() const;
  // The reader processes behind the pool, for the package and its tests.
  readers::processPool& Processes() const { return *processes_; }

 private:
  std::unique_ptr<readers::processPool> processes_;
};

// The text of `in` by its content type, with the problems met on the way; the text gathered
// before a failure is kept. A member of a container passes the container's budget. PDFs and
// images are read by `readers`; without, by a pool of default options made for this call alone
// and ended with it (a command passes its own).
Extraction Extract(std::string_view mimetype, std::string_view in, WorkBudget* budget = nullptr,
                   ReaderPool* readers = nullptr);

// Extract()'s text and error alone.
doriziveze::common::Result<std::string> FromBytes(std::string_view mimetype, std::string_view in,
                                                  ReaderPool* readers = nullptr);

// The text of the file at `path`, chosen by the content type detected from the file: a PDF
// gives the own engine's text, "\n", then the page and OCR text; on an own-engine failure the
// text is still returned beside the error in `text`.
struct FileText {
  std::string text;
  doriziveze::common::Result<void> status;
};
FileText FromFile(const std::string& path, ReaderPool* readers = nullptr);

// The PDF's text through the program's own PDF engine: the page texts joined with "\n". Pages
// that fail are logged and left empty; the status then names them, beside the other pages'
// text. A file that does not open gives no text and the error.
FileText PDFAtPath(const std::string& path);

// The page and OCR text of the PDF file at `path`.
doriziveze::common::Result<std::string> OCRPDFImagesAtPath(const std::string& path, ReaderPool* readers = nullptr);

// Run first in main() with its arguments: in a reader process it serves its requests and ends
// the process; otherwise it limits OCR's OpenMP to one thread, tunes the allocator and starts
// the PDF context pool (a pool that cannot start ends the process).
void PrepareProcess(int argc, char** argv);

namespace wire {
struct request;
}

// For test programs: run in each of the readers' children with its socket and request once it
// is confined, before it reads the file, as a reader taken over by its file would run; it may
// do anything a child may. The scanner's readers run none.
using ReaderHook = void (*)(int socket, const wire::request& req);

// In a process started as a reader (told so by its arguments, and holding a reader's
// descriptors): serves requests until the supervisor goes, then ends the process; its children
// run `hook` when given. Elsewhere returns at once. For the main() of test programs.
void ServeIfReader(int argc, char** argv, ReaderHook hook = nullptr);

// The process's OCR pool, made on first use; a failed attempt is retried by the next caller.
doriziveze::common::Result<std::shared_ptr<ocr::Pool>> ocrPool();

}  // namespace textextract
