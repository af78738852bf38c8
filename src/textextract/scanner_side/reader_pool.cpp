// Starting, lending, taking back and retiring the reader processes.
#include "textextract/scanner_side/reader_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "strutil/log.h"
#include "textextract/reader_bounds.h"
#include "textextract/scanner_side/reader_log.h"
#include "textextract/reader_wire.h"
#include "textextract/readers.h"
#include "textextract/textextract.h"

extern char** environ;

namespace textextract::readers {

using doriziveze::common::Error;
using doriziveze::common::Result;
using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

namespace {

// A reader that has not reported ready by then did not start.
constexpr milliseconds kStartWait{60000};
// A reader that cannot be started (EAGAIN from a pids limit, ENOMEM, a start too slow on a
// swamped machine) is tried again after a back-off that doubles from the first figure up to
// the last; with no reader alive, after this many attempts no reader can run at all.
constexpr milliseconds kStartBackOff{100};
constexpr milliseconds kStartBackOffMax{5000};
constexpr int kStartAttempts = 8;
// How often the idle readers are looked at for one that died.
constexpr milliseconds kReapLook{500};

int readerCount() {
  int n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 4, kMaxReaderSlots);
}

// Moves a descriptor above the ones a reader is given, so the hand-over cannot overwrite it.
int above(int fd) {
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

// Reaps a reader, then what is left of its session: the children it forked and whatever they
// started. Orphaned, they come to this process (prepare() makes it their subreaper) and are
// ended and waited for here, so that none outlives its reader or the command; left to the
// system they would linger on its own time, counted against the user's processes.
void reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  if (::kill(-pid, SIGKILL) != 0) return;  // none left
  for (;;) {
    if (::waitpid(-pid, nullptr, 0) > 0) continue;
    if (errno != EINTR) break;
  }
}

// Ends a reader and its session at once: the child at work, the child forked ahead and what
// they started go with it.
void killReader(pid_t pid) {
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

// What a reader inherits: /dev/null for its standard input and output, the pipe of its log
// as its standard error, its control socket, the lifeline and the shared memory (read-only, and
// writable for its own slot) at their fixed numbers. Every descriptor the reader is given, or
// kept from, is decided here: every one above its own is closed, so the scanner's open files
// never reach a reader whether or not they are close-on-exec, and it starts in a session of
// its own (no controlling terminal, no signal from the scanner's terminal).
void readerFileActions(posix_spawn_file_actions_t* fa, posix_spawnattr_t* attr, int log, int lifeline, int shareRead, int shareWrite, int control) {
  posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(fa, log, 2);
  posix_spawn_file_actions_adddup2(fa, lifeline, kLifelineFd);
  posix_spawn_file_actions_adddup2(fa, shareRead, kShareFd);
  posix_spawn_file_actions_adddup2(fa, shareWrite, kSlotFd);
  posix_spawn_file_actions_adddup2(fa, control, kControlFd);
  // Failing only for want of memory; the scanner's descriptors are close-on-exec as well.
  (void)posix_spawn_file_actions_addclosefrom_np(fa, kLastReaderFd + 1);
  short flags = 0;
  (void)posix_spawnattr_getflags(attr, &flags);
  (void)posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_SETSID));
}

}  // namespace

bool overdrawn(const share& s, int slot) {
  // A reader's documents never take past the ceiling; what a block's usable size adds after the
  // check is far below this.
  constexpr uint64_t kSlack = 64u << 20;
  return s.slots[slot].held.load() > s.account.ceiling.load() + kSlack;
}

std::string describeEnd(int status) {
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  return "ended";
}

std::optional<std::string_view> lackedBy(int status) {
  if (!WIFEXITED(status)) return std::nullopt;
  switch (WEXITSTATUS(status)) {
    case kNoThreadStatus:
      return "could not make a thread or a process it needs";
    case kNotConfined:
      return "cannot be confined";
    case kNoStatisticsStatus:
      return "cannot read its memory statistics";
    default:
      return std::nullopt;
  }
}

std::optional<std::chrono::nanoseconds> cpuTime(const reader& r) {
  timespec ts{};
  if (::clock_gettime(r.cpu, &ts) != 0) return std::nullopt;
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::optional<std::chrono::nanoseconds> runQueueWait(pid_t pid) {
  // The main thread's alone: a lookup of each thread's would leave entries under the child's
  // /proc folder that make its reaping walk them over and over (a millisecond of kernel time
  // a file, on a busy machine).
  const std::string at = fmt::format("/proc/{}/schedstat", pid);
  const int fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;  // it ended meanwhile
  char buf[96];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  // "<on the CPU> <waiting on a run queue> <slices>", in nanoseconds
  unsigned long long onCpu = 0, waiting = 0;
  if (std::sscanf(buf, "%llu %llu", &onCpu, &waiting) != 2) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<int64_t>(std::min<unsigned long long>(waiting, 1ull << 62)));
}

