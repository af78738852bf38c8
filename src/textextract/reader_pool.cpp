// The scanner's side of the readers: starting them, lending one to each file, watching its
// work, and ending and replacing a reader that crashed or stopped answering.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "strutil/log.h"
#include "textextract/reader_sandbox.h"
#include "textextract/reader_wire.h"
#include "textextract/readers.h"

extern char** environ;

namespace textextract {

using doriziveze::common::Error;
using doriziveze::common::Result;

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Past its time bound the engine unwinds at its next allocation or content operation; a
// reader still at work half as long again (two seconds at least) has hung in a loop that
// checks neither.
milliseconds engineGrace(milliseconds limit) { return std::max(milliseconds(2000), limit / 2); }
// OCR has no time bound of its own; one image that takes this long is taken for a hang.
constexpr milliseconds kOcrSilence{600000};
// A reader that has not reported ready by then did not start.
constexpr milliseconds kStartWait{60000};
// How often a waiting caller charges its container and looks at its reader.
constexpr milliseconds kTick{100};

struct reader {
  pid_t pid = -1;
  int fd = -1;
  int slot = -1;
};

int readerCount() {
  int n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 4, readers::kMaxReaderSlots);
}

std::string describeEnd(int status) {
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  return "ended";
}

// Moves a descriptor above the ones a reader is given, so the hand-over cannot overwrite it.
int above(int fd) {
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

class readerPool {
 public:
  // The reader for one file, waiting as long as every reader is busy; fails only when no
  // reader can be started at all.
  Result<reader> acquire() {
    std::unique_lock<std::mutex> lk(mu_);
    if (auto st = prepare(); !st) return st.error();
    for (;;) {
      cv_.wait(lk, [&] { return !idle_.empty() || running_ < max_; });
      if (idle_.empty()) break;
      reader r = idle_.back();
      idle_.pop_back();
      // An idle reader says nothing: one whose socket reads or hangs up has died meanwhile
      // (the kernel's OOM killer, say) and must not cost the next file.
      pollfd p{r.fd, POLLIN, 0};
      if (::poll(&p, 1, 0) == 0) return r;
      lk.unlock();
      retire(r, true);
      lk.lock();
    }
    const int slot = freeSlot();
    slotUsed_[slot] = true;
    ++running_;
    lk.unlock();
    auto r = spawn(slot);
    lk.lock();
    if (!r) {
      slotUsed_[slot] = false;
      --running_;
      cv_.notify_all();
      return r.error();
    }
    pids_.push_back(r->pid);
    return r;
  }

  void release(const reader& r) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      idle_.push_back(r);
    }
    cv_.notify_all();
  }

  // Ends a reader that crashed or must not go on, and gives its memory and slot back; the
  // end of its process, as waitpid saw it.
  std::string retire(const reader& r, bool kill) {
    if (kill) ::kill(r.pid, SIGKILL);
    ::close(r.fd);
    int status = 0;
    while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    readers::share::slot& s = share_->slots[r.slot];
    s.held = 0;
    s.stop = 0;
    {
      std::lock_guard<std::mutex> lk(mu_);
      slotUsed_[r.slot] = false;
      --running_;
      pids_.erase(std::remove(pids_.begin(), pids_.end(), r.pid), pids_.end());
    }
    cv_.notify_all();
    return describeEnd(status);
  }

  readers::share::slot& slot(int i) { return share_->slots[i]; }
  bool overdrawn(int i) { return readers::overdrawn(*share_, i); }

  // One file at a time alone holds every reader's memory; the others wait for it. A file
  // refused memory that other documents held is read again that way.
  void enter(bool alone) {
    std::unique_lock<std::mutex> lk(gateMu_);
    if (alone) {
      ++aloneWaiting_;
      gateCv_.wait(lk, [&] { return inside_ == 0 && !aloneInside_; });
      --aloneWaiting_;
      aloneInside_ = true;
    } else {
      gateCv_.wait(lk, [&] { return !aloneInside_ && aloneWaiting_ == 0; });
      ++inside_;
    }
  }
  void leave(bool alone) {
    {
      std::lock_guard<std::mutex> lk(gateMu_);
      if (alone) {
        aloneInside_ = false;
      } else {
        --inside_;
      }
    }
    gateCv_.notify_all();
  }

  void setCeiling(size_t ceiling) {
    std::lock_guard<std::mutex> lk(mu_);
    ceiling_ = ceiling;
    if (share_ != nullptr) share_->account.ceiling = ceiling > 0 ? ceiling : pdfiumw::kMemoryCeiling;
  }

  std::vector<int> pids() {
    std::lock_guard<std::mutex> lk(mu_);
    return std::vector<int>(pids_.begin(), pids_.end());
  }

  // At the process's normal end no reader is left behind; after any other end the lifeline
  // ends them.
  void endAll() {
    std::vector<pid_t> pids;
    {
      std::lock_guard<std::mutex> lk(mu_);
      pids = pids_;
    }
    for (pid_t p : pids) ::kill(p, SIGKILL);
    for (pid_t p : pids) {
      while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

 private:
  // The shared memory and the lifeline, made once; under mu_.
  Result<void> prepare() {
    if (share_ != nullptr) return {};
    if (std::getenv(readers::kReaderVariable) != nullptr) {
      return Error("a reader cannot start readers of its own");
    }
    int fd = ::memfd_create("velmorandi-readers", MFD_CLOEXEC);
    if (fd < 0) return Error(std::string("memfd_create: ") + std::strerror(errno));
    fd = above(fd);
    if (fd < 0 || ::ftruncate(fd, sizeof(readers::share)) != 0) {
      return Error(std::string("shared memory: ") + std::strerror(errno));
    }
    void* m = ::mmap(nullptr, sizeof(readers::share), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) return Error(std::string("mmap: ") + std::strerror(errno));
    int life[2];
    if (::pipe2(life, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
    shareFd_ = fd;
    lifeRead_ = above(life[0]);
    if (lifeRead_ < 0) return Error(std::string("pipe: ") + std::strerror(errno));
    lifeWrite_ = life[1];  // held, never written: its end at the process's end is the signal
    share_ = new (m) readers::share();
    share_->account.ceiling = ceiling_ > 0 ? ceiling_ : pdfiumw::kMemoryCeiling;
    max_ = readerCount();
    std::atexit([] { instance().endAll(); });
    return {};
  }

  int freeSlot() const {
    for (int i = 0; i < readers::kMaxReaderSlots; ++i) {
      if (!slotUsed_[i]) return i;
    }
    return 0;  // unreachable: running_ < max_ <= kMaxReaderSlots
  }

  Result<reader> spawn(int slot) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      return Error(std::string("socketpair: ") + std::strerror(errno));
    }
    const int mine = sv[0];
    const int theirs = above(sv[1]);
    if (theirs < 0) {
      ::close(mine);
      return Error(std::string("socketpair: ") + std::strerror(errno));
    }
    share_->slots[slot].held = 0;
    share_->slots[slot].stop = 0;

    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(fmt::format("{}={}", readers::kReaderVariable, slot));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char arg0[] = "velmorandi-reader";
    char* argv[] = {arg0, nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, theirs, readers::kSocketFd);
    posix_spawn_file_actions_adddup2(&fa, lifeRead_, readers::kLifelineFd);
    posix_spawn_file_actions_adddup2(&fa, shareFd_, readers::kShareFd);
    readers::AddSpawnActions(&fa);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(theirs);
    if (rc != 0) {
      ::close(mine);
      return Error(std::string("cannot start a reader: ") + std::strerror(rc));
    }
    reader r{pid, mine, slot};
    pollfd p{mine, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&p, 1, static_cast<int>(kStartWait.count()))) < 0 && errno == EINTR) {
    }
    std::optional<wire::message> hello;
    if (ready > 0) {
      auto m = wire::readMessage(mine);
      if (m && *m) hello = std::move(**m);
    }
    if (!hello || hello->k != wire::kind::ready) {
      ::kill(pid, SIGKILL);
      ::close(mine);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return Error("cannot start a reader: it ended before it was ready (" + describeEnd(status) + ")");
    }
    return r;
  }

 public:
  static readerPool& instance() {
    static readerPool* p = new readerPool();  // lives until the process ends, as its readers do
    return *p;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<reader> idle_;
  std::vector<pid_t> pids_;
  bool slotUsed_[readers::kMaxReaderSlots] = {};
  int running_ = 0;
  int max_ = 4;
  readers::share* share_ = nullptr;
  int shareFd_ = -1, lifeRead_ = -1, lifeWrite_ = -1;
  size_t ceiling_ = 0;

  std::mutex gateMu_;
  std::condition_variable gateCv_;
  int inside_ = 0;
  int aloneWaiting_ = 0;
  bool aloneInside_ = false;
};

