// The reader's side: a copy of the executable that serves the scanner's requests one at a
// time and ends when the scanner does.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ocr/ocr.h"
#include "pdfiumw/pdfiumw.h"
#include "strutil/log.h"
#include "textextract/reader_side/extractors.h"
#include "textextract/reader_side/image_watch.h"
#include "textextract/procfs.h"
#include "textextract/reader_side/reader_sandbox.h"
#include "textextract/reader_share.h"
#include "textextract/reader_wire.h"
#include "textextract/readers.h"
#include "textextract/textextract.h"

namespace textextract {

namespace {

// The exit status of a reader that could not make a thread or a process it needs.
constexpr int kNoThread = readers::kNoThreadStatus;

// This process's memory statistics, opened before the confinement, which refuses opening. The
// image watch cannot see OCR's memory grow without them: a reader that cannot read them says
// why and ends, and is not used.
int openStatistics() {
  const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  const int err = errno;
  char c;
  if (statm < 0 || ::pread(statm, &c, 1, 0) != 1) {
    strutil::Logf("reader: cannot read its memory statistics (/proc/self/statm): {}",
                  std::strerror(statm < 0 ? err : errno));
    ::_exit(readers::kNoStatisticsStatus);
  }
  return statm;
}

// The reader's resident memory in bytes, read from /proc/self/statm opened at its start;
// zero when it cannot be read.
uint64_t resident(int statm) { return readers::residentOf(statm).value_or(0); }

// A page of text in the engine's standard font, read once by the prepared reader so that what
// the engine makes on its first document (its fonts, its tables, the symbols bound lazily) is
// made once for all its children rather than once for each file.
constexpr std::string_view kWarmPdf = R"pdf(%PDF-1.4
1 0 obj
<< /Type /Catalog /Pages 2 0 R >>
endobj
2 0 obj
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
endobj
3 0 obj
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>
endobj
4 0 obj
<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>
endobj
5 0 obj
<< /Length 35 >>
stream
BT /F1 12 Tf 72 720 Td (Warm) Tj ET
endstream
endobj
xref
0 6
0000000000 65535 f 
0000000009 00000 n 
0000000058 00000 n 
0000000115 00000 n 
0000000241 00000 n 
0000000311 00000 n 
trailer
<< /Size 6 /Root 1 0 R >>
startxref
396
%%EOF
)pdf";

// Set by a child whose file turned to OCR, in a page it shares with the prepared reader, which
// then loads the OCR library and starts an engine of its own for the children after it. A child can say no more with it
// than that: whatever it writes there, the prepared reader only starts an engine that has read
// nothing.
std::atomic<uint32_t>* ocrWanted = nullptr;

// The watch of each image's OCR in a reader: from a thread of its own it looks at the OCR
// thread's CPU time and the reader's resident memory while an image is read, grows the image's
// reservation in the shared account as the engine takes more, and gives the image up where
// the engine's own hooks do not reach: it tells the scanner which image it gave up and why,
// and ends the reader, whose earlier images' texts the scanner has by then. Each image read
// is sent as it is done.
class imageGuard final : public readers::ImageWatch {
 public:
  imageGuard(int socket, int statm, std::mutex& sending) : socket_(socket), statm_(statm), sending_(sending) {}

  // The request its messages name, once the child has its file.
  void forRequest(uint64_t request) {
    std::lock_guard<std::mutex> lk(mu_);
    request_ = request;
  }

  // Before the confinement: the thread is started while a reader may still start threads freely.
  void start() {
    std::thread([this] { watch(); }).detach();
  }

