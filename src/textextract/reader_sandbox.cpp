#include "textextract/reader_sandbox.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "textextract/reader_memory.h"
#include "textextract/readers.h"
#include "textextract/sanitizers.h"

#ifdef VELMORANDI_SANITIZER_RUNTIME
#include <sanitizer/common_interface_defs.h>
#endif

namespace textextract::readers {

using doriziveze::common::Error;
using doriziveze::common::Result;

void AddSpawnActions(posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr) {
  // Failing only for want of memory; the scanner's descriptors are close-on-exec as well.
  (void)posix_spawn_file_actions_addclosefrom_np(actions, kLastReaderFd + 1);
  short flags = 0;
  (void)posix_spawnattr_getflags(attr, &flags);
  (void)posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_SETSID));
}

Result<share*> MapShare(int slot, std::string* degraded) {
  struct closer {
    ~closer() {
      ::close(kShareFd);
      ::close(kSlotFd);
    }
  } closeBoth;
  void* whole = ::mmap(nullptr, sizeof(share), PROT_READ, MAP_SHARED, kShareFd, 0);
  if (whole == MAP_FAILED) return Error(std::string("mmap: ") + std::strerror(errno));
  auto* sh = static_cast<share*>(whole);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0 || static_cast<size_t>(page) > sizeof(share::slot)) {
    // A page holds more than one slot: the reader writes through a mapping of the whole.
    *degraded = std::string(kConfinementLine) + "the shared account is writable whole (pages of " +
                std::to_string(page) + " bytes hold several slots)";
    if (::mmap(whole, sizeof(share), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, kSlotFd, 0) ==
        MAP_FAILED) {
      return Error(std::string("mmap: ") + std::strerror(errno));
    }
    return sh;
  }
  const size_t at = offsetof(share, slots) + static_cast<size_t>(slot) * sizeof(share::slot);
  if (::mmap(&sh->slots[slot], sizeof(share::slot), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, kSlotFd,
             static_cast<off_t>(at)) == MAP_FAILED) {
    return Error(std::string("mmap: ") + std::strerror(errno));
  }
  return sh;
}

namespace {

Result<void> setLimit(int resource, const char* name, rlim_t soft, rlim_t hard) {
  const rlimit lim{soft, hard};
  if (::setrlimit(resource, &lim) != 0) {
    return Error(std::string(name) + " " + std::to_string(soft) + ": " + std::strerror(errno));
  }
  return {};
}

Result<void> setLimit(int resource, const char* name, rlim_t value) { return setLimit(resource, name, value, value); }

// Empties the bounding set, so that no program this process could ever run gains a
// capability back. Dropping takes CAP_SETPCAP: a reader started by an ordinary user is
// refused (EPERM) at the first, and holds no capability to lose anyway.
void dropBoundingSet() {
  for (int cap = 0; cap <= 63; ++cap) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return;  // EINVAL past the last one
  }
}

