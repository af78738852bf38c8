#include "ocr/ocr.h"

#include <leptonica/allheaders.h>
#include <malloc.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "doriziveze/common/embed.h"
#include "pdfiumw/pdfiumw.h"
#include "strutil/log.h"

DZ_EMBEDDED(velmorandi_eng_traineddata)

namespace ocr {

using doriziveze::common::Error;
using doriziveze::common::Result;

std::string_view trainedData() { return velmorandi_eng_traineddata_view(); }

namespace {

Result<tesseract::TessBaseAPI*> newEngine() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  std::string_view data = trainedData();
  std::vector<std::string> names = {"debug_file"};
  std::vector<std::string> values = {"/dev/null"};
  if (api->Init(data.data(), static_cast<int>(data.size()), "eng", tesseract::OEM_LSTM_ONLY,
                nullptr, 0, &names, &values, false, nullptr) != 0) {
    return Error("ocr: cannot start the engine with the embedded English data");
  }
  api->SetVariable("debug_file", "/dev/null");
  return api.release();
}

}  // namespace

Result<std::shared_ptr<Pool>> NewPool() {
  std::shared_ptr<Pool> p(new Pool());
  auto first = newEngine();
  if (!first) return first.error();
  p->idle_.push_back(*first);
  p->total_ = 1;
  return p;
}

Pool::~Pool() {
  for (auto* api : idle_) {
    api->End();
    delete api;
  }
}

Result<tesseract::TessBaseAPI*> Pool::take() {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return !idle_.empty() || total_ < kWorkers; });
  if (!idle_.empty()) {
    auto* api = idle_.back();
    idle_.pop_back();
    return api;
  }
  ++total_;
  lk.unlock();
  auto api = newEngine();
  if (!api) {
    lk.lock();
    --total_;
    cv_.notify_one();
  }
  return api;
}

void Pool::giveBack(tesseract::TessBaseAPI* api) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    idle_.push_back(api);
  }
  cv_.notify_one();
}

Result<std::string> Pool::OCRGray(const unsigned char* pixels, int width, int height, int dpi) {
  if (pixels == nullptr || width <= 0 || height <= 0) return Error("ocr: empty image");
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > pdfiumw::kMaxImagePixels) {
    return Error(pdfiumw::kErrImageTooLarge);
  }
  auto api = take();
  if (!api) return api.error();
  (*api)->SetImage(pixels, width, height, 1, width);
  (*api)->SetSourceResolution(dpi > 0 ? dpi : 300);
  std::unique_ptr<char[]> text((*api)->GetUTF8Text());
  (*api)->Clear();
  giveBack(*api);
  if (!text) return Error("ocr: recognition failed");
  return std::string(text.get());
}

Result<std::string> Pool::OCR(std::string_view encoded) {
  auto img = pdfiumw::DecodeImage(encoded);
  if (!img) return img.error();
  return OCRGray(img->gray.data(), img->width, img->height, img->dpi);
}

void PrepareProcess(char** argv) {
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  const char* limit = std::getenv("OMP_THREAD_LIMIT");
  if (limit != nullptr && std::strcmp(limit, "1") == 0) return;
  if (setenv("OMP_THREAD_LIMIT", "1", 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Still here: the re-execution failed; OCR runs, only slower.
  strutil::Logf("WARN: could not restart with OMP_THREAD_LIMIT=1: {}", std::strerror(errno));
}

}  // namespace ocr
