#include "pdfiumw/context_pool.h"

#include <malloc.h>
#include <pthread.h>
#include <time.h>
#include <mupdf/fitz.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>

#include "doriziveze/common/logger.h"
#include "pdfiumw/pdfiumw.h"

namespace pdfiumw {

namespace {

// MuPDF's diagnostics are about the file, not for the user's terminal: they go to the PDF
// engine's quiet logger. No exception may leave a callback MuPDF calls.
void warningSink(void*, const char* message) noexcept {
  try {
    doriziveze::common::Log.Warning("mupdf: {}", message != nullptr ? message : "");
  } catch (...) {
  }
}

void errorSink(void*, const char* message) noexcept {
  try {
    doriziveze::common::Log.Error("mupdf: {}", message != nullptr ? message : "");
  } catch (...) {
  }
}

// Where every context's blocks are counted besides its own account: the process's own
// account, or one shared with other processes.
struct memoryShare {
  const SharedMemoryAccount* account;
  AccountSlot* slots;
  int count;
  int index;  // of this process's slot
  AccountSlot* mine;
  bool shared;  // others can stop a document through the slot
};

memoryShare& share() {
  static SharedMemoryAccount* own = new SharedMemoryAccount();  // lives until the process ends
  static AccountSlot* ownSlot = new AccountSlot();
  static memoryShare s{own, ownSlot, 1, 0, ownSlot, false};
  return s;
}

std::atomic<uint64_t> crowdedRefusals{0};
// Set by a refusal: MuPDF is about to drop what it holds, and the heap should give those
// pages back rather than keep them resident beside what other documents take meanwhile.
std::atomic<bool> trimWanted{false};

// Counts `n` more bytes in this process's slot unless the slots together then pass the
// ceiling. The slot grows before the sum is read, so of two processes that take at once the
// later sees both and neither passes the ceiling.
bool takeShared(size_t n) {
  memoryShare& s = share();
  s.mine->held.fetch_add(n);
  if (HeldAsSeenBy(*s.account, s.slots, s.count, s.index) > s.account->ceiling.load()) {
    s.mine->held.fetch_sub(n);
    return false;
  }
  return true;
}

// Moves this process's count by `delta` bytes (the gap between a block's asked and usable
// size, or a freed block), without a check.
void adjustShared(int64_t delta) { share().mine->held.fetch_add(static_cast<uint64_t>(delta)); }

// The context's allocator: the C heap, with every block counted against the context's bound
// and the shared ceiling. A refused block makes MuPDF empty its store and try again, then
// fail with an error.
bool refuse(contextBudget* b, size_t more) {
  if (!b->expired.load(std::memory_order_relaxed) &&
      b->held.load(std::memory_order_relaxed) + more <= b->limit.load(std::memory_order_relaxed)) {
    if (takeShared(more)) return false;
    b->crowded.store(true, std::memory_order_relaxed);
    crowdedRefusals.fetch_add(1, std::memory_order_relaxed);
  }
  b->refused.store(true, std::memory_order_relaxed);
  trimWanted.store(true, std::memory_order_relaxed);
  return true;
}

void* budgetMalloc(void* user, size_t size) {
  auto* b = static_cast<contextBudget*>(user);
  if (refuse(b, size)) return nullptr;
  void* p = std::malloc(size);
  if (p == nullptr) {
    adjustShared(-static_cast<int64_t>(size));
    return nullptr;
  }
  const size_t usable = malloc_usable_size(p);
  adjustShared(static_cast<int64_t>(usable) - static_cast<int64_t>(size));
  b->held.fetch_add(usable, std::memory_order_relaxed);
  return p;
}

void budgetFree(void* user, void* p) {
  if (p == nullptr) return;
  const size_t usable = malloc_usable_size(p);
  static_cast<contextBudget*>(user)->held.fetch_sub(usable, std::memory_order_relaxed);
  adjustShared(-static_cast<int64_t>(usable));
  std::free(p);
}

void* budgetRealloc(void* user, void* old, size_t size) {
  if (old == nullptr) return budgetMalloc(user, size);
  auto* b = static_cast<contextBudget*>(user);
  const size_t before = malloc_usable_size(old);
  const size_t more = size > before ? size - before : 0;
  if (refuse(b, more)) return nullptr;
  void* p = std::realloc(old, size);
  if (p == nullptr) {
    adjustShared(-static_cast<int64_t>(more));
    return nullptr;
  }
  const size_t after = malloc_usable_size(p);
  adjustShared(static_cast<int64_t>(after) - static_cast<int64_t>(before) - static_cast<int64_t>(more));
  b->held.fetch_sub(before, std::memory_order_relaxed);
  b->held.fetch_add(after, std::memory_order_relaxed);
  return p;
}

std::chrono::nanoseconds cpuNow(clockid_t clock) {
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return std::chrono::nanoseconds::max();  // gone: expired
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The process's one watchdog thread, started on first use, sleeping while nothing is watched.
// A working thread's CPU time cannot run ahead of the wall clock, so the watchdog sleeps for
// what is left of the nearest bound, looks again, and sleeps for what is left then.
class watchdog {
 public:
  // Throws std::system_error when the thread cannot be made; nothing is watched then.
  void add(contextBudget* b, fz_cookie* cookie, clockid_t clock, std::chrono::nanoseconds deadline) {
    std::lock_guard<std::mutex> lk(mu_);
    startLocked();
    active_[b] = watched{cookie, clock, deadline};
    cv_.notify_one();
  }
  // With `parked`, returns only once the thread waits for work: a thread that starts
  // allocates, and some allocators (a sanitizer's among them) leave a lock that a thread held
  // at a fork held for good in the child, whose allocations then wait for ever.
  bool start(bool parked) {
    std::unique_lock<std::mutex> lk(mu_);
    try {
      startLocked();
    } catch (const std::system_error&) {
      return false;
    }
    if (parked) up_.wait(lk, [this] { return parked_; });
    return true;
  }
  void remove(contextBudget* b) {
    std::lock_guard<std::mutex> lk(mu_);
    active_.erase(b);
    cv_.notify_one();
  }

 private:
  struct watched {
    fz_cookie* cookie;
    clockid_t clock;                    // of the thread at work
    std::chrono::nanoseconds deadline;  // on that clock
  };
  void run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      auto now = std::chrono::steady_clock::now();
      auto next = std::chrono::steady_clock::time_point::max();
      const std::atomic<uint32_t>* stop = share().shared ? &share().mine->stop : nullptr;
      const bool stopped = stop != nullptr && stop->load(std::memory_order_relaxed) != 0;
      for (auto& [b, w] : active_) {
        if (b->expired.load(std::memory_order_relaxed)) continue;
        const std::chrono::nanoseconds cpu = cpuNow(w.clock);
        if (stopped || cpu >= w.deadline) {
          b->expired.store(true, std::memory_order_relaxed);
          w.cookie->abort = 1;
        } else {
          const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(w.deadline - cpu);
          const std::chrono::steady_clock::duration least = std::chrono::milliseconds(1);
          next = std::min(next, now + std::max(wait, least));
        }
      }
      // A stop asked from outside is seen within a tenth of a second; in a process that
      // shares its account, freed pages go back to the system as often.
      if (stop != nullptr && next != std::chrono::steady_clock::time_point::max()) {
        next = std::min(next, now + std::chrono::milliseconds(100));
        if (trimWanted.exchange(false, std::memory_order_relaxed)) {
          lk.unlock();
          malloc_trim(0);
          lk.lock();
          continue;
        }
      }
      if (!parked_) {
        parked_ = true;  // the wait below releases the lock, which the starter takes only then
        up_.notify_all();
      }
      if (next == std::chrono::steady_clock::time_point::max()) {
        cv_.wait(lk);
      } else {
        cv_.wait_until(lk, next);
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable up_;  // the thread's first wait, for a starter that waits for it
  std::map<contextBudget*, watched> active_;
  bool started_ = false, parked_ = false;

  void startLocked() {
    if (started_) return;
    std::thread([this] { run(); }).detach();
    started_ = true;
  }
};

watchdog*& dogSlot() {
  static watchdog* w = new watchdog();  // lives until the process ends, as its thread does
  return w;
}

watchdog& dog() { return *dogSlot(); }

}  // namespace

uint64_t HeldAsSeenBy(const SharedMemoryAccount& account, const AccountSlot* slots, int count, int mine) {
  const uint64_t most = account.ceiling.load();
  uint64_t others = 0;
  for (int i = 0; i < count; ++i) {
    if (i != mine) others += std::min(slots[i].held.load(), most);
  }
  return std::min(slots[mine].held.load(), most) + std::min(others, slots[mine].othersAtMost.load());
}

void ShareMemoryAccount(const SharedMemoryAccount* account, AccountSlot* slots, int count, int mine) {
  share() = memoryShare{account, slots, count, mine, &slots[mine], true};
}

namespace {
struct sharedHold {
  size_t n = 0;
  ~sharedHold() {
    if (n > 0) adjustShared(-static_cast<int64_t>(n));
  }
};
}  // namespace

std::shared_ptr<void> holdShared(size_t n) {
  auto h = std::make_shared<sharedHold>();  // made first: a throw then leaves nothing counted
  if (!takeShared(n)) {
    crowdedRefusals.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  h->n = n;
  return h;
}

uint64_t sharedRoom() {
  const memoryShare& s = share();
  const uint64_t ceiling = s.account->ceiling.load(), mine = std::min(s.mine->held.load(), ceiling);
  return ceiling - mine;
}

uint64_t CrowdedRefusals() { return crowdedRefusals.load(std::memory_order_relaxed); }

bool StopAsked() { return share().shared && share().mine->stop.load(std::memory_order_relaxed) != 0; }

contextBudget& budgetOf(fz_context* ctx) { return *static_cast<contextBudget*>(fz_user_context(ctx)); }

bool StartWatchdog() { return dog().start(false); }

bool StartWatchdogBeforeForks() { return dog().start(true); }

// The parent's watchdog, whose thread the child does not have and whose lock that thread may
// have held at the fork, is left as it is.
void ForgetWatchdogAfterFork() { dogSlot() = new watchdog(); }

std::chrono::nanoseconds ThreadCpuTime() { return cpuNow(CLOCK_THREAD_CPUTIME_ID); }

documentWatch::documentWatch(fz_context* ctx, fz_cookie* cookie, std::chrono::nanoseconds cpu)
    : budget_(&budgetOf(ctx)) {
  clockid_t clock{};
  if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0) clock = CLOCK_MONOTONIC;  // no CPU clock here
  const std::chrono::nanoseconds start = cpuNow(clock);
  dog().add(budget_, cookie, clock, start == std::chrono::nanoseconds::max() ? start : start + cpu);
}

documentWatch::~documentWatch() { dog().remove(budget_); }

void dropContext(fz_context* ctx) {
  contextBudget* b = &budgetOf(ctx);
  fz_drop_context(ctx);  // frees through the account, so the account goes last
  delete b;
}

fz_context* newQuietContext(size_t memory) {
  auto* b = new contextBudget();
  b->limit = memory;
  fz_alloc_context alloc{b, budgetMalloc, budgetRealloc, budgetFree};
  fz_context* ctx = fz_new_context(&alloc, nullptr, kContextStore);
  if (ctx == nullptr) {
    delete b;
    return nullptr;
  }
  fz_set_user_context(ctx, b);
  fz_set_warning_callback(ctx, warningSink, nullptr);
  fz_set_error_callback(ctx, errorSink, nullptr);
  int ok = 1;
  fz_var(ok);
  fz_try(ctx) { fz_register_document_handlers(ctx); }
  fz_catch(ctx) { ok = 0; }
  if (!ok) {
    dropContext(ctx);
    return nullptr;
  }
  return ctx;
}

contextPool& pool() {
  static contextPool* p = new contextPool();  // lives until the process ends
  return *p;
}

contextPool::~contextPool() {
  for (fz_context* ctx : idle_) dropContext(ctx);
}

void contextPool::setMemory(size_t memory) {
  std::lock_guard<std::mutex> lk(mu_);
  memory_ = memory;
}

std::chrono::milliseconds contextPool::documentTime() { return kDocumentTime; }

size_t contextPool::documentMemory() {
  std::lock_guard<std::mutex> lk(mu_);
  return memory_ > 0 ? memory_ : kContextMemory;
}

bool contextPool::warmUp() {
  std::unique_lock<std::mutex> lk(mu_);
  if (total_ > 0) return true;
  fz_context* ctx = newQuietContext(kContextMemory);
  if (ctx == nullptr) return false;
  idle_.push_back(ctx);
  ++total_;
  return true;
}

doriziveze::common::Result<fz_context*> contextPool::acquire() {
  std::unique_lock<std::mutex> lk(mu_);
  while (true) {
    const size_t memory = memory_ > 0 ? memory_ : kContextMemory;
    if (!idle_.empty()) {
      fz_context* ctx = idle_.back();
      idle_.pop_back();
      budgetOf(ctx).limit = memory;  // the flags are clear: a refused context is not kept
      return ctx;
    }
    if (total_ < kMaxContexts) {
      ++total_;
      lk.unlock();
      // Made under the ordinary bound, so a smaller one set for documents still leaves room
      // for the context's own tables; the documents it reads then answer to `memory`.
      fz_context* ctx = newQuietContext(kContextMemory);
      if (ctx != nullptr) {
        budgetOf(ctx).limit = memory;
        return ctx;
      }
      lk.lock();
      --total_;
      cv_.notify_all();
      return doriziveze::common::Error("cannot create a PDF engine context");
    }
    uint64_t seen = progress_;
    bool moved = cv_.wait_for(lk, wait_, [&] {
      return !idle_.empty() || total_ < kMaxContexts || progress_ != seen;
    });
    if (!moved) return doriziveze::common::Error(kErrPoolStuck);
  }
}

void contextPool::release(fz_context* ctx) {
  // A context that was refused memory or ran out of time may have been left mid-way, and its
  // flags stay set: it is not reused.
  const bool spoiled = budgetOf(ctx).refused.load() || budgetOf(ctx).expired.load();
  std::lock_guard<std::mutex> lk(mu_);
  ++progress_;
  if (spoiled || static_cast<int>(idle_.size()) >= kMaxIdleContexts) {
    dropContext(ctx);
    --total_;
  } else {
    // Forget cached objects of the last document so an idle context holds little memory.
    fz_empty_store(ctx);
    idle_.push_back(ctx);
  }
  cv_.notify_all();
}

void contextPool::noteProgress() {
  std::lock_guard<std::mutex> lk(mu_);
  ++progress_;
  cv_.notify_all();
}

int contextPool::busy() {
  std::lock_guard<std::mutex> lk(mu_);
  return total_ - static_cast<int>(idle_.size());
}

int contextPool::total() {
  std::lock_guard<std::mutex> lk(mu_);
  return total_;
}

}  // namespace pdfiumw