std::atomic<int64_t> testTimeMs{0};
std::atomic<uint64_t> testMemory{0};

Extraction failed(const std::string& message, bool stopped) {
  Extraction x;
  x.ok = false;
  x.error = message;
  x.problems.push_back("extract: " + message);
  x.readerStopped = stopped;
  return x;
}

struct outcome {
  Extraction x;
  bool crowded = false;
  clock::duration engineSpent{0};
};

// What watching a reader at work on one request gave: its reply, or none when the reader
// ended, garbled its messages or was killed (then `killedFor` says why).
struct watch {
  std::optional<wire::reply> reply;
  std::string killedFor;
  bool stoppedForContainer = false;
  clock::duration engineSpent{0};
};

// Takes one message of a reader at work: a phase turns the clock on or off, a result ends the
// watch. False for a message that has no place here.
bool take(const wire::message& m, bool& ocr, clock::time_point& ocrSince, watch& w) {
  if (m.k == wire::kind::phase) {
    auto v = wire::decodePhase(m.payload);
    if (!v) return false;
    ocr = *v;
    if (ocr) ocrSince = clock::now();
    return true;
  }
  if (m.k != wire::kind::result) return false;
  auto v = wire::decodeReply(m.payload);
  if (!v) return false;
  w.reply = std::move(*v);
  return true;
}

