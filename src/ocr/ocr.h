// The OCR pool: up to 10 Tesseract engines, English, with the trained data built into the
// executable, each engine serving one image at a time and running single-threaded.
// Thread safety: a Pool may be used from any number of threads; a caller waits for a free
// engine without a time limit.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/common/result.h"

namespace tesseract {
class TessBaseAPI;
}

namespace ocr {

inline constexpr int kWorkers = 10;

// The English trained data embedded in the executable.
std::string_view trainedData();

class Pool {
 public:
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The recognised text of one encoded image (PNG, JPEG and the other formats pdfiumw
  // decodes); images over 100 million pixels are refused before decoding. `decoded`, when
  // given, is called between decoding and recognition.
  doriziveze::common::Result<std::string> OCR(std::string_view encoded,
                                              const std::function<void()>& decoded = nullptr);
  // The recognised text of 8-bit gray pixels, rows of `width` bytes; `dpi` 0 when unknown.
  doriziveze::common::Result<std::string> OCRGray(const unsigned char* pixels, int width,
                                                  int height, int dpi);

 private:
  friend doriziveze::common::Result<std::shared_ptr<Pool>> NewPool();
  Pool() = default;
  doriziveze::common::Result<tesseract::TessBaseAPI*> take();
  void giveBack(tesseract::TessBaseAPI* api);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<tesseract::TessBaseAPI*> idle_;
  int total_ = 0;
};

// Makes a pool with one engine started, so a broken engine shows at once.
doriziveze::common::Result<std::shared_ptr<Pool>> NewPool();

// Prepares the process before other threads start: sets OMP_THREAD_LIMIT=1, which Tesseract's
// OpenMP reads when the OCR library is loaded on first use (several single-threaded engines
// are about 6x faster than oversubscribed ones); and keeps glibc from trimming its arenas,
// which lets MuPDF contexts on several threads scale.
void PrepareProcess();

}  // namespace ocr