processPool::processPool(const ReaderOptions& o)
    : max_(o.readers > 0 ? std::min(o.readers, kMaxReaderSlots) : readerCount()),
      filesPerReader_(o.filesPerReader > 0 ? o.filesPerReader : kFilesPerReader),
      ceiling_(o.memoryCeiling > 0 ? o.memoryCeiling : pdfiumw::kMemoryCeiling),
      documentTime_(o.documentTime),
      documentMemory_(o.documentMemory),
      ocrImageTime_(o.ocrImageTime),
      ocrDocumentTime_(o.ocrDocumentTime),
      oomCountFile_(o.oomCountFile.empty() ? "/proc/vmstat" : o.oomCountFile),
      startAttempts_(o.startAttempts > 0 ? o.startAttempts : kStartAttempts),
      startBackOff_(o.startBackOff.count() > 0 ? o.startBackOff : kStartBackOff),
      beforeStart_(o.beforeStart) {}

processPool::~processPool() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    ending_ = true;
  }
  if (wakeWrite_ >= 0) {
    const char c = 1;
    (void)!::write(wakeWrite_, &c, 1);
  }
  if (reaper_.joinable()) reaper_.join();
  endAll();
  for (int fd : {wakeRead_, wakeWrite_, shareFd_, shareReadFd_, lifeRead_, lifeWrite_}) {
    if (fd >= 0) ::close(fd);
  }
  if (share_ != nullptr) ::munmap(share_, sizeof(share));
}

Result<reader> processPool::acquire() {
  std::unique_lock<std::mutex> lk(mu_);
  if (auto st = prepare(); !st) return st.error();
  milliseconds backOff = startBackOff_;
  int failures = 0;
  for (;;) {
    cv_.wait(lk, [&] { return !idle_.empty() || running_ < max_; });
    if (!idle_.empty()) {
      reader r = idle_.back();
      idle_.pop_back();
      // An idle reader says nothing: one whose socket reads or hangs up has died meanwhile
      // (the kernel's OOM killer, say) and must not cost the next file.
      pollfd p{r.control, POLLIN, 0};
      const std::string moved = slotMoved(r);
      if (::poll(&p, 1, 0) == 0 && moved.empty()) return r;
      if (!moved.empty()) strutil::Logf("an idle reader is ended: {}", moved);
      lk.unlock();
      retire(r, true);
      lk.lock();
      continue;
    }
    // While no reader could be started, a file is set aside at once rather than waiting
    // through every attempt again; one start is tried again after each pause.
    if (outage_ && steady::now() < retryAt_) return Error(outageError_);
    const int slot = freeSlot();
    slotUsed_[slot] = true;
    ++running_;
    lk.unlock();
    auto r = spawn(slot);
    lk.lock();
    if (r) {
      pids_.push_back(r->pid);
      outage_ = false;
      return r;
    }
    slotUsed_[slot] = false;
    --running_;
    cv_.notify_all();
    ++failures;
    // A reader that cannot be confined is no passing want: no reader of this command will be.
    const bool never = doriziveze::common::Is(r.error(), kErrNotConfined);
    if (running_ == 0 && (outage_ || failures >= startAttempts_ || never)) {
      if (!outage_) strutil::Logf("{}; the files that need a reader are set aside", r.error().message());
      outageError_ = r.error().message();
      // The pause grows as the back-off did, across the retries of one outage too.
      pause_ = outage_ ? std::min(pause_ * 2, kStartBackOffMax) : backOff;
      retryAt_ = steady::now() + pause_;
      outage_ = true;
      return r.error();
    }
    strutil::Logf("{}; trying again in {} ms", r.error().message(), backOff.count());
    // A reader that comes free meanwhile serves the file; otherwise the start is tried again.
    cv_.wait_for(lk, backOff, [&] { return !idle_.empty(); });
    backOff = std::min(backOff * 2, kStartBackOffMax);
  }
}

void processPool::release(reader r) {
  ++r.files;
  r.child = -1;
  if (r.files >= filesPerReader_) {
    retire(r, true);
    return;
  }
  // Its child has ended, and what it counted with it: the slot counts the prepared reader's
  // own again, which stays as it is while the reader is idle.
  share_->slots[r.slot].held = r.idleHeld;
  {
    std::lock_guard<std::mutex> lk(mu_);
    idle_.push_back(r);
  }
  cv_.notify_all();
}

