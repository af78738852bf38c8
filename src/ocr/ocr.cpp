#include "ocr/ocr.h"

#include <leptonica/allheaders.h>
#include <malloc.h>
#include <pthread.h>
#include <time.h>
#include <tesseract/capi.h>
#include <tesseract/version.h>

#include <atomic>
#include <cmath>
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
  decltype(&TessBaseAPIRecognize) recognize = nullptr;
  decltype(&TessMonitorCreate) monitorCreate = nullptr;
  decltype(&TessMonitorDelete) monitorDelete = nullptr;
  decltype(&TessMonitorSetCancelFunc) monitorSetCancelFunc = nullptr;
  decltype(&TessMonitorSetCancelThis) monitorSetCancelThis = nullptr;
  decltype(&TessBaseAPIGetUTF8Text) getUTF8Text = nullptr;
  decltype(&TessDeleteText) deleteText = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
  decltype(&TessBaseAPIEnd) end = nullptr;
  decltype(&::setMsgSeverity) setSeverity = nullptr;  // Leptonica's, a dependency of Tesseract
};

// Set once loading the library was tried, whether it loaded or not (tess() has run).
std::atomic<bool> tried{false};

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
    lib.Resolve(t.recognize, "TessBaseAPIRecognize");
    lib.Resolve(t.monitorCreate, "TessMonitorCreate");
    lib.Resolve(t.monitorDelete, "TessMonitorDelete");
    lib.Resolve(t.monitorSetCancelFunc, "TessMonitorSetCancelFunc");
    lib.Resolve(t.monitorSetCancelThis, "TessMonitorSetCancelThis");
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
  tried.store(true, std::memory_order_release);
  if (!failure.empty()) return Error(failure);
  return &api;
}

// Tesseract opens its debug file for writing at its first message, once for the process, which
// a reader's system-call filter would refuse, sending that message and every later one to the
// log. Asked for text with no image, even an engine with no data gives that first message.
void openDebugOutput(const Tess& T, tesseract::TessBaseAPI* api) {
  T.setVariable(api, "debug_file", "/dev/null");
  if (char* none = T.getUTF8Text(api)) T.deleteText(none);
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
  openDebugOutput(T, api);
  return api;
}

}  // namespace

bool LoadTried() { return tried.load(std::memory_order_acquire); }

Result<void> Preload() {
  auto t = tess();
  if (!t) return t.error();
  const Tess& T = **t;
  tesseract::TessBaseAPI* api = T.create();
  if (api == nullptr) return Error("ocr: cannot start the engine with the embedded English data");
  openDebugOutput(T, api);
  T.destroy(api);
  return {};
}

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

namespace {

// A thread's CPU clock, read from any thread.
std::chrono::nanoseconds threadTime(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The state behind Tesseract's cancel hook, called between words as it recognises them.
struct deadline {
  clockid_t clock;
  std::chrono::nanoseconds at;
  const std::function<bool()>* stopped = nullptr;
  bool passed = false;
};

bool cancelPast(void* self, int /*words*/) {
  auto* d = static_cast<deadline*>(self);
  if (!d->passed && (threadTime(d->clock) >= d->at || (d->stopped != nullptr && (*d->stopped)()))) {
    d->passed = true;
  }
  return d->passed;
}

}  // namespace

std::vector<unsigned char> Shrink(const unsigned char* pixels, int width, int height, int factor,
                                  int* newWidth, int* newHeight) {
  const int w = (width + factor - 1) / factor, h = (height + factor - 1) / factor;
  std::vector<unsigned char> out(static_cast<size_t>(w) * static_cast<size_t>(h));
  std::vector<uint64_t> sums(static_cast<size_t>(w));  // a block of a long thin image is large
  for (int by = 0; by < h; ++by) {
    std::fill(sums.begin(), sums.end(), 0);
    const int y0 = by * factor, y1 = std::min(height, y0 + factor);
    for (int y = y0; y < y1; ++y) {
      const unsigned char* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
      for (int x = 0; x < width; ++x) sums[static_cast<size_t>(x / factor)] += row[x];
    }
    for (int bx = 0; bx < w; ++bx) {
      const uint64_t n = static_cast<uint64_t>(std::min(width, (bx + 1) * factor) - bx * factor) * static_cast<uint64_t>(y1 - y0);
      out[static_cast<size_t>(by) * static_cast<size_t>(w) + static_cast<size_t>(bx)] =
          static_cast<unsigned char>((sums[static_cast<size_t>(bx)] + n / 2) / n);
    }
  }
  *newWidth = w;
  *newHeight = h;
  return out;
}

namespace {

int otsuThreshold(const unsigned char* pixels, size_t n) {
  // A page is mostly one shade: eight pixels alike are counted at once, and the rest go to
  // four counts in turn, added up after, since one count bumped pixel after pixel waits for
  // its own last store every time.
  uint64_t part[4][256] = {};
  size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    uint64_t eight = 0;
    std::memcpy(&eight, pixels + at, sizeof eight);
    if (eight == pixels[at] * 0x0101010101010101ull) {
      part[0][pixels[at]] += 8;
      continue;
    }
    for (size_t k = 0; k < 8; ++k) ++part[k % 4][pixels[at + k]];
  }
  for (; at < n; ++at) ++part[0][pixels[at]];
  uint64_t hist[256];
  for (int i = 0; i < 256; ++i) hist[i] = part[0][i] + part[1][i] + part[2][i] + part[3][i];
  double sum = 0;
  for (int i = 0; i < 256; ++i) sum += i * static_cast<double>(hist[i]);
  double sumBelow = 0, below = 0, best = -1;
  int threshold = 0;
  for (int i = 0; i < 256; ++i) {
    below += static_cast<double>(hist[i]);
    if (below == 0) continue;
    const double above = static_cast<double>(n) - below;
    if (above == 0) break;
    sumBelow += i * static_cast<double>(hist[i]);
    const double gap = sumBelow / below - (sum - sumBelow) / above;
    const double between = below * above * gap * gap;
    if (between > best) {
      best = between;
      threshold = i;
    }
  }
  return threshold;
}

}  // namespace