  void begins(uint32_t index, int page, std::chrono::nanoseconds cpuTime, std::chrono::nanoseconds grace,
              uint64_t room) override {
    std::lock_guard<std::mutex> lk(mu_);
    // Without the thread's own clock the image is watched by the whole process's, which runs
    // at least as fast: the bound holds, if sooner.
    if (::pthread_getcpuclockid(::pthread_self(), &clock_) != 0) clock_ = CLOCK_PROCESS_CPUTIME_ID;
    started_ = threadTime(clock_);
    index_ = index;
    page_ = page;
    bound_ = cpuTime;
    grace_ = grace;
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

  // The prepared reader loads the library for the children after this one; this one hands the
  // document back from the image.
  [[noreturn]] void wantsEngine(uint32_t index, int page) override {
    if (ocrWanted != nullptr) ocrWanted->store(1, std::memory_order_relaxed);
    uint64_t request = 0;
    {
      std::lock_guard<std::mutex> lk(mu_);
      request = request_;
    }
    wire::imageLost l{index, page, wire::lostFor::noEngine, {}, 0, request};
    std::lock_guard<std::mutex> lk(sending_);
    (void)wire::writeAll(socket_, wire::encodeImageLost(l));
    ::_exit(0);
  }

  void ends(uint32_t index, std::chrono::nanoseconds spent, const std::string& text) override {
    std::vector<std::shared_ptr<void>> more;
    uint64_t request = 0;
    {
      std::lock_guard<std::mutex> lk(mu_);
      active_ = false;
      more.swap(more_);
      request = request_;
    }
    wire::imageDone d{index, spent, text, request};
    std::lock_guard<std::mutex> lk(sending_);
    if (!wire::writeAll(socket_, wire::encodeImageDone(d))) ::_exit(0);
  }

 private:
  static std::chrono::nanoseconds threadTime(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }

  // Asleep while no image is read (most files have none), looking every kImageLook while one is.
  [[noreturn]] void watch() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      if (!active_) {
        cv_.wait(lk);
        continue;
      }
      cv_.wait_for(lk, readers::kImageLook);
      if (active_) look();
    }
  }

  // Under mu_, on an image at work.
  void look() {
    const auto spent = threadTime(clock_) - started_;
    const uint64_t now = base_ > 0 ? resident(statm_) : 0;
    const uint64_t grown = now > base_ ? now - base_ : 0;
    const readers::imageLook l = readers::LookAtImage(spent, bound_, grace_, grown, reserved_, room_);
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
    wire::imageLost l{index_, page_, why, spent, reserved_, request_};
    std::lock_guard<std::mutex> lk(sending_);
    (void)wire::writeAll(socket_, wire::encodeImageLost(l));
    ::_exit(0);
  }

  const int socket_, statm_;
  uint64_t request_ = 0;
  std::mutex& sending_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool active_ = false;
  clockid_t clock_ = CLOCK_THREAD_CPUTIME_ID;
  std::chrono::nanoseconds started_{0}, bound_{0}, grace_{0};
  uint32_t index_ = 0;
  int page_ = 0;
  uint64_t reserved_ = 0, room_ = 0, base_ = 0;
  std::vector<std::shared_ptr<void>> more_;  // the reservation's growth, held while the image is read
};

// A reader whose bound or confinement cannot be put on reads nothing: it says why and ends.
[[noreturn]] void notConfined(const std::string& cause) {
  strutil::Logf("{}the reader cannot be confined: {}", readers::kConfinementLine, cause);
  ::_exit(readers::kNotConfined);
}

// A request that cannot be read, or lacks a bound, is read under none: the reader says why and
// ends, as for any message it cannot take.
[[noreturn]] void refuse(const doriziveze::common::Error& why) {
  strutil::Logf("{}", why.message());
  ::_exit(2);
}

// What a child makes before its file: the threads it will have, its memory statistics and the
// image watch. Made in a child just forked, before its confinement.
struct childSetup {
  int statm = -1;
  std::mutex sending;  // the image watch's messages and the loop's, whole each
  std::unique_ptr<imageGuard> guard;
};