uint64_t processPool::heldByIdle(int slot) {
  std::lock_guard<std::mutex> lk(mu_);
  uint64_t sum = 0;
  for (const reader& r : idle_) {
    if (r.slot != slot) sum += std::min<uint64_t>(r.idleHeld, ceiling_);
  }
  return sum;
}

bool processPool::othersCrowd(uint64_t memory) {
  if (share_ == nullptr) return false;
  const uint64_t ceiling = share_->account.ceiling.load();
  uint64_t held = 0;
  for (const share::slot& s : share_->slots) held += std::min(s.held.load(), ceiling);
  return held + memory > ceiling;
}

std::string processPool::slotMoved(const reader& r) const {
  const uint64_t held = share_->slots[r.slot].held.load();
  if (held == r.idleHeld) return {};
  return fmt::format("its memory account moved while it was idle ({} MB, {} MB when it came back)", held >> 20,
                     r.idleHeld >> 20);
}

std::string processPool::retire(const reader& r, bool kill, int* ended) {
  if (kill) {
    // The child first, while the prepared reader, which has not reaped it, keeps its id its
    // own (one that left the session is still ended).
    if (r.child > 0) ::kill(r.child, SIGKILL);
    killReader(r.pid);
  }
  ::close(r.fd);
  ::close(r.control);
  int status = 0;
  reap(r.pid, &status);
  if (r.log) r.log->finish();
  share::slot& s = share_->slots[r.slot];
  s.held = 0;
  s.stop = 0;
  s.othersAtMost = UINT64_MAX;
  {
    std::lock_guard<std::mutex> lk(mu_);
    slotUsed_[r.slot] = false;
    --running_;
    pids_.erase(std::remove(pids_.begin(), pids_.end(), r.pid), pids_.end());
  }
  cv_.notify_all();
  if (ended != nullptr) *ended = status;
  return describeEnd(status);
}

bool processPool::enter(bool alone, std::chrono::nanoseconds most) {
  std::unique_lock<std::mutex> lk(gateMu_);
  if (alone) {
    ++aloneWaiting_;
    const auto mayEnter = [&] { return inside_ == 0 && !aloneInside_; };
    bool in = true;
    if (most >= std::chrono::hours(24 * 365)) {
      gateCv_.wait(lk, mayEnter);
    } else {
      in = gateCv_.wait_for(lk, most, mayEnter);
    }
    --aloneWaiting_;
    if (!in) {
      lk.unlock();
      gateCv_.notify_all();  // the files that waited for it go on
      return false;
    }
    aloneInside_ = true;
    ++alonesEntered_;
  } else {
    gateCv_.wait(lk, [&] { return !aloneInside_ && aloneWaiting_ == 0; });
    ++inside_;
  }
  return true;
}

int processPool::readingsAlone() {
  std::lock_guard<std::mutex> lk(gateMu_);
  return alonesEntered_;
}

void processPool::leave(bool alone) {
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

std::vector<int> processPool::pids() {
  std::lock_guard<std::mutex> lk(mu_);
  return std::vector<int>(pids_.begin(), pids_.end());
}

void processPool::endAll() {
  std::vector<pid_t> pids;
  std::vector<reader> idle;
  {
    std::lock_guard<std::mutex> lk(mu_);
    pids = pids_;
    idle.swap(idle_);
    pids_.clear();
  }
  for (pid_t p : pids) killReader(p);
  for (pid_t p : pids) reap(p, nullptr);
  for (const reader& r : idle) {
    ::close(r.fd);
    ::close(r.control);
    if (r.log) r.log->finish();
  }
}

// The shared memory, the lifeline and the idle readers' watcher, made once; under mu_.
Result<void> processPool::prepare() {
  if (share_ != nullptr) return {};
  static const bool takesInOrphans = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;  // see reap()
  (void)takesInOrphans;
  // A failure here (descriptors or memory wanting) leaves nothing behind; the next file tries
  // again.
  int fd = ::memfd_create("velmorandi-readers", MFD_CLOEXEC);
  if (fd < 0) return Error(std::string("memfd_create: ") + std::strerror(errno));
  fd = above(fd);
  if (fd < 0) return Error(std::string("shared memory: ") + std::strerror(errno));
  if (::ftruncate(fd, sizeof(share)) != 0) {
    const int err = errno;
    ::close(fd);
    return Error(std::string("shared memory: ") + std::strerror(err));
  }
  void* m = ::mmap(nullptr, sizeof(share), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) {
    const int err = errno;
    ::close(fd);
    return Error(std::string("mmap: ") + std::strerror(err));
  }
  // A description of the same memory that can only be read, which is what the readers map
  // but their own slots through.
  int readOnly = ::open(fmt::format("/proc/self/fd/{}", fd).c_str(), O_RDONLY | O_CLOEXEC);
  if (readOnly >= 0) readOnly = above(readOnly);
  if (readOnly < 0) {
    const int err = errno;
    ::munmap(m, sizeof(share));
    ::close(fd);
    return Error(std::string("shared memory: ") + std::strerror(err));
  }
  int life[2];
  int lifeRead = -1;
  if (::pipe2(life, O_CLOEXEC) == 0) {
    lifeRead = above(life[0]);
    if (lifeRead < 0) ::close(life[1]);
  }
  if (lifeRead < 0) {
    const int err = errno;
    ::munmap(m, sizeof(share));
    ::close(fd);
    ::close(readOnly);
    return Error(std::string("pipe: ") + std::strerror(err));
  }
  shareFd_ = fd;
  shareReadFd_ = readOnly;
  lifeRead_ = lifeRead;
  lifeWrite_ = life[1];  // held, never written: its end at the process's end is the signal
  share_ = new (m) share();
  share_->account.ceiling = ceiling_;
  // Without the watcher a dead idle reader is still found when it is next lent.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) == 0) {
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    try {
      reaper_ = std::thread([this] { reapIdle(); });
    } catch (const std::system_error& e) {
      strutil::Logf("the watcher of idle readers did not start: {}", e.what());
    }
  }
  return {};
}

