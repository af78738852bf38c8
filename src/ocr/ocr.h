// The OCR pool: up to 10 Tesseract engines, English, with the trained data built into the
// executable, each engine serving one image at a time and running single-threaded. A
// recognition may be bounded in the calling thread's CPU time (Tesseract's cancel hook ends
// it) and in pixels (a larger image is read at a reduced scale).
// Thread safety: a Pool may be used from any number of threads; a caller waits for a free
// engine without a time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// The most memory Tesseract and Leptonica take for one image, per pixel: measured at about 13
// bytes on images of random specks (their worst: every speck is a blob of its own) and 3 on
// page scans of text, with room to spare; and what an engine takes whatever the image.
inline constexpr uint64_t kMemoryPerPixel = 18;
inline constexpr uint64_t kMemoryBase = 16u << 20;

// The memory reserved for reading an image of `pixels` pixels.
inline uint64_t MemoryFor(uint64_t pixels) { return kMemoryBase + pixels * kMemoryPerPixel; }
// The most pixels an image read within `bytes` may have (0 when not even the base fits).
inline uint64_t PixelsWithin(uint64_t bytes) {
  return bytes > kMemoryBase ? (bytes - kMemoryBase) / kMemoryPerPixel : 0;
}

// Tesseract's layout analysis, which its cancel hook does not reach, grows much faster than
// the number of specks (blobs) in the image: measured here, images of random specks took
// 0.6 s with 20 thousand, 3 s with 80 thousand, 34 s with 230 thousand and over 300 s with
// 930 thousand; a page scan of text has a few thousand. An image with more is read shrunk
// until it has no more than this.
inline constexpr uint64_t kMaxSpecks = 100000;

// What one recognition may spend: CPU time of the calling thread (zero for no bound), pixels
// and specks (a larger image, or one with more specks, is read shrunk by a whole factor until
// it fits; zero for no bound on pixels, for kMaxSpecks on specks).
struct Limits {
  std::chrono::nanoseconds cpuTime{0};
  uint64_t pixels = 0;
  uint64_t specks = 0;
};

// The specks of 8-bit gray pixels as a page reader sees them once the image is made black and
// white at its Otsu threshold: the runs of dark, and of light, pixels that touch no run of
// their kind in the row above (8-connected). Each blob starts with at least one, and a
// letter seldom has more than two.
uint64_t Specks(const unsigned char* pixels, int width, int height);

// What one recognition gave.
struct Recognition {
  std::string text;         // what was read: up to the cut when the time ran out
  bool cutShort = false;    // the time ran out before the image was read whole
  int scaledBy = 1;         // the image was read at 1/scaledBy of its width and height
  std::chrono::nanoseconds spent{0};  // CPU time of the calling thread
};

// Shrinks 8-bit gray pixels by `factor` in each direction, each pixel the mean of its block
// (the partial blocks at the right and bottom edges included). REQUIRES: factor >= 1.
std::vector<unsigned char> Shrink(const unsigned char* pixels, int width, int height, int factor,
                                  int* newWidth, int* newHeight);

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
  // The same within `limits`; an image cut short by its time keeps the text read before.
  doriziveze::common::Result<Recognition> Recognize(const unsigned char* pixels, int width,
                                                    int height, int dpi, const Limits& limits);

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
