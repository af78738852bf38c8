// The reader's side: a copy of the executable that serves the scanner's requests one at a
// time and ends when the scanner does.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "ocr/ocr.h"
#include "pdfiumw/pdfiumw.h"
#include "strutil/log.h"
#include "textextract/extractors.h"
#include "textextract/reader_sandbox.h"
#include "textextract/reader_wire.h"
#include "textextract/readers.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELMORANDI_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORANDI_ADDRESS_SANITIZER 1
#endif
#endif

namespace textextract {

namespace {

// A second line behind the engine's own accounts: whatever escapes them (OCR, a library's
// own buffers) cannot take the machine's memory. The sanitizers reserve address space of
// their own, so their builds go without.
constexpr rlim_t kReaderAddressSpace = rlim_t{3} << 30;

// A reader gives the heap back to the system only when its resident memory has grown this
// much past what it held after its last trim (or its start): trimming after every document
// costs each document its page faults again, and even asking the heap what it holds free
// walks every free block.
constexpr uint64_t kReaderKeptGrowth = 32u << 20;

// The exit status of a reader that could not make a thread it needs.
constexpr int kNoThread = 3;

// What a reader may use, put on once it has loaded what it needs and before the first file:
// the kernel's bounds on its memory and CPU time.
void restrictReader() {
#ifndef VELMORANDI_ADDRESS_SANITIZER
  rlimit as{kReaderAddressSpace, kReaderAddressSpace};
  (void)::setrlimit(RLIMIT_AS, &as);
#endif
  rlimit cpu{readers::kReaderCpuLimit, readers::kReaderCpuLimitHard};
  (void)::setrlimit(RLIMIT_CPU, &cpu);
}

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
  if (!pdfiumw::StartWatchdog()) ::_exit(kNoThread);
  std::string degraded;
  auto sh = readers::MapShare(slot, &degraded);
  if (!sh) {
    strutil::Logf("reader: cannot map the shared memory: {}", sh.error().message());
    ::_exit(2);
  }
  pdfiumw::ShareMemoryAccount(&(*sh)->account, (*sh)->slots, readers::kMaxReaderSlots, slot);
  ocr::PrepareProcess();
  restrictReader();
  const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  uint64_t base = resident(statm);
  // The OCR engine and its trained data are loaded before the filter, which would refuse
  // some of what loading them does.
  (void)ocrPool();
  if (!degraded.empty()) strutil::Logf("{}", degraded);
  for (const std::string& missing : readers::Confine()) strutil::Logf("{}", missing);
  const int fd = readers::kSocketFd;
  if (!wire::writeAll(fd, wire::encodeReady())) ::_exit(0);
  uint64_t memory = 0;
  const readers::PhaseFn phase = [fd](bool ocr) {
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
    r.x = readers::extractHere(req->mimetype, req->bytes, req->timeLimit, phase);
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
    if (!wire::writeAll(fd, out)) ::_exit(0);
    std::string().swap(out);
    giveBackMemory(statm, base);
  }
}

}  // namespace

namespace readers {

Extraction extractHere(std::string_view m, std::string_view in, std::chrono::milliseconds timeLimit,
                       const PhaseFn& phase) {
  Extraction x;
  if (m == kMimePDF) {
    extractPDF(x, in, timeLimit, phase);
  } else {
    extractImage(x, in, phase);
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