int processPool::freeSlot() const {
  for (int i = 0; i < kMaxReaderSlots; ++i) {
    if (!slotUsed_[i]) return i;
  }
  return 0;  // unreachable: running_ < max_ <= kMaxReaderSlots
}

// Watches the idle readers' sockets: one that reads or hangs up has died (the OOM killer, a
// kill), and is reaped within kReapLook rather than left a zombie whose memory stays counted.
// The list is taken again at every look, so lending and taking back readers costs nothing here.
void processPool::reapIdle() {
  std::vector<pollfd> fds;
  std::vector<reader> looked;
  // One check per idle stretch of a reader (by its process and the files it has read), which
  // keeps the memory watch it reads.
  struct idleCheck {
    std::shared_ptr<memoryWatch> watch;
    memoryCheck check;
  };
  std::map<std::pair<pid_t, int>, idleCheck> checks;
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (ending_) return;
      fds.clear();
      fds.push_back(pollfd{wakeRead_, POLLIN, 0});
      for (const reader& r : idle_) fds.push_back(pollfd{r.control, POLLIN, 0});
      looked = idle_;
    }
    // An idle reader's slot and memory stay as they were when it came back; one whose moved
    // is ended before it can crowd the documents at work.
    std::erase_if(checks, [&](const auto& c) {
      return std::none_of(looked.begin(), looked.end(),
                          [&](const reader& r) { return std::pair(r.pid, r.files) == c.first; });
    });
    for (const reader& r : looked) {
      std::string why = slotMoved(r);
      if (why.empty()) {
        auto at = checks.try_emplace({r.pid, r.files}, idleCheck{r.memory, memoryCheck(*r.memory, r.own, r.idleHeld)}).first;
        why = at->second.check.look(share_->slots[r.slot].held.load(), false, steady::now());
      }
      if (why.empty()) continue;
      std::optional<reader> taken;
      {
        std::lock_guard<std::mutex> lk(mu_);
        // Still idle since this look, not lent and back again meanwhile.
        auto it = std::find_if(idle_.begin(), idle_.end(),
                               [&](const reader& i) { return i.pid == r.pid && i.files == r.files; });
        if (it != idle_.end()) {
          taken = *it;
          idle_.erase(it);
        }
      }
      if (!taken) continue;  // lent meanwhile: its watch looks at it now
      strutil::Logf("an idle reader is ended: {}", why);
      retire(*taken, true);
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(kReapLook.count())) <= 0) continue;
    if (fds[0].revents != 0) return;  // the pool ends
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      std::optional<reader> dead;
      {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = std::find_if(idle_.begin(), idle_.end(),
                               [&](const reader& r) { return r.control == fds[i].fd; });
        // Looked at again: the descriptor may since belong to a reader that came back alive.
        pollfd now{fds[i].fd, POLLIN, 0};
        if (it != idle_.end() && ::poll(&now, 1, 0) > 0) {
          dead = *it;
          idle_.erase(it);
        }
      }
      if (dead) retire(*dead, true);
    }
  }
}

