// What a reader runs on a file: the engine's page texts and the OCR of a PDF's images, or the
// OCR of an image, each within the bounds its request carries, cut to what a reader may hand
// back. Runs in the reader's process (and in tests, in their own).
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>

#include "ocr/ocr.h"
#include "pdfiumw/pdfiumw.h"
#include "strutil/log.h"
#include "textextract/reader_side/extractors.h"
#include "textextract/textextract.h"
#include "textextract/reader_bounds.h"
#include "textextract/reader_wire.h"

namespace textextract {

using doriziveze::common::Result;

namespace {

using std::chrono::nanoseconds;

// Whether a failure was for want of what the system gives (threads, processes, descriptors),
// which another moment may give.
bool wanting(const std::error_code& e) {
  return e == std::errc::resource_unavailable_try_again || e == std::errc::not_enough_memory ||
         e == std::errc::too_many_files_open || e == std::errc::too_many_files_open_in_system;
}

int64_t wholeSeconds(nanoseconds t) { return std::chrono::duration_cast<std::chrono::seconds>(t).count(); }

// One document's OCR: its images read one after the other within the time one image may take
// and what the document has left, each with its memory reserved in the shared account first;
// and what became of them, for the problems. The engine is started for the first image read.
class ocrRun {
 public:
  ocrRun(const readers::readingBounds& bounds, const readers::OcrPlan& plan)
      : image_(bounds.ocrImage),
        document_(bounds.ocrDocument),
        grace_(bounds.imageGrace),
        spent_(plan.spent),
        first_(plan.firstImage),
        watch_(plan.watch) {}

  // An image on page `page` that could not be given to OCR (it did not decode, or was too large).
  void skipped(int page) {
    const uint32_t index = static_cast<uint32_t>(images_++);
    if (index < first_) return;  // counted by the reading that dealt with it
    handBack(index, page);
    ++failed_;
  }

  void read(const unsigned char* pixels, int width, int height, int dpi, int page) {
    const uint32_t index = static_cast<uint32_t>(images_++);
    if (index < first_) return;  // an earlier reading of the document dealt with it
    handBack(index, page);
    // The container's time is spent: the rest of its members' work is not done.
    if (pdfiumw::StopAsked()) {
      ++stopped_;
      return;
    }
    if (spent_ >= document_) {
      ++notRead_;
      return;
    }
    if (!engines()) {
      ++failed_;
      return;
    }
    const nanoseconds left = document_ - spent_;
    const bool documentBinds = left < image_;
    // An image whose OCR would need more than a document may hold is read shrunk to fit; what
    // it needs is held in the shared account while it is read.
    ocr::Limits limits;
    limits.cpuTime = documentBinds ? left : image_;
    limits.memory = std::max<uint64_t>(pdfiumw::MemoryRoom(), 1);
    limits.reserve = [this](uint64_t bytes) {
      auto held = pdfiumw::HoldMemory(static_cast<size_t>(bytes));
      if (held != nullptr && watch_ != nullptr) watch_->reserved(bytes);
      return held;
    };
    limits.stopped = [] { return pdfiumw::StopAsked(); };
    if (watch_ != nullptr) {
      watch_->begins(index, page, limits.cpuTime, readers::imageGrace(grace_, limits.cpuTime), limits.memory);
    }
    auto r = (**pool_)->Recognize(pixels, width, height, dpi, limits);
    if (watch_ != nullptr) watch_->ends(index, r ? r->spent : nanoseconds(0), r ? r->text : std::string());
    if (!r) {
      // Refused for want of room, the file is read again alone (the refusal counts as crowded).
      lastError_ = r.error().message();
      if (!doriziveze::common::Is(r.error(), ocr::kErrNoRoom)) strutil::Logf("{}", lastError_);
      ++failed_;
      return;
    }
    spent_ += r->spent;
    if (r->scaledBy > 1) ++scaled_;
    if (r->cutShort) {
      if (pdfiumw::StopAsked()) {
        ++stopped_;
      } else if (documentBinds) {
        ++notRead_;
      } else {
        ++cutByImage_;
      }
    }
    if (!r->text.empty()) texts.push_back(std::move(r->text));
  }