// Waits for the reply, charging the engine's time to the container (stopping the engine when
// the container's time is spent) and killing a reader whose engine or OCR has hung.
watch watchReader(const reader& r, readers::share::slot& slot, milliseconds limit, WorkBudget* budget) {
  watch w;
  wire::assembler got;
  bool ocr = false;
  auto last = clock::now(), ocrSince = last;
  std::string buf(1 << 16, '\0');
  for (;;) {
    pollfd p{r.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(kTick.count()));
    if (ready < 0 && errno != EINTR) return w;
    const auto now = clock::now();
    if (!ocr) {
      w.engineSpent += now - last;
      if (budget != nullptr) budget->Charge(now - last);
    }
    last = now;
    if (budget != nullptr && !ocr && !w.stoppedForContainer && budget->Left().count() <= 0) {
      slot.stop = 1;  // the reader's engine stops as at the end of its time
      w.stoppedForContainer = true;
    }
    if (w.killedFor.empty()) {
      if (!ocr && w.engineSpent > limit + engineGrace(limit)) {
        w.killedFor = fmt::format("no answer {} s after its time", engineGrace(limit).count() / 1000);
      } else if (ocr && now - ocrSince > kOcrSilence) {
        w.killedFor = fmt::format("OCR of one image took over {} s", kOcrSilence.count() / 1000);
      }
      if (!w.killedFor.empty()) ::kill(r.pid, SIGKILL);
    }
    if (ready <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(r.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return w;
    got.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
    for (;;) {
      auto m = got.next();
      // A reader that garbles its messages is not trusted further.
      if (!m || (*m && !take(**m, ocr, ocrSince, w))) {
        w.reply.reset();
        return w;
      }
      if (w.reply) return w;
      if (!*m) break;
    }
  }
}

// One reading of the file by one reader, in the gate's order, with what is left of the
// document's time after `spentBefore`.
outcome readOnce(std::string_view mimetype, std::string_view in, WorkBudget* budget, bool alone,
                 clock::duration spentBefore) {
  const milliseconds docTime = testTimeMs > 0 ? milliseconds(testTimeMs.load()) : pdfiumw::kDocumentTime;
  milliseconds limit = std::max(milliseconds(1), docTime - std::chrono::duration_cast<milliseconds>(spentBefore));
  bool containerBound = false;
  if (budget != nullptr) {
    const milliseconds left = budget->Left();
    if (left.count() <= 0) {
      return {failed(fmt::format("{} ({} s)", kErrContainerTimeSpent.text,
                                 std::chrono::duration_cast<std::chrono::seconds>(budget->Total()).count()),
                     false)};
    }
    if (left < limit) {
      limit = left;
      containerBound = true;
    }
  }
  readerPool& pool = readerPool::instance();
  pool.enter(alone);
  struct gateExit {
    readerPool& p;
    bool alone;
    ~gateExit() { p.leave(alone); }
  } exitGate{pool, alone};

  auto got = pool.acquire();
  if (!got) strutil::Fatalf("cannot start the PDF engine: {}", got.error().message());
  const reader r = *got;
  readers::share::slot& slot = pool.slot(r.slot);
  slot.stop = 0;

  wire::request req;
  req.mimetype = std::string(mimetype);
  req.timeLimit = limit;
  req.memoryLimit = testMemory.load();
  req.bytes = in;
  watch w;
  if (wire::writeAll(r.fd, wire::encodeRequest(req))) w = watchReader(r, slot, limit, budget);
  if (!w.reply) {
    const std::string end = pool.retire(r, true);
    const std::string message =
        fmt::format("{} ({})", kErrReaderStopped.text, w.killedFor.empty() ? end : w.killedFor);
    strutil::Logf("{}", message);
    return {failed(message, true), false, w.engineSpent};
  }
  slot.stop = 0;
  if (pool.overdrawn(r.slot)) {
    pool.retire(r, true);
  } else {
    pool.release(r);
  }
  // The engine was given what was left of a time: the problem names the whole, the
  // container's when it was the container's time that ran out.
  const std::string slow = pdfiumw::kErrDocumentTooSlow.text;
  const std::string whole =
      w.stoppedForContainer || containerBound
          ? fmt::format("{} ({} s)", kErrContainerTimeSpent.text,
                        std::chrono::duration_cast<std::chrono::seconds>(budget->Total()).count())
          : fmt::format("{} ({} s)", slow, std::chrono::duration_cast<std::chrono::seconds>(docTime).count());
  Extraction& x = w.reply->x;
  for (auto& line : x.problems) {
    if (line.rfind("extract: " + slow, 0) == 0) line = "extract: " + whole;
  }
  if (x.error.rfind(slow, 0) == 0) x.error = whole;
  return {std::move(x), w.reply->crowded, w.engineSpent};
}

}  // namespace

namespace readers {

Extraction extractInReader(std::string_view mimetype, std::string_view in, WorkBudget* budget) {
  outcome o = readOnce(mimetype, in, budget, false, clock::duration(0));
  // Alone, with what the first reading left of the document's time.
  if (o.crowded) o = readOnce(mimetype, in, budget, true, o.engineSpent);
  return std::move(o.x);
}

}  // namespace readers

milliseconds WorkBudget::Left() const {
  const int64_t spent = spentNs_.load(std::memory_order_relaxed) / 1000000;
  return milliseconds(total_.count() - spent);
}

void WorkBudget::Charge(clock::duration spent) {
  spentNs_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count(),
                     std::memory_order_relaxed);
}

