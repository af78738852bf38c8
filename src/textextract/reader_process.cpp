// The reader's side: a copy of the executable that serves the scanner's requests one at a
// time and ends when the scanner does.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <pthread.h>
#include <time.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ocr/ocr.h"
#include "pdfiumw/pdfiumw.h"
#include "strutil/log.h"
#include "textextract/extractors.h"
#include "textextract/image_watch.h"
#include "textextract/reader_sandbox.h"
#include "textextract/reader_wire.h"
#include "textextract/readers.h"

namespace textextract {

namespace {

// A reader gives the heap back to the system only when its resident memory has grown this
// much past what it held after its last trim (or its start): trimming after every document
// costs each document its page faults again, and even asking the heap what it holds free
// walks every free block.
constexpr uint64_t kReaderKeptGrowth = 32u << 20;

// The exit status of a reader that could not make a thread it needs.
constexpr int kNoThread = 3;

// The reader's resident memory in bytes, read from /proc/self/statm opened at its start;
// zero when it cannot be read.
uint64_t resident(int statm) {
  char buf[128];
  const ssize_t n = ::pread(statm, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  buf[n] = '\0';
  unsigned long long size = 0, pages = 0;
  if (std::sscanf(buf, "%llu %llu", &size, &pages) != 2) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// After a document: the heap's free memory goes back only once the reader has grown by
// kReaderKeptGrowth; what it holds then is the new base.
void giveBackMemory(int statm, uint64_t& base) {
  const uint64_t now = resident(statm);
  if (now == 0 || now <= base + kReaderKeptGrowth) return;
  malloc_trim(0);
  base = resident(statm);
}

// The watch of each image's OCR in a reader: from a thread of its own it looks at the OCR
// thread's CPU time and the reader's resident memory while an image is read, grows the image's
// reservation in the shared account as the engine takes more, and gives the image up where
// the engine's own hooks do not reach: it tells the scanner which image it gave up and why,
// and ends the reader, whose earlier images' texts the scanner has by then. Each image read
// is sent as it is done.
class imageGuard final : public readers::ImageWatch {
 public:
  imageGuard(int socket, int statm, std::mutex& sending) : socket_(socket), statm_(statm), sending_(sending) {}

  // Before the confinement: the thread is started while a reader may still start threads freely.
  void start() {
    std::thread([this] { watch(); }).detach();
  }

  void begins(uint32_t index, int page, std::chrono::nanoseconds cpuTime, uint64_t room) override {
    std::lock_guard<std::mutex> lk(mu_);
    clock_ = CLOCK_THREAD_CPUTIME_ID;
    (void)::pthread_getcpuclockid(::pthread_self(), &clock_);
    started_ = threadTime(clock_);
    index_ = index;
    page_ = page;
    bound_ = cpuTime;
    room_ = room;
    reserved_ = 0;
    base_ = 0;
    active_ = true;
    cv_.notify_all();
  }

  void reserved(uint64_t bytes) override {
    std::lock_guard<std::mutex> lk(mu_);
    reserved_ = bytes;
    base_ = resident(statm_);
    look();  // a bound already passed is known before the engine starts
  }

  void ends(uint32_t index, std::chrono::nanoseconds spent, const std::string& text) override {
    std::vector<std::shared_ptr<void>> more;
    {
      std::lock_guard<std::mutex> lk(mu_);
      active_ = false;
      more.swap(more_);
    }
    wire::imageDone d{index, spent, text};
    std::lock_guard<std::mutex> lk(sending_);
    if (!wire::writeAll(socket_, wire::encodeImageDone(d))) ::_exit(0);
  }

 private:
  static std::chrono::nanoseconds threadTime(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }

  [[noreturn]] void watch() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      cv_.wait_for(lk, readers::kImageLook);
      if (active_) look();
    }
  }

  // Under mu_, on an image at work.
  void look() {
    const auto spent = threadTime(clock_) - started_;
    const uint64_t now = base_ > 0 ? resident(statm_) : 0;
    const uint64_t grown = now > base_ ? now - base_ : 0;
    const readers::imageLook l = readers::LookAtImage(spent, bound_, grown, reserved_, room_);
    switch (l.v) {
      case readers::imageLook::goOn:
        return;
      case readers::imageLook::reserveMore:
        if (auto held = pdfiumw::HoldMemory(static_cast<size_t>(l.more))) {
          more_.push_back(std::move(held));
          reserved_ += l.more;
          return;
        }
        return giveUp(wire::lostFor::crowded, spent);
      case readers::imageLook::overTime:
        return giveUp(wire::lostFor::time, spent);
      case readers::imageLook::overMemory:
        return giveUp(wire::lostFor::memory, spent);
    }
  }

  [[noreturn]] void giveUp(wire::lostFor why, std::chrono::nanoseconds spent) {
    wire::imageLost l{index_, page_, why, spent, reserved_};
    std::lock_guard<std::mutex> lk(sending_);
    (void)wire::writeAll(socket_, wire::encodeImageLost(l));
    ::_exit(0);
  }

  const int socket_, statm_;
  std::mutex& sending_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool active_ = false;
  clockid_t clock_ = CLOCK_THREAD_CPUTIME_ID;
  std::chrono::nanoseconds started_{0}, bound_{0};
  uint32_t index_ = 0;
  int page_ = 0;
  uint64_t reserved_ = 0, room_ = 0, base_ = 0;
  std::vector<std::shared_ptr<void>> more_;  // the reservation's growth, held while the image is read
};

// A reader whose bound or confinement cannot be put on reads nothing: it says why and ends
// before it is ready.
[[noreturn]] void notConfined(const std::string& cause) {
  strutil::Logf("{}the reader cannot be confined: {}", readers::kConfinementLine, cause);
  ::_exit(readers::kNotConfined);
}

[[noreturn]] void serve(int slot) {
  (void)::prctl(PR_SET_NAME, readers::kReaderName, 0, 0, 0);
  // Ctrl-C is the scanner's to handle: a reader ends when the scanner has gone, not before,
  // so a file in the middle of its reading is never recorded as failed for it.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // A reader that cannot make its threads (a process limit) ends before it is ready: the
  // scanner counts a start that failed, not a file read wrong.
  try {
    std::thread([] {
      pollfd p{readers::kLifelineFd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0) {
      }
      ::_exit(0);  // the scanner's end of the lifeline closed: it is gone
    }).detach();
  } catch (const std::system_error&) {
    ::_exit(kNoThread);
  }
  std::string degraded;
  auto sh = readers::MapShare(slot, &degraded);
  if (!sh) {
    strutil::Logf("reader: cannot map the shared memory: {}", sh.error().message());
    ::_exit(2);
  }
  pdfiumw::ShareMemoryAccount(&(*sh)->account, (*sh)->slots, readers::kMaxReaderSlots, slot);
  // The engine's watchdog reads the shared account: started once it is in place.
  if (!pdfiumw::StartWatchdog()) ::_exit(kNoThread);
  ocr::PrepareProcess();
  if (auto st = readers::LimitResources(); !st) notConfined(st.error().message());
  const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  uint64_t base = resident(statm);
  // The OCR library is loaded, and its debug output opened, before the filter, which refuses
  // both; its engine and trained data, which need neither, only once a file needs OCR.
  if (auto st = ocr::Preload(); !st) strutil::Logf("{}", st.error().message());
  const int fd = readers::kSocketFd;
  std::mutex sending;  // the image watch's messages and the loop's, whole each
  imageGuard guard(fd, statm, sending);
  try {
    guard.start();
  } catch (const std::system_error&) {
    ::_exit(kNoThread);
  }
  if (!degraded.empty()) strutil::Logf("{}", degraded);
  auto confined = readers::Confine();
  if (!confined) notConfined(confined.error().message());
  for (const std::string& part : *confined) strutil::Logf("{}", part);
  if (!wire::writeAll(fd, wire::encodeReady())) ::_exit(0);
  uint64_t memory = 0;
  const readers::PhaseFn phase = [fd, &sending](bool ocr) {
    std::lock_guard<std::mutex> lk(sending);
    if (!wire::writeAll(fd, wire::encodePhase(ocr))) ::_exit(0);
  };
  for (;;) {
    auto msg = wire::readMessage(fd, wire::kMaxMessage);
    if (!msg || !*msg) ::_exit(0);
    if ((*msg)->k != wire::kind::request) ::_exit(2);
    auto req = wire::decodeRequest((*msg)->payload);
    if (!req) ::_exit(2);
    if (req->memoryLimit != memory) {
      memory = req->memoryLimit;
      pdfiumw::SetDocumentMemory(static_cast<size_t>(memory));
    }
    const uint64_t crowdedBefore = pdfiumw::CrowdedRefusals();
    wire::reply r;
    const readers::OcrPlan plan{req->ocrImage, req->ocrDocument, req->ocrSpent, req->firstImage, &guard};
    r.x = readers::extractHere(req->mimetype, req->bytes, req->timeLimit, phase, plan);
    r.crowded = pdfiumw::CrowdedRefusals() != crowdedBefore;
    msg->reset();  // done with the file's bytes
    std::string out = wire::encodeReply(r);
    if (out.size() - wire::kHeaderSize > wire::kMaxReply) {
      wire::reply cut;
      cut.x.ok = false;
      cut.x.error = "reader: the text is too large to hand over";
      cut.x.problems.push_back({ProblemKind::extract, cut.x.error});
      out = wire::encodeReply(cut);
    }
    {
      std::lock_guard<std::mutex> lk(sending);
      if (!wire::writeAll(fd, out)) ::_exit(0);
    }
    std::string().swap(out);
    giveBackMemory(statm, base);
  }
}

}  // namespace

namespace readers {

Extraction extractHere(std::string_view m, std::string_view in, std::chrono::milliseconds timeLimit,
                       const PhaseFn& phase, const OcrPlan& plan) {
  Extraction x;
  if (m == kMimePDF) {
    extractPDF(x, in, timeLimit, phase, plan);
  } else {
    extractImage(x, in, phase, plan);
  }
  boundReply(x, kMaxReplyText);
  return x;
}

}  // namespace readers

void ServeIfReader() {
  const char* v = std::getenv(readers::kReaderVariable);
  if (v == nullptr) return;
  char* end = nullptr;
  long slot = std::strtol(v, &end, 10);
  if (end == v || *end != '\0' || slot < 0 || slot >= readers::kMaxReaderSlots) ::_exit(2);
  serve(static_cast<int>(slot));
}

}  // namespace textextract

// The hook the tests' main() calls through a weak reference, so every test program that
// reads files through readers can serve as one.
extern "C" void velmorandi_serve_if_reader() { textextract::ServeIfReader(); }