  // The file's problems, failures aside.
  std::vector<Problem> cuts() const {
    std::vector<Problem> out;
    if (cutByImage_ > 0) {
      std::string line = fmt::format("{} ({} s)", kErrOcrImageTime.text, wholeSeconds(image_));
      if (images_ > 1) line += fmt::format("; {} of {} images cut short", cutByImage_, images_);
      out.push_back({ProblemKind::ocrCut, std::move(line)});
    }
    if (notRead_ > 0) {
      out.push_back({ProblemKind::ocrCut, fmt::format("{} ({} s); {} of {} images not read", kErrOcrDocumentTime.text,
                                                      wholeSeconds(document_), notRead_, images_)});
    }
    if (stopped_ > 0) {
      out.push_back({ProblemKind::ocrCut, fmt::format("{}; {} of {} images not read whole", kErrOcrContainerStop.text,
                                                      stopped_, images_)});
    }
    if (scaled_ > 0) out.push_back({ProblemKind::ocr, fmt::format("{} of {} images {}", scaled_, images_, kOcrReducedScale)});
    return out;
  }
  Problem failures() const { return {ProblemKind::ocr, fmt::format("{} of {} images failed", failed_, images_)}; }
  bool failed() const { return failed_ > 0; }
  const std::string& lastError() const { return lastError_; }
  // Why no engine could be started, once one was asked for.
  std::optional<std::string> engineFailure() const {
    if (!pool_ || *pool_) return std::nullopt;
    return pool_->error().message();
  }

  std::vector<std::string> texts;

 private:
  // The engines, started on first use; false (logged once) when they cannot be.
  bool engines() {
    if (!pool_) {
      pool_.emplace(ocrPool());
      if (!*pool_) {
        lastError_ = pool_->error().message();
        strutil::Logf("{}", lastError_);
      }
    }
    return static_cast<bool>(*pool_);
  }

  // Without the OCR library, which a confined child cannot load, the document is handed back
  // at the first image this reading deals with, before anything of it is counted, so that the
  // reading from that image counts each image once.
  void handBack(uint32_t index, int page) {
    if (!pool_ && watch_ != nullptr && !ocr::LoadTried()) watch_->wantsEngine(index, page);
  }