std::shared_ptr<WorkBudget> ContainerBudget(const std::string& path, uint64_t bytes) {
  // The most recently used containers, so a long scan keeps a bounded registry.
  constexpr size_t kKept = 4096;
  static std::mutex mu;
  static std::list<std::pair<std::string, std::shared_ptr<WorkBudget>>> order;
  static std::unordered_map<std::string, decltype(order)::iterator> byPath;
  std::lock_guard<std::mutex> lk(mu);
  auto it = byPath.find(path);
  if (it != byPath.end()) {
    order.splice(order.begin(), order, it->second);
    return order.front().second;
  }
  const milliseconds docTime = testTimeMs > 0 ? milliseconds(testTimeMs.load()) : pdfiumw::kDocumentTime;
  const double mib = static_cast<double>(std::min<uint64_t>(bytes, uint64_t{1} << 40)) / (1u << 20);
  const milliseconds total =
      docTime + milliseconds(static_cast<int64_t>(static_cast<double>(kContainerTimePerMiB.count()) * mib));
  order.emplace_front(path, std::make_shared<WorkBudget>(total));
  byPath[path] = order.begin();
  if (order.size() > kKept) {
    byPath.erase(order.back().first);
    order.pop_back();
  }
  return order.front().second;
}

void SetReaderBoundsForTesting(milliseconds time, size_t memory, size_t ceiling) {
  testTimeMs = time.count();
  testMemory = memory;
  readerPool::instance().setCeiling(ceiling);
}

std::vector<int> ReaderPidsForTesting() { return readerPool::instance().pids(); }

}  // namespace textextract