// In a child just forked: it is ended with the prepared reader (which ends with the scanner,
// watching for its end while a child reads), and makes what it needs while it may still make
// threads and open files.
void prepareChild(childSetup& c, pid_t parent) {
  pdfiumw::ForgetWatchdogAfterFork();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(0);
  if (!pdfiumw::StartWatchdog()) ::_exit(kNoThread);
  c.statm = openStatistics();
  c.guard = std::make_unique<imageGuard>(readers::kSocketFd, c.statm, c.sending);
  // Only a child forked with the OCR library reads images; one without it hands its document
  // back at the first, from the reading thread, and needs no thread to watch them.
  if (!ocr::LoadTried()) return;
  try {
    c.guard->start();
  } catch (const std::system_error&) {
    ::_exit(kNoThread);
  }
}

// The child that reads one request, its socket at kSocketFd: it is confined, runs a test
// program's `hook` when given, reads the file, answers and ends. It never sees another file,
// nor the prepared reader's control socket.
[[noreturn]] void readOne(childSetup& c, const wire::request& req, ReaderHook hook) {
  const int fd = readers::kSocketFd;
  c.guard->forRequest(req.id);
  const readers::readingBounds& b = req.bounds;
  if (auto st = readers::LimitFileCpu(b.fileCpu, b.fileCpuHard); !st) notConfined(st.error().message());
  auto confined = readers::Confine();
  if (!confined) notConfined(confined.error().message());
  for (const std::string& part : *confined) strutil::Logf("{}", part);
  // From here on, what the child says of itself is the file's doing, not the system's.
  if (!wire::writeAll(fd, wire::encodeConfined(req.id))) ::_exit(0);
  if (hook != nullptr) hook(fd, req);
  pdfiumw::SetDocumentMemory(static_cast<size_t>(b.memory));
  std::mutex& sending = c.sending;
  const readers::PhaseFn phase = [&sending, id = req.id](bool ocr) {
    if (ocr && ocrWanted != nullptr) ocrWanted->store(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lk(sending);
    if (!wire::writeAll(readers::kSocketFd, wire::encodePhase(ocr, id))) ::_exit(0);
  };
  const uint64_t crowdedBefore = pdfiumw::CrowdedRefusals();
  wire::reply r;
  r.request = req.id;
  const readers::OcrPlan plan{req.ocrSpent, req.firstImage, c.guard.get()};
  r.x = readers::extractHere(req.mimetype, req.bytes, b, phase, plan);
  r.crowded = pdfiumw::CrowdedRefusals() != crowdedBefore;
  std::string out = wire::encodeReply(r);
  if (out.size() - wire::kHeaderSize > wire::kMaxReply) {
    wire::reply cut;
    cut.request = req.id;
    cut.x = Failed("reader: the text is too large to hand over");
    out = wire::encodeReply(cut);
  }
  std::lock_guard<std::mutex> lk(sending);
  (void)wire::writeAll(fd, out);
  ::_exit(0);
}

// Puts a child's socket where it is read from, kSocketFd; a child that cannot has no file.
void takeSocket(int socket) {
  if (socket != readers::kSocketFd && (::dup2(socket, readers::kSocketFd) < 0 || ::close(socket) != 0)) ::_exit(2);
}

// A child forked ahead of its file, while the file before it is read: it makes what it needs,
// then waits on `feed` for its socket and its request, and reads it as any child does. At the
// stream's end (the prepared reader has ended) it ends.
[[noreturn]] void spareChild(int feed, pid_t parent, ReaderHook hook) {
  childSetup c;
  prepareChild(c, parent);
  const int socket = wire::receiveDescriptor(feed);
  if (socket < 0) ::_exit(0);
  auto msg = wire::readMessage(feed, wire::kMaxMessage);
  ::close(feed);
  if (!msg || !*msg || (*msg)->k != wire::kind::request) ::_exit(2);
  takeSocket(socket);
  auto req = wire::decodeRequest((*msg)->payload);
  if (!req) refuse(req.error());
  readOne(c, *req, hook);
}

// A spare child, and the prepared reader's end of the socket it waits on.
struct spare {
  pid_t pid = -1;
  int feed = -1;
};

// Forks a spare child for the next file; none when it cannot be made (that file's child is
// then forked when it comes).
spare forkSpare(pid_t self, ReaderHook hook) {
  int feed[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, feed) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(readers::kControlFd);
    ::close(feed[0]);
    spareChild(feed[1], self, hook);
  }
  ::close(feed[1]);
  if (pid < 0) {
    ::close(feed[0]);
    return {};
  }
  return {pid, feed[0]};
}

