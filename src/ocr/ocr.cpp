#include "ocr/ocr.h"

#include <leptonica/allheaders.h>
#include <malloc.h>
#include <tesseract/capi.h>
#include <tesseract/version.h>

#include <cstdlib>
#include <cstring>

#include "dlutil/dlutil.h"
#include "doriziveze/common/embed.h"
#include "pdfiumw/pdfiumw.h"

DZ_EMBEDDED(velmorandi_eng_traineddata)

namespace ocr {

using doriziveze::common::Error;
using doriziveze::common::Result;

std::string_view trainedData() { return velmorandi_eng_traineddata_view(); }

namespace {

static_assert(TESSERACT_MAJOR_VERSION == 5, "the library name below follows the headers");
constexpr const char* kTesseractLibrary = "libtesseract.so.5";

// Tesseract and what it brings (OpenMP, archive, curl, TLS...) are some 40 shared objects whose
// loading was most of every command's start-up, though only OCR needs them: the library is
// opened on first use and reached through these pointers, typed from its own headers. OpenMP
// then reads OMP_THREAD_LIMIT when it loads here, not at process start.
struct Tess {
  decltype(&TessBaseAPICreate) create = nullptr;
  decltype(&TessBaseAPIDelete) destroy = nullptr;
  decltype(&TessBaseAPIInit5) init = nullptr;
  decltype(&TessBaseAPISetVariable) setVariable = nullptr;
  decltype(&TessBaseAPISetImage) setImage = nullptr;
  decltype(&TessBaseAPISetSourceResolution) setSourceResolution = nullptr;
  decltype(&TessBaseAPIGetUTF8Text) getUTF8Text = nullptr;
  decltype(&TessDeleteText) deleteText = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
  decltype(&TessBaseAPIEnd) end = nullptr;
  decltype(&::setMsgSeverity) setSeverity = nullptr;  // Leptonica's, a dependency of Tesseract
};

// The loaded library, or why it could not be loaded; tried once per process.
Result<const Tess*> tess() {
  static std::once_flag once;
  static Tess api;
  static std::string failure;
  std::call_once(once, [] {
    dlutil::Library lib(kTesseractLibrary);
    Tess t;
    lib.Resolve(t.create, "TessBaseAPICreate");
    lib.Resolve(t.destroy, "TessBaseAPIDelete");
    lib.Resolve(t.init, "TessBaseAPIInit5");
    lib.Resolve(t.setVariable, "TessBaseAPISetVariable");
    lib.Resolve(t.setImage, "TessBaseAPISetImage");
    lib.Resolve(t.setSourceResolution, "TessBaseAPISetSourceResolution");
    lib.Resolve(t.getUTF8Text, "TessBaseAPIGetUTF8Text");
    lib.Resolve(t.deleteText, "TessDeleteText");
    lib.Resolve(t.clear, "TessBaseAPIClear");
    lib.Resolve(t.end, "TessBaseAPIEnd");
    lib.Resolve(t.setSeverity, "setMsgSeverity");
    if (!lib.Failure().empty()) {
      failure = "ocr: " + lib.Failure();
      return;
    }
    t.setSeverity(L_SEVERITY_NONE);
    api = t;
  });
  if (!failure.empty()) return Error(failure);
  return &api;
}

Result<tesseract::TessBaseAPI*> newEngine() {
  auto t = tess();
  if (!t) return t.error();
  const Tess& T = **t;
  tesseract::TessBaseAPI* api = T.create();
  if (api == nullptr) return Error("ocr: cannot start the engine with the embedded English data");
  std::string_view data = trainedData();
  char name[] = "debug_file";
  char value[] = "/dev/null";
  char* names[] = {name};
  char* values[] = {value};
  if (T.init(api, data.data(), static_cast<int>(data.size()), "eng", tesseract::OEM_LSTM_ONLY, nullptr,
             0, names, values, 1, 0) != 0) {
    T.destroy(api);
    return Error("ocr: cannot start the engine with the embedded English data");
  }
  T.setVariable(api, "debug_file", "/dev/null");
  // Tesseract opens its debug file for writing at its first message, which a reader's
  // system-call filter would refuse, sending that message and every later one to the log.
  // Asked for text with no image, it gives that first message now.
  if (char* none = T.getUTF8Text(api)) T.deleteText(none);
  return api;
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
  if (idle_.empty()) return;
  const Tess& T = **tess();  // engines exist only once the library is loaded
  for (auto* api : idle_) {
    T.end(api);
    T.destroy(api);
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
  const Tess& T = **tess();  // loaded: take() gave an engine
  T.setImage(*api, pixels, width, height, 1, width);
  T.setSourceResolution(*api, dpi > 0 ? dpi : 300);
  char* raw = T.getUTF8Text(*api);
  std::string text = raw != nullptr ? std::string(raw) : std::string();
  if (raw != nullptr) T.deleteText(raw);
  T.clear(*api);
  giveBack(*api);
  if (raw == nullptr) return Error("ocr: recognition failed");
  return text;
}

Result<std::string> Pool::OCR(std::string_view encoded, const std::function<void()>& decoded) {
  auto img = pdfiumw::DecodeImage(encoded);
  if (!img) return img.error();
  if (decoded) decoded();
  return OCRGray(img->gray.data(), img->width, img->height, img->dpi);
}

void PrepareProcess() {
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // OpenMP reads the limit when the OCR library is opened, which is always later than this.
  setenv("OMP_THREAD_LIMIT", "1", 1);
}

}  // namespace ocr