// Empties this thread's capabilities (a reader started by root has them all); the threads a
// reader starts later inherit the empty sets. False when the kernel refused.
bool dropCapabilities() {
  (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Calls allowed whatever their arguments: on the descriptors the reader holds (its socket,
// its log, /proc/self/statm, /dev/null), its own memory, signals and its end.
constexpr const char* kAllowed[] = {
    "read", "readv", "pread64", "write", "writev", "lseek", "close", "fstat",
    "brk", "munmap", "madvise",
    "futex", "set_robust_list", "rseq", "sched_yield", "getcpu",
    "exit", "exit_group", "restart_syscall",
    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack", "rt_sigpending",
    "rt_sigsuspend", "rt_sigtimedwait",
    "getpid", "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid",
    "nanosleep", "pause", "gettimeofday", "time",
    "poll", "ppoll",
    "getrusage", "getrlimit", "getrandom",
};

scmp_arg_cmp arg(unsigned index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  return scmp_arg_cmp{index, op, a, b};
}

// A 32-bit argument equal to `value`: the kernel reads only the low half of the register.
scmp_arg_cmp arg32(unsigned index, uint32_t value) {
  return arg(index, SCMP_CMP_MASKED_EQ, 0xffffffffu, value);
}

struct filter {
  scmp_filter_ctx ctx;
  ~filter() { seccomp_release(ctx); }
};

Result<void> rule(scmp_filter_ctx ctx, uint32_t action, const char* name, std::initializer_list<scmp_arg_cmp> cmp) {
  const int nr = seccomp_syscall_resolve_name(name);
  if (nr == __NR_SCMP_ERROR) return {};  // not a call of this architecture
  const int rc = seccomp_rule_add_array(ctx, action, nr, static_cast<unsigned>(cmp.size()), cmp.begin());
  if (rc != 0) return Error(std::string("seccomp rule for ") + name + ": " + std::strerror(-rc));
  return {};
}

Result<void> allow(scmp_filter_ctx ctx, const char* name, std::initializer_list<scmp_arg_cmp> cmp = {}) {
  return rule(ctx, SCMP_ACT_ALLOW, name, cmp);
}

// The id of the CPU-time clock of process `pid` of the given kind (0 profiling, 1 virtual, 2
// scheduler), as the kernel encodes it: ~pid << 3 | kind, the thread bit (4) clear.
uint32_t processClock(pid_t pid, uint32_t kind) { return (~static_cast<uint32_t>(pid) << 3) | kind; }

// The clocks a reader may read, wait on and ask the resolution of: the system's (ids from
// 0), its threads' CPU clocks (the thread bit set: the kernel refuses a thread of another
// process), and its own process's CPU clocks by its pid or by 0; never another process's.
Result<void> allowOwnClocks(scmp_filter_ctx ctx, pid_t self) {
  for (const char* name : {"clock_gettime", "clock_getres", "clock_nanosleep"}) {
    if (auto st = allow(ctx, name, {arg(0, SCMP_CMP_MASKED_EQ, 0x80000000u, 0)}); !st) return st;
    if (auto st = allow(ctx, name, {arg(0, SCMP_CMP_MASKED_EQ, 0x80000004u, 0x80000004u)}); !st) return st;
    for (uint32_t kind = 0; kind <= 2; ++kind) {
      for (pid_t pid : {pid_t{0}, self}) {
        if (auto st = allow(ctx, name, {arg32(0, processClock(pid, kind))}); !st) return st;
      }
    }
  }
  return {};
}

Result<void> addRules(scmp_filter_ctx ctx, const std::vector<pid_t>& threads) {
  for (const char* name : kAllowed) {
    if (auto st = allow(ctx, name); !st) return st;
  }
  const pid_t self = ::getpid();
  const auto selfArg = static_cast<uint32_t>(self);
  // Memory, never executable: code is loaded before the filter and no new code after it.
  for (const char* name : {"mmap", "mprotect"}) {
    if (auto st = allow(ctx, name, {arg(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)}); !st) return st;
  }
  // No thread and no process: the threads made before the filter are all a reader has, so a
  // reader taken over cannot multiply. clone3's flags are behind a pointer the filter cannot
  // read: it is refused as clone is.
  // Its own socket: send and receive, no address and no ancillary data. The calls that could
  // pass descriptors (sendmsg, recvmsg) carry them behind a pointer the filter cannot read, so
  // they are refused whole; a reader has no descriptor worth passing, and needs none passed.
  if (auto st = allow(ctx, "sendto", {arg(4, SCMP_CMP_EQ, 0)}); !st) return st;
  if (auto st = allow(ctx, "recvfrom", {arg(4, SCMP_CMP_EQ, 0)}); !st) return st;
  // Signals to itself only (raise and abort among them): the scanner and the other readers
  // run as the same user. tgkill names the process, and the kernel holds the thread to it.
  for (const char* name : {"kill", "tgkill"}) {
    if (auto st = allow(ctx, name, {arg32(0, selfArg)}); !st) return st;
  }
  // Its own limits read, by 0 or its pid; another process's never, and no limit set again.
  for (pid_t pid : {pid_t{0}, self}) {
    if (auto st = allow(ctx, "prlimit64", {arg32(0, static_cast<uint32_t>(pid)), arg(2, SCMP_CMP_EQ, 0)}); !st) {
      return st;
    }
  }
  // The CPUs it may run on, read, of itself and its own threads (the C library asks them of a
  // thread by its id, in pthread_getattr_np); another process's never.
  if (auto st = allow(ctx, "sched_getaffinity", {arg32(0, 0)}); !st) return st;
  for (pid_t tid : threads) {
    if (auto st = allow(ctx, "sched_getaffinity", {arg32(0, static_cast<uint32_t>(tid))}); !st) return st;
  }
  if (auto st = allowOwnClocks(ctx, self); !st) return st;
#if defined(__x86_64__) || defined(__aarch64__)
  // fstat as the C library makes it: answered by onTrappedCall.
  if (auto st = rule(ctx, SCMP_ACT_TRAP, "newfstatat", {}); !st) return st;
#endif
#ifdef VELMORANDI_SANITIZER_RUNTIME
  // A sanitizer tells whether memory can be read by writing it to a pipe of its own.
  for (const char* name : {"pipe", "pipe2"}) {
    if (auto st = allow(ctx, name); !st) return st;
  }
#endif
  // A descriptor's flags read or close-on-exec set; no lock, no duplicate, no owner for signals.
  for (int cmd : {F_GETFD, F_SETFD, F_GETFL}) {
    if (auto st = allow(ctx, "fcntl", {arg32(1, static_cast<uint32_t>(cmd))}); !st) return st;
  }
  // Its own name, and what it may ask of its own state.
  for (int option : {PR_SET_NAME, PR_GET_NAME, PR_GET_DUMPABLE, PR_GET_NO_NEW_PRIVS, PR_GET_SECCOMP,
                     PR_CAPBSET_READ}) {
    if (auto st = allow(ctx, "prctl", {arg32(0, static_cast<uint32_t>(option))}); !st) return st;
  }
  return {};
}

// newfstatat trapped by the filter. The C library's fstat is newfstatat(fd, "", buf,
// AT_EMPTY_PATH), but the kernel resolves a path given with AT_EMPTY_PATH like any other, and
// the filter cannot read the path: the call is answered here, with fstat of the descriptor
// when the path is empty and EPERM for any other. A taken-over reader that replaces this
// handler gains nothing: whatever it does, the filter still decides each call.
void onTrappedCall(int, siginfo_t* info, void* context) {
  constexpr int kFromFilter = 1;  // SYS_SECCOMP
  if (info->si_code != kFromFilter) return;
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  greg_t* regs = uc->uc_mcontext.gregs;
  greg_t& result = regs[REG_RAX];
  const auto fd = regs[REG_RDI], path = regs[REG_RSI], buf = regs[REG_RDX], flags = regs[REG_R10];
#elif defined(__aarch64__)
  auto* regs = uc->uc_mcontext.regs;
  auto& result = regs[0];
  const auto fd = regs[0], path = regs[1], buf = regs[2], flags = regs[3];
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  const auto* name = reinterpret_cast<const char*>(path);
  constexpr int kHarmless = AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
  const int f = static_cast<int>(flags);
  if (info->si_syscall != SYS_newfstatat || (f & AT_EMPTY_PATH) == 0 || (f & ~kHarmless) != 0 ||
      (name != nullptr && name[0] != '\0')) {
    result = -EPERM;
    return;
  }
  const int saved = errno;
  const long rc = ::syscall(SYS_fstat, static_cast<int>(fd), reinterpret_cast<void*>(buf));
  result = rc < 0 ? -errno : rc;
  errno = saved;
#else
  (void)uc;
#endif
}

Result<void> installFilter(std::vector<std::string>* partial) {
  filter f{seccomp_init(SCMP_ACT_ERRNO(EPERM))};
  if (f.ctx == nullptr) return Error("seccomp_init failed");
  // Every thread the reader has already started gets the filter too.
  if (int rc = seccomp_attr_set(f.ctx, SCMP_FLTATR_CTL_TSYNC, 1); rc != 0) {
    return Error(std::string("seccomp thread sync: ") + std::strerror(-rc));
  }
  // A call made through another architecture's entry (int 0x80) ends the reader.
  if (seccomp_attr_set(f.ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0) {
    partial->push_back(std::string(kConfinementLine) +
                       "a call through another architecture's entry is refused, not the reader ended");
  }
  // The kernel's own errno when it refuses the filter, not libseccomp's ECANCELED.
  (void)seccomp_attr_set(f.ctx, SCMP_FLTATR_API_SYSRAWRC, 1);
  struct sigaction trap {};
  trap.sa_sigaction = onTrappedCall;
  trap.sa_flags = SA_SIGINFO;
  sigemptyset(&trap.sa_mask);
  if (::sigaction(SIGSYS, &trap, nullptr) != 0) return Error(std::string("sigaction: ") + std::strerror(errno));
  const std::vector<pid_t> threads = threadsOf(::getpid());
  if (threads.empty()) return Error("cannot list its threads");
  if (auto st = addRules(f.ctx, threads); !st) return st;
  if (int rc = seccomp_load(f.ctx); rc != 0) return Error(std::string("seccomp_load: ") + std::strerror(-rc));
  return {};
}

// A sanitizer symbolizes its reports through a program it starts on first use, which the
// filter would refuse: it is started now, on an address in the C library (cheap to look up),
// so a confined reader's reports still name their functions and lines.
void startSymbolizer() {
#ifdef VELMORANDI_SANITIZER_RUNTIME
  char out[256];
  __sanitizer_symbolize_pc(reinterpret_cast<void*>(&::getppid), "%F", out, sizeof out);
#endif
}

}  // namespace

Result<void> LimitResources() {
#ifndef VELMORANDI_ADDRESS_SANITIZER
  if (auto st = setLimit(RLIMIT_AS, "RLIMIT_AS", kReaderAddressSpace); !st) return st;
#endif
  return setLimit(RLIMIT_CPU, "RLIMIT_CPU", kReaderCpuLimit, kReaderCpuLimitHard);
}

Result<void> LimitFileCpu(std::chrono::milliseconds engine, std::chrono::nanoseconds ocr) {
  const auto bound = std::chrono::ceil<std::chrono::seconds>(2 * (engine + ocr)) + std::chrono::seconds(60);
  const auto soft = std::min<rlim_t>(static_cast<rlim_t>(std::max<int64_t>(bound.count(), 1)), kReaderCpuLimit);
  return setLimit(RLIMIT_CPU, "RLIMIT_CPU", soft, soft + 10);
}

Result<void> CheckConfinement() {
  int said[2];
  if (::pipe2(said, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(said[0]);
    ::close(said[1]);
    if (e == EAGAIN || e == ENOMEM) return Error(kErrNoProcess, std::string("fork: ") + std::strerror(e));
    return Error(std::string("fork: ") + std::strerror(e));
  }
  if (pid == 0) {
    ::close(said[0]);
    const auto confined = Confine();
    const std::string why = confined ? std::string() : confined.error().message();
    (void)!::write(said[1], why.data(), why.size());
    ::_exit(0);
  }
  ::close(said[1]);
  std::string why;
  char buf[512];
  for (ssize_t n; (n = ::read(said[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (why.size() < 4096) why.append(buf, static_cast<size_t>(n));
  }
  ::close(said[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!why.empty()) return Error(why);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error("the trial of its confinement ended with status " + std::to_string(status));
  }
  return {};
}

Result<std::vector<std::string>> Restrict() {
  std::vector<std::string> partial;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return Error(std::string("no new privileges: ") + std::strerror(errno));
  }
  // Not dumpable: no core file and no other process of the user reading its memory.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return Error(std::string("not dumpable: ") + std::strerror(errno));
  if (auto st = setLimit(RLIMIT_CORE, "RLIMIT_CORE", 0); !st) return st.error();
  if (auto st = setLimit(RLIMIT_NOFILE, "RLIMIT_NOFILE", kReaderOpenFiles); !st) return st.error();
  // A write over the size limit fails with EFBIG rather than killing the reader.
  std::signal(SIGXFSZ, SIG_IGN);
  if (auto st = setLimit(RLIMIT_FSIZE, "RLIMIT_FSIZE", 0); !st) return st.error();
  dropBoundingSet();
  if (!dropCapabilities()) {
    partial.push_back(std::string(kConfinementLine) + "its capabilities are kept (capset: " +
                      std::strerror(errno) + ")");
  }
  return partial;
}

Result<std::vector<std::string>> Confine() {
  startSymbolizer();
  // The log's time stamps need the time zone, which is read from a file.
  ::tzset();
  auto partial = Restrict();
  if (!partial) return partial;
  if (auto st = installFilter(&*partial); !st) return Error("its system-call filter: " + st.error().message());
  return partial;
}

}  // namespace textextract::readers