uint64_t Specks(const unsigned char* pixels, int width, int height) {
  if (pixels == nullptr || width <= 0 || height <= 0) return 0;
  const size_t w = static_cast<size_t>(width);
  const int threshold = otsuThreshold(pixels, w * static_cast<size_t>(height));
  // Row kinds with a border on each side: 1 dark, 0 light, 2 the border, which nothing touches.
  std::vector<unsigned char> above(w + 2, 2), row(w + 2, 2);
  uint64_t specks = 0;
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = pixels + static_cast<size_t>(y) * w;
    for (size_t x = 0; x < w; ++x) row[x + 1] = in[x] <= threshold ? 1 : 0;
    size_t x = 1;
    while (x <= w) {
      const unsigned char kind = row[x];
      const size_t first = x;
      while (x <= w && row[x] == kind) ++x;
      bool touches = false;
      for (size_t k = first - 1; k <= x && !touches; ++k) touches = above[k] == kind;
      if (!touches) ++specks;
    }
    std::swap(above, row);
  }
  return specks;
}

Result<std::string> Pool::OCRGray(const unsigned char* pixels, int width, int height, int dpi) {
  auto r = Recognize(pixels, width, height, dpi, Limits{});
  if (!r) return r.error();
  return std::move(r->text);
}

Result<Recognition> Pool::Recognize(const unsigned char* pixels, int width, int height, int dpi,
                                    const Limits& limits) {
  if (pixels == nullptr || width <= 0 || height <= 0) return Error("ocr: empty image");
  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (count > pdfiumw::kMaxImagePixels) return Error(pdfiumw::kErrImageTooLarge);
  clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
  (void)::pthread_getcpuclockid(::pthread_self(), &clock);
  const auto started = threadTime(clock);
  Recognition out;
  // Shrunk until both the specks and the memory fit: specks and pixels fall with about the
  // square of the factor, so each round shrinks by the root of the larger excess.
  std::vector<unsigned char> shrunk;
  const uint64_t mostSpecks = limits.specks > 0 ? limits.specks : kMaxSpecks;
  uint64_t specks = Specks(pixels, width, height);
  for (;;) {
    const uint64_t need = MemoryFor(static_cast<uint64_t>(width) * static_cast<uint64_t>(height), specks);
    double excess = 1;
    if (specks > mostSpecks) excess = static_cast<double>(specks) / static_cast<double>(mostSpecks);
    if (limits.memory > 0 && need > limits.memory) {
      if (limits.memory <= kMemoryBase) return Error(kErrNoRoom);
      excess = std::max(excess, static_cast<double>(need - kMemoryBase) /
                                    static_cast<double>(limits.memory - kMemoryBase));
    }
    if (excess <= 1) {
      out.memory = need;
      break;
    }
    if (std::max(width, height) <= 1) return Error("ocr: the image cannot be shrunk to fit its bounds");
    const int f = std::max(2, static_cast<int>(std::ceil(std::sqrt(excess))));
    shrunk = Shrink(pixels, width, height, f, &width, &height);
    pixels = shrunk.data();
    dpi = dpi > 0 ? std::max(1, dpi / f) : 0;
    out.scaledBy *= f;
    specks = Specks(pixels, width, height);
  }
  std::shared_ptr<void> held;
  if (limits.reserve) {
    held = limits.reserve(out.memory);
    if (held == nullptr) return Error(kErrNoRoom);
  }
  auto api = take();
  if (!api) return api.error();
  const Tess& T = **tess();  // loaded: take() gave an engine
  deadline d{clock, started + limits.cpuTime, limits.stopped ? &limits.stopped : nullptr};
  ETEXT_DESC* monitor = nullptr;
  if (limits.cpuTime.count() > 0) {
    monitor = T.monitorCreate();
    if (monitor == nullptr) {
      giveBack(*api);
      return Error("ocr: recognition failed");
    }
    T.monitorSetCancelFunc(monitor, cancelPast);
    T.monitorSetCancelThis(monitor, &d);
  }
  T.setImage(*api, pixels, width, height, 1, width);
  T.setSourceResolution(*api, dpi > 0 ? dpi : 300);
  // A cancelled recognition keeps the words read before: the text is asked for either way.
  (void)T.recognize(*api, monitor);
  char* raw = T.getUTF8Text(*api);
  out.text = raw != nullptr ? std::string(raw) : std::string();
  if (raw != nullptr) T.deleteText(raw);
  T.clear(*api);
  if (monitor != nullptr) T.monitorDelete(monitor);
  giveBack(*api);
  out.spent = threadTime(clock) - started;
  out.cutShort = d.passed;
  if (raw == nullptr && !out.cutShort) return Error("ocr: recognition failed");
  return out;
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
