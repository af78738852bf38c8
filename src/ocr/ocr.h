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

// Tesseract's layout analysis, which its cancel hook does not reach, grows much faster than
// the number of specks (blobs) in the image: measured here, images of random specks took
// 0.6 s with 20 thousand, 3 s with 80 thousand, 34 s with 230 thousand and over 300 s with
// 930 thousand; a page scan of text has a few thousand. An image with more is read shrunk
// until it has no more than this.
inline constexpr uint64_t kMaxSpecks = 100000;

// The memory Tesseract and Leptonica take for one image: measured at about 2 bytes a pixel on
// blank images and page scans of text, and some 220 bytes more for each speck on images of
// random specks (13 bytes a pixel in all); reserved with room to spare, beside what an engine
// takes whatever the image.
inline constexpr uint64_t kMemoryPerPixel = 5;
inline constexpr uint64_t kMemoryPerSpeck = 500;
inline constexpr uint64_t kMemoryBase = 16u << 20;

// The memory reserved for reading an image of `pixels` pixels and `specks` specks.
inline uint64_t MemoryFor(uint64_t pixels, uint64_t specks) {
  return kMemoryBase + pixels * kMemoryPerPixel + specks * kMemoryPerSpeck;
}

inline constexpr doriziveze::common::ErrorId kErrNoRoom{"ocr: other documents held the memory OCR needed"};

// What one recognition may spend: CPU time of the calling thread (zero for no bound), memory
// (MemoryFor; zero for no bound) and specks (zero for kMaxSpecks): a larger image, or one with
// more specks, is read shrunk by a whole factor until it fits. `reserve`, when given, is asked
// for the memory once the scale is known and holds it while its token lives; a null token fails
// the recognition with kErrNoRoom.
struct Limits {
  std::chrono::nanoseconds cpuTime{0};
  uint64_t memory = 0;
  uint64_t specks = 0;
  std::function<std::shared_ptr<void>(uint64_t bytes)> reserve;
  // Asked between words: true stops the recognition as its time running out would.
  std::function<bool()> stopped;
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
  uint64_t memory = 0;      // MemoryFor the image as read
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

// Does the two steps of starting an engine that reach the file system, loading the OCR library
// and opening Tesseract's debug output, so that engines started later open no file: a reader
// does this before its children's confinement, once a file needs OCR.
doriziveze::common::Result<void> Preload();

// Whether loading the OCR library was tried in this process (the library loaded, or why not
// is known): a confined process, which cannot load it, can start an engine only once it was.
bool LoadTried();

// Prepares the process before other threads start: sets OMP_THREAD_LIMIT=1, which Tesseract's
// OpenMP reads when the OCR library is loaded on first use (several single-threaded engines
// are about 6x faster than oversubscribed ones); and keeps glibc from trimming its arenas,
// which lets MuPDF contexts on several threads scale.
void PrepareProcess();

}  // namespace ocr