Result<reader> processPool::spawn(int slot) {
  if (beforeStart_) {
    if (auto st = beforeStart_(); !st) return Error("cannot start a reader: " + st.error().message());
  }
  // The prepared reader's socket; each child gets a socket of its own with its request.
  int cv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cv) != 0) {
    return Error(std::string("socketpair: ") + std::strerror(errno));
  }
  const int control = cv[0];
  const int theirControl = above(cv[1]);
  int logPipe[2];
  if (theirControl < 0 || ::pipe2(logPipe, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(control);
    if (theirControl >= 0) ::close(theirControl);
    return Error(std::string("pipe: ") + std::strerror(e));
  }
  const int logRead = above(logPipe[0]);
  const int logWrite = logPipe[1];
  if (logRead < 0) {
    const int e = errno;
    ::close(logWrite);
    ::close(control);
    ::close(theirControl);
    return Error(std::string("pipe: ") + std::strerror(e));
  }
  share_->slots[slot].held = 0;
  share_->slots[slot].stop = 0;
  share_->slots[slot].othersAtMost = UINT64_MAX;

  // Every symbol bound when the reader starts: bound lazily, each child would look up again
  // each one its file is the first to call, over every library's tables (one in seven of the
  // pages a child of a text PDF faults in).
  std::vector<std::string> env{"LD_BIND_NOW=1"};
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("LD_BIND_NOW=")) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = kReaderArgument0, arg1 = fmt::format("{}{}", kReaderSlotArgument, slot);
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  readerFileActions(&fa, &attr, logWrite, lifeRead_, shareReadFd_, shareFd_, theirControl);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, "/proc/self/exe", &fa, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(theirControl);
  ::close(logWrite);
  if (rc != 0) {
    ::close(control);
    ::close(logRead);
    return Error(std::string("cannot start a reader: ") + std::strerror(rc));
  }
  reader r{pid, -1, slot, {}, 0, std::make_shared<readerLog>(logRead, pid), control, -1, nullptr, 0, 0};
  // What the reader logs while it starts is relayed as it comes, so that it never waits on a
  // full pipe.
  const auto until = std::chrono::steady_clock::now() + kStartWait;
  int ready = 0;
  for (;;) {
    pollfd p[2] = {{control, POLLIN, 0}, {r.log->fd(), POLLIN, 0}};
    const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    ready = ::poll(p, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (p[1].revents != 0) r.log->drain();
    if (p[0].revents != 0) break;
    ready = 0;
  }
  std::optional<wire::message> hello;
  if (ready > 0) {
    auto m = wire::readMessage(control, 0);
    if (m && *m) hello = std::move(**m);
  }
  const bool quiet = ::fcntl(control, F_SETFL, ::fcntl(control, F_GETFL) | O_NONBLOCK) == 0;
  // A reader whose memory the scanner cannot read is not used: its slot would be its word alone.
  auto memory = hello ? memoryWatch::open(pid) : Result<memoryWatch>(Error("not ready"));
  if (hello && !memory) {
    ::kill(pid, SIGKILL);
    ::close(control);
    reap(pid, nullptr);
    r.log->finish();
    return Error("cannot start a reader: its memory cannot be watched (" + memory.error().message() + ")");
  }
  if (memory) {
    r.own = memory->resident().value_or(0);
    r.memory = std::make_shared<memoryWatch>(std::move(*memory));
    r.idleHeld = share_->slots[slot].held.load();
  }
  if (!hello || hello->k != wire::kind::ready || !quiet) {
    ::kill(pid, SIGKILL);
    ::close(control);
    int status = 0;
    reap(pid, &status);
    r.log->finish();
    if (!quiet) return Error(std::string("cannot start a reader: fcntl: ") + std::strerror(errno));
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNotConfined) {
      return Error(kErrNotConfined, "cannot start a reader: it cannot be confined (its log line says why)");
    }
    const std::optional<std::string_view> lacked = lackedBy(status);
    return Error(fmt::format("cannot start a reader: it {} ({})", lacked.value_or("ended before it was ready"),
                             describeEnd(status)));
  }
  return r;
}

}  // namespace textextract::readers

namespace textextract {

ReaderPool::ReaderPool(const ReaderOptions& options) : processes_(std::make_unique<readers::processPool>(options)) {}

ReaderPool::~ReaderPool() = default;

std::vector<int> ReaderPool::Pids() const { return processes_->pids(); }

std::chrono::milliseconds ReaderPool::DocumentTime() const {
  return readers::documentTimeFor(processes_->documentTime());
}

}  // namespace textextract