// Hands a file to the spare: its socket, then its request. False when the spare is gone
// before it has all of it: it is then reaped, and the file goes to a child forked for it.
bool handOver(spare& s, int socket, const wire::request& req) {
  const bool handed = wire::sendDescriptor(s.feed, socket) && wire::writeAll(s.feed, wire::encodeRequestHead(req)) &&
                      wire::writeAll(s.feed, req.bytes);
  ::close(s.feed);
  s.feed = -1;
  if (!handed) {
    ::kill(s.pid, SIGKILL);
    while (::waitpid(s.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    s.pid = -1;
  }
  return handed;
}

// Ends a spare child that waits for its file unused, and reaps it.
void discard(spare& s) {
  if (s.pid <= 0) return;
  ::close(s.feed);
  ::kill(s.pid, SIGKILL);
  while (::waitpid(s.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  s = {};
}

// Starts the OCR engine in the prepared reader, once a file has shown the reader's files need
// it, so that each child after it starts with an engine already started instead of starting
// its own (a quarter of a second of CPU time an image). The engine has read nothing: a child
// finds in it nothing of any file. A spare child forked before has no engine: it is replaced.
// Tried once; a child whose engine cannot start says why itself.
void startEngine(bool& tried, spare& ahead, pid_t self, bool spareWanted, ReaderHook hook) {
  if (tried) return;
  tried = true;
  if (auto st = ocr::Preload(); !st) strutil::Logf("{}", st.error().message());
  (void)ocrPool();
  ::malloc_trim(0);  // what the start freed is not copied into every child
  if (ahead.pid > 0) {
    discard(ahead);
    if (spareWanted) ahead = forkSpare(self, hook);
  }
}

// A child's end as a wait status, from what waitid saw.
uint32_t waitStatus(const siginfo_t& si) {
  if (si.si_code == CLD_EXITED) return static_cast<uint32_t>((si.si_status & 0xff) << 8);
  return static_cast<uint32_t>(si.si_status & 0x7f) | (si.si_code == CLD_DUMPED ? 0x80u : 0u);
}

// Waits for the child's end, leaving it to be reaped. Should the scanner go meanwhile (its end
// of the lifeline closes), this process ends at once and its children with it, whatever state
// the child is in: it does not watch the lifeline itself, and may be stuck or taken over.
siginfo_t awaitEnd(pid_t child) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd >= 0) {
    pollfd p[2] = {{pidfd, POLLIN, 0}, {readers::kLifelineFd, POLLIN, 0}};
    for (;;) {
      const int n = ::poll(p, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // waited for as a kernel without process descriptors would
      if (p[1].revents != 0) ::_exit(0);
      if (p[0].revents != 0) break;
    }
    ::close(pidfd);
  }
  siginfo_t si{};
  while (::waitid(P_PID, static_cast<id_t>(child), &si, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  return si;
}

// Clears the bytes of a file that a child has taken, so that a child forked later finds
// nothing of them in the memory it is forked with (freeing them would leave them in the
// heap). The whole pages are dropped, so the child's copy of them is not copied first; the
// ends of the range are written over.
void forget(std::string& bytes) {
  if (bytes.empty()) return;
  const auto p = reinterpret_cast<uintptr_t>(bytes.data());
  const uintptr_t end = p + bytes.size();
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = (p + page - 1) & ~(page - 1), to = end & ~(page - 1);
  if (to > from && ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0) {
    ::explicit_bzero(bytes.data(), from - p);
    ::explicit_bzero(reinterpret_cast<void*>(to), end - to);
  } else {
    ::explicit_bzero(bytes.data(), bytes.size());
  }
  std::string().swap(bytes);
}

// The prepared reader: it loads what every file needs once, then forks a child for each
// request, and says on its control socket which child reads it and how that child ended. It
// reads nothing but the scanner's requests, and stays single-threaded so that it may fork. Its
// children run `hook` when given.
[[noreturn]] void serve(int slot, ReaderHook hook) {
  (void)::prctl(PR_SET_NAME, readers::kReaderName, 0, 0, 0);
  // Ctrl-C is the scanner's to handle: a reader ends when the scanner has gone, not before,
  // so a file in the middle of its reading is never recorded as failed for it.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  std::string degraded;
  auto sh = readers::MapShare(slot, &degraded);
  if (!sh) {
    strutil::Logf("reader: cannot map the shared memory: {}", sh.error().message());
    ::_exit(2);
  }
  pdfiumw::ShareMemoryAccount(&(*sh)->account, (*sh)->slots, readers::kMaxReaderSlots, slot);
  ocr::PrepareProcess();
  if (auto st = readers::LimitResources(); !st) notConfined(st.error().message());
  // The OCR library (some 200 mappings that each fork copies and each child faults in again),
  // its debug output, its engine and trained data only once a file needs OCR: the filter
  // refuses a child the first two, so a child that meets an image without them hands its
  // document back, to be read on from that image by a child forked with them.
  ::close(openStatistics());  // each child opens its own
  (void)pdfiumw::InitPool();
  if (!degraded.empty()) strutil::Logf("{}", degraded);
  // Each child confines itself; one that could not would fail its file, so whether this
  // kernel takes the confinement is learnt once, before the reader says it is ready. The
  // filter's fixed part is built here once for all the children.
  if (auto st = readers::PrepareFilter(); !st) notConfined(st.error().message());
  if (auto st = readers::CheckConfinement(); !st) {
    // A trial that could not be forked says nothing of the kernel: processes were wanting.
    if (doriziveze::common::Is(st.error(), readers::kErrNoProcess)) {
      strutil::Logf("reader: {}", st.error().message());
      ::_exit(kNoThread);
    }
    notConfined(st.error().message());
  }
  void* wanted = ::mmap(nullptr, sizeof(std::atomic<uint32_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (wanted == MAP_FAILED) ::_exit(kNoThread);
  ocrWanted = new (wanted) std::atomic<uint32_t>(0);
  // What hostile bytes could do it is the children's to bear, but it gives up what it does
  // not need all the same.
  auto restricted = readers::Restrict();
  if (!restricted) notConfined(restricted.error().message());
  for (const std::string& part : *restricted) strutil::Logf("{}", part);
  // Past the engine's watchdog, which each child replaces by its own, no thread may run at the
  // fork: what it held would be held for good in the child. The watchdog is started now,
  // rather than by the first document, and waited for until it waits, so that no fork finds it
  // starting (a thread that starts allocates, and an allocator's lock held at a fork is held
  // for good in the child): the first request may come at once.
  if (!pdfiumw::StartWatchdogBeforeForks()) ::_exit(kNoThread);
  if (const size_t n = readers::threadsOf(::getpid()).size(); n < 1 || n > 2) {
    strutil::Logf("reader: cannot fork a child for each file: it runs {} threads", n);
    ::_exit(2);
  }
  const pid_t self = ::getpid();
  if (!wire::writeAll(readers::kControlFd, wire::encodeReady())) ::_exit(0);
  pid_t child = -1;
  spare ahead;  // forked ahead of the next file
  int requests = 0;
  bool engineTried = false, warmed = false;
  for (;;) {
    // The child's socket, then its request.
    const int socket = wire::receiveDescriptor(readers::kControlFd);
    auto msg = socket >= 0 ? wire::readMessage(readers::kControlFd, wire::kMaxMessage)
                           : doriziveze::common::Result<std::optional<wire::message>>(std::optional<wire::message>());
    // The scanner has taken the last child's end: it is reaped only now, so that its process
    // id cannot be another process's while the scanner may still end it.
    if (child > 0) {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      child = -1;
    }
    if (!msg || !*msg) ::_exit(0);
    if ((*msg)->k != wire::kind::request) ::_exit(2);
    auto req = wire::decodeRequest((*msg)->payload);
    if (!req) refuse(req.error());
    // From its second file on, each child starts with an engine that has read a page (its
    // fonts and tables loaded): a command that reads one file alone never pays for that.
    // A page refused memory (others held it all) spoils the context it was read in, which
    // is then dropped: the reader makes another and tries the page again with the next file.
    if (++requests >= 2 && !warmed) {
      const uint64_t crowdedBefore = pdfiumw::CrowdedRefusals();
      (void)readers::extractHere(kMimePDF, kWarmPdf, readers::warmUpBounds(), [](bool) {},
                                 readers::OcrPlan{{}, readers::kNoImages, nullptr});
      warmed = pdfiumw::CrowdedRefusals() == crowdedBefore;
      if (!warmed) (void)pdfiumw::InitPool();
      ::malloc_trim(0);  // what the page freed is not copied into every child
    }
    // An image is all OCR: its child starts with the engine.
    if (req->mimetype != kMimePDF || req->withEngine) startEngine(engineTried, ahead, self, false, hook);
    if (ahead.pid > 0 && handOver(ahead, socket, *req)) {
      child = ahead.pid;
    } else {
      child = ::fork();
      if (child < 0) ::_exit(kNoThread);
      if (child == 0) {
        ::close(readers::kControlFd);
        takeSocket(socket);
        childSetup c;
        prepareChild(c, self);
        readOne(c, *req, hook);
      }
    }
    ahead = {};
    ::close(socket);
    forget((*msg)->payload);  // the child has the file's bytes; no later child may find them
    msg->reset();
    if (!wire::writeAll(readers::kControlFd, wire::encodeChild(wire::kind::child, {req->id, static_cast<uint32_t>(child)}))) {
      ::_exit(0);
    }
    // The next file's child is made while this one is read, from the second file on: a
    // command that reads one file alone makes none.
    if (requests >= 2) ahead = forkSpare(self, hook);
    const siginfo_t si = awaitEnd(child);
    if (!wire::writeAll(readers::kControlFd, wire::encodeChild(wire::kind::ended, {req->id, waitStatus(si)}))) ::_exit(0);
    // A document that turned to OCR: the files after it may well too.
    if (ocrWanted->load(std::memory_order_relaxed) != 0) startEngine(engineTried, ahead, self, requests >= 2, hook);
  }
}

}  // namespace

void ServeIfReader(int argc, char** argv, ReaderHook hook) {
  if (argc != 2 || std::strcmp(argv[0], readers::kReaderArgument0) != 0) return;
  const std::string_view arg = argv[1];
  const std::string_view key = readers::kReaderSlotArgument;
  if (arg.substr(0, key.size()) != key) return;
  // Named a reader, it must hold what a reader is handed: its control socket and lifeline.
  struct stat control {}, lifeline {};
  if (::fstat(readers::kControlFd, &control) != 0 || !S_ISSOCK(control.st_mode) ||
      ::fstat(readers::kLifelineFd, &lifeline) != 0 || !S_ISFIFO(lifeline.st_mode)) {
    std::fprintf(stderr, "velmorandi: started as a reader without a reader's descriptors\n");
    ::_exit(2);
  }
  const std::string slotText(arg.substr(key.size()));
  char* end = nullptr;
  const long slot = std::strtol(slotText.c_str(), &end, 10);
  if (slotText.empty() || *end != '\0' || slot < 0 || slot >= readers::kMaxReaderSlots) ::_exit(2);
  serve(static_cast<int>(slot), hook);
}

}  // namespace textextract

// The hook the tests' main() calls through a weak reference, so every test program that
// reads files through readers can serve as one, its children running the program's own hook.
extern "C" void velmorandi_serve_if_reader(int argc, char** argv, textextract::ReaderHook hook) {
  textextract::ServeIfReader(argc, argv, hook);
}