  std::optional<Result<std::shared_ptr<ocr::Pool>>> pool_;
  const nanoseconds image_, document_, grace_;
  nanoseconds spent_{0};
  const uint32_t first_;
  readers::ImageWatch* const watch_;
  size_t images_ = 0, failed_ = 0, cutByImage_ = 0, notRead_ = 0, scaled_ = 0, stopped_ = 0;
  std::string lastError_;
};

static_assert(pdfiumw::kMaxPages <= wire::kMaxReplyPages, "every page read fits in a reply");

}  // namespace

void extractPDF(Extraction& x, std::string_view in, const readers::readingBounds& bounds,
                const readers::PhaseFn& phase, const readers::OcrPlan& plan) {
  ocrRun run(bounds, plan);
  const bool wantImages = plan.firstImage != readers::kNoImages;
  pdfiumw::ImageSink sink = [&](std::vector<pdfiumw::PageImage>&& batch) {
    phase(true);
    for (auto& img : batch) {
      if (img.error) {
        run.skipped(img.page);
        continue;
      }
      run.read(img.gray.data(), img.width, img.height, img.dpi, img.page);
      std::vector<unsigned char>().swap(img.gray);  // done with the pixels
      img.held.reset();
    }
    phase(false);
  };
  pdfiumw::PdfText t;
  try {
    t = pdfiumw::Extract(in, wantImages ? &sink : nullptr, bounds.engine);
  } catch (const std::system_error& e) {
    // A thread or a descriptor the system could not give now is no fault of the file: it is
    // read again later.
    strutil::Logf("panic in dorIzivezeFromBytes: {}", e.what());
    Fail(x, e.what());
    if (wanting(e.code())) x.state = ExtractionState::unread;
  } catch (const std::exception& e) {
    // Keep whatever was gathered; the file is recorded as not fully read.
    strutil::Logf("panic in dorIzivezeFromBytes: {}", e.what());
    Fail(x, e.what());
  }
  for (const auto& p : t.pages) {
    x.text += p;
    x.text += '\n';
  }
  for (const auto& o : run.texts) {
    x.text += '\n';
    x.text += o;
  }
  x.pages = std::move(t.pages);
  // The pages past those a reply may hold were not read; what was read is kept.
  if (static_cast<size_t>(t.pageCount) > x.pages.size()) x.problems.push_back(readers::pagesCut(x.pages.size(), t.pageCount));
  if (t.encrypted) x.problems.push_back({ProblemKind::encrypted, ""});
  if (t.error) {
    // A document crowded out by others is read again alone: not worth a line of its own.
    if (!doriziveze::common::Is(*t.error, pdfiumw::kErrDocumentCrowded)) strutil::Logf("{}", t.error->message());
    x.problems.push_back({doriziveze::common::Is(*t.error, pdfiumw::kErrDocumentTooSlow) ? ProblemKind::documentTime
                                                                                         : ProblemKind::extract,
                          t.error->message()});
  }
  const auto noEngine = run.engineFailure();
  for (auto& p : run.cuts()) x.problems.push_back(std::move(p));
  if (run.failed() && !noEngine) x.problems.push_back(run.failures());
  if (noEngine) Fail(x, *noEngine);
}

void extractImage(Extraction& x, std::string_view in, const readers::readingBounds& bounds,
                  const readers::PhaseFn& phase, const readers::OcrPlan& plan) {
  auto pool = ocrPool();
  if (!pool) return Fail(x, pool.error().message());
  auto img = pdfiumw::DecodeImage(in, bounds.engine);
  if (!img) return Fail(x, img.error().message());
  phase(true);
  ocrRun run(bounds, plan);
  run.read(img->gray.data(), img->width, img->height, img->dpi, 0);
  img.value() = pdfiumw::PageImage();  // done with the pixels and their share of the memory
  if (!run.texts.empty()) x.text = std::move(run.texts.front());
  if (run.failed()) return Fail(x, run.lastError());
  for (auto& p : run.cuts()) {
    // The image is all the file holds: its OCR cut short is the file not read whole.
    if (p.kind == ProblemKind::ocrCut && x.ok()) {
      x.state = ExtractionState::failed;
      x.error = ProblemLine(p);
    }
    x.problems.push_back(std::move(p));
  }
}

namespace {
struct startedPool {
  std::mutex mu;
  std::shared_ptr<ocr::Pool> pool;
};
startedPool& theOcrPool() {
  static startedPool p;
  return p;
}
}  // namespace

Result<std::shared_ptr<ocr::Pool>> ocrPool() {
  startedPool& s = theOcrPool();
  std::lock_guard<std::mutex> lk(s.mu);  // later callers wait for the attempt under way
  if (s.pool) return s.pool;
  auto p = ocr::NewPool();
  if (!p) return p.error();
  s.pool = *p;
  return s.pool;
}

namespace readers {

bool OcrStarted() {
  startedPool& s = theOcrPool();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.pool != nullptr;
}

Extraction extractHere(std::string_view m, std::string_view in, const readingBounds& bounds, const PhaseFn& phase,
                       const OcrPlan& plan) {
  Extraction x;
  if (m == kMimePDF) {
    extractPDF(x, in, bounds, phase, plan);
  } else {
    extractImage(x, in, bounds, phase, plan);
  }
  boundReply(x, kMaxReplyText);
  return x;
}

}  // namespace readers

}  // namespace textextract
