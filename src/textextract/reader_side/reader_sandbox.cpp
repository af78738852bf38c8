#include "textextract/reader_side/reader_sandbox.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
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

#include "textextract/procfs.h"
#include "textextract/readers.h"
#include "textextract/sanitizers.h"

#ifdef VELMORANDI_SANITIZER_RUNTIME
#include <sanitizer/common_interface_defs.h>
#endif

namespace textextract::readers {

using doriziveze::common::Error;
using doriziveze::common::Result;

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

// The filter's part that is the same in every reader, built once: the calls on a process, a
// thread or a clock that only the process itself may name are allowed here whatever they
// name, and held to the caller's own by the part each process adds (ownPart).
Result<void> addRules(scmp_filter_ctx ctx) {
  for (const char* name : kAllowed) {
    if (auto st = allow(ctx, name); !st) return st;
  }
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
  // Signals, limits read, CPUs read and clocks: held to its own by ownPart.
  for (const char* name : {"kill", "tgkill", "sched_getaffinity", "clock_gettime", "clock_getres", "clock_nanosleep"}) {
    if (auto st = allow(ctx, name); !st) return st;
  }
  // No limit set again.
  if (auto st = allow(ctx, "prlimit64", {arg(2, SCMP_CMP_EQ, 0)}); !st) return st;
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

// The fixed part of the filter as the kernel takes it, and what of it could not be put on.
struct fixedFilter {
  std::vector<sock_filter> program;
  std::vector<std::string> partial;
};

// Built once per process (a prepared reader builds it before its first fork, so each child
// only loads it): libseccomp's work is the same for every reader.
fixedFilter* prepared = nullptr;

Result<fixedFilter> buildFixed() {
  filter f{seccomp_init(SCMP_ACT_ERRNO(EPERM))};
  if (f.ctx == nullptr) return Error("seccomp_init failed");
  fixedFilter out;
  // A call made through another architecture's entry (int 0x80) ends the reader.
  if (seccomp_attr_set(f.ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0) {
    out.partial.push_back(std::string(kConfinementLine) +
                          "a call through another architecture's entry is refused, not the reader ended");
  }
  // A binary tree of the calls rather than a list: each call finds its rule in a few steps,
  // and the kernel, which tries every call number on a new filter to learn which are always
  // allowed, does so in each child at a fraction of the cost.
  (void)seccomp_attr_set(f.ctx, SCMP_FLTATR_CTL_OPTIMIZE, 2);
  if (auto st = addRules(f.ctx); !st) return st.error();
  // libseccomp writes the program only to a descriptor: one in memory, read back whole.
  const int mem = ::memfd_create("reader-filter", MFD_CLOEXEC);
  if (mem < 0) return Error(std::string("memfd_create: ") + std::strerror(errno));
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } closeMem{mem};
  if (int rc = seccomp_export_bpf(f.ctx, mem); rc != 0) return Error(std::string("seccomp_export_bpf: ") + std::strerror(-rc));
  const off_t size = ::lseek(mem, 0, SEEK_END);
  constexpr off_t kMostInstructions = BPF_MAXINSNS;
  if (size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0 ||
      size / static_cast<off_t>(sizeof(sock_filter)) > kMostInstructions) {
    return Error("seccomp_export_bpf: a program of " + std::to_string(size) + " bytes");
  }
  out.program.resize(static_cast<size_t>(size) / sizeof(sock_filter));
  if (::pread(mem, out.program.data(), static_cast<size_t>(size), 0) != size) {
    return Error(std::string("seccomp_export_bpf: read back: ") + std::strerror(errno));
  }
  return out;
}

// The part of the filter that names the calling process: signals to itself only (raise and
// abort among them: the scanner and the other readers run as the same user; tgkill names the
// process, and the kernel holds the thread to it), its own limits read by 0 or its pid, the
// CPUs of itself and its own threads read (the C library asks them of a thread by its id, in
// pthread_getattr_np), and the clocks: the system's (ids from 0), its threads' CPU clocks
// (the thread bit set: the kernel refuses a thread of another process), its own process's CPU
// clocks by its pid or by 0; never another process's. Every call it does not refuse, the
// checked ones included, it lets through to the fixed part, which decides: its "allow" is
// a jump past its own end, where the fixed part follows in the one program each child loads
// (ownedProgram). Written here rather than built by libseccomp, as it is made anew in every
// child.
Result<std::vector<sock_filter>> ownPart(pid_t self, const std::vector<pid_t>& threads) {
  // Jumps within this program are counted in a byte.
  if (threads.size() > 64) return Error("too many threads (" + std::to_string(threads.size()) + ")");
  const auto selfArg = static_cast<uint32_t>(self);
  constexpr uint32_t kAllow = SECCOMP_RET_ALLOW, kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
  // The process's CPU clocks of each kind (0 profiling, 1 virtual, 2 scheduler), as the kernel
  // encodes them: ~pid << 3 | kind, the thread bit (4) clear.
  auto processClock = [](uint32_t pid, uint32_t kind) { return (~pid << 3) | kind; };
  std::vector<uint32_t> own{selfArg}, limits{0, selfArg}, cpus{0}, clocks;
  for (pid_t tid : threads) cpus.push_back(static_cast<uint32_t>(tid));
  for (uint32_t kind = 0; kind <= 2; ++kind) {
    for (uint32_t pid : {0u, selfArg}) clocks.push_back(processClock(pid, kind));
  }
  // Each checked call's block: its first argument's low half (all the kernel reads of a pid
  // or a clock id) among `values`, else refused.
  struct block {
    std::vector<long> calls;
    const std::vector<uint32_t>* values;
    bool clock;  // the system's clocks and its threads' pass before the values are looked at
  };
  const block blocks[] = {
      {{SYS_kill, SYS_tgkill}, &own, false},
      {{SYS_prlimit64}, &limits, false},
      {{SYS_sched_getaffinity}, &cpus, false},
      {{SYS_clock_gettime, SYS_clock_getres, SYS_clock_nanosleep}, &clocks, true},
  };
  std::vector<std::vector<sock_filter>> bodies;
  for (const block& b : blocks) {
    std::vector<sock_filter> body;
    const auto n = static_cast<uint8_t>(b.values->size());
    // [ld] [clock: jset high, jset thread] [jeq each] [refuse] [allow]
    body.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    if (b.clock) {
      // A clear high bit: a system clock, allowed (jf to the allow at the end).
      body.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x80000000u, 0, static_cast<uint8_t>(n + 2)));
      // The thread bit with it: a thread's CPU clock, allowed.
      body.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 4u, static_cast<uint8_t>(n + 1), 0));
    }
    for (uint8_t i = 0; i < n; ++i) {
      body.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (*b.values)[i], static_cast<uint8_t>(n - i), 0));
    }
    body.push_back(BPF_STMT(BPF_RET | BPF_K, kRefuse));
    body.push_back(BPF_STMT(BPF_RET | BPF_K, kAllow));
    bodies.push_back(std::move(body));
  }
  size_t dispatch = 0;
  for (const block& b : blocks) dispatch += b.calls.size();
  std::vector<sock_filter> p;
  // Another architecture's calls, and x32's, are the fixed part's to end.
  p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, seccomp_arch_native(), 1, 0));
  p.push_back(BPF_STMT(BPF_RET | BPF_K, kAllow));
  p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#ifdef __x86_64__
  p.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
  p.push_back(BPF_STMT(BPF_RET | BPF_K, kAllow));
#endif
  // The dispatch: each checked call jumps to its block, past the dispatch and its allow.
  size_t at = p.size() + dispatch + 1;  // where the first block starts
  size_t k = 0;
  for (size_t i = 0; i < std::size(blocks); ++i) {
    for (long call : blocks[i].calls) {
      const size_t here = p.size();
      const size_t jump = at - here - 1;
      if (jump > 255) return Error("the filter's own part is too long");
      p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), static_cast<uint8_t>(jump), 0));
      ++k;
    }
    at += bodies[i].size();
  }
  p.push_back(BPF_STMT(BPF_RET | BPF_K, kAllow));
  for (auto& body : bodies) p.insert(p.end(), body.begin(), body.end());
  return p;
}

// The program a process loads: its own part, whose every "allow" becomes a jump to the fixed
// part appended after it, so that the fixed part decides each call the own part lets through,
// as the stricter answer of the two as separate filters would. One program rather than two: in
// each child the kernel checks, compiles and installs a filter once.
Result<std::vector<sock_filter>> ownedProgram(std::vector<sock_filter> own, const std::vector<sock_filter>& fixed) {
  if (own.size() + fixed.size() > BPF_MAXINSNS) return Error("the filter is too long");
  for (size_t i = 0; i < own.size(); ++i) {
    if (own[i].code == (BPF_RET | BPF_K) && own[i].k == SECCOMP_RET_ALLOW) {
      own[i] = BPF_JUMP(BPF_JMP | BPF_JA, static_cast<uint32_t>(own.size() - i - 1), 0, 0);
    }
  }
  own.insert(own.end(), fixed.begin(), fixed.end());
  return own;
}

// Loads a program on every thread of the process. The kernel's error, as libseccomp gave it.
Result<void> load(const std::vector<sock_filter>& program) {
  const sock_fprog prog{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
  const long rc = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &prog);
  if (rc < 0) return Error(std::string("seccomp_load: ") + std::strerror(errno));
  // A thread that could not take it (its id): the process is not confined whole.
  if (rc > 0) return Error("seccomp thread sync: thread " + std::to_string(rc) + " could not take the filter");
  return {};
}

Result<void> prepareFixed() {
  if (prepared != nullptr) return {};
  auto built = buildFixed();
  if (!built) return built.error();
  prepared = new fixedFilter(std::move(*built));  // kept for the process's life, as its children need it
  return {};
}

Result<void> installFilter(std::vector<std::string>* partial) {
  if (auto st = prepareFixed(); !st) return st;
  partial->insert(partial->end(), prepared->partial.begin(), prepared->partial.end());
  struct sigaction trap {};
  trap.sa_sigaction = onTrappedCall;
  trap.sa_flags = SA_SIGINFO;
  sigemptyset(&trap.sa_mask);
  if (::sigaction(SIGSYS, &trap, nullptr) != 0) return Error(std::string("sigaction: ") + std::strerror(errno));
  const std::vector<pid_t> threads = threadsOf(::getpid());
  if (threads.empty()) return Error("cannot list its threads");
  auto own = ownPart(::getpid(), threads);
  if (!own) return own.error();
  auto program = ownedProgram(std::move(*own), prepared->program);
  if (!program) return program.error();
  return load(*program);
}

// A sanitizer symbolizes its reports through a program it starts on first use, which the
// filter would refuse: it is started now, on an address in the C library (cheap to look up),
// so a confined reader's reports still name their functions and lines. Once for a process and
// the children it forks, which inherit the program and its pipes: a child that asked it again
// would share those pipes with its prepared reader's other children, one of them perhaps killed
// between its question and the answer, and could wait for an answer that never comes.
void startSymbolizer() {
#ifdef VELMORANDI_SANITIZER_RUNTIME
  static bool started = false;
  if (started) return;
  started = true;
  char out[256];
  __sanitizer_symbolize_pc(reinterpret_cast<void*>(&::getppid), "%F", out, sizeof out);
#endif
}

// The log's time stamps need the time zone, which is read from a file: once a process tree,
// as the children of a prepared reader start with it read.
void readTimeZone() {
  static bool read = false;
  if (read) return;
  ::tzset();
  read = true;
}

}  // namespace

Result<void> LimitResources() {
#ifndef VELMORANDI_ADDRESS_SANITIZER
  if (auto st = setLimit(RLIMIT_AS, "RLIMIT_AS", kReaderAddressSpace); !st) return st;
#endif
  return setLimit(RLIMIT_CPU, "RLIMIT_CPU", kReaderCpuLimit, kReaderCpuLimitHard);
}

Result<void> LimitFileCpu(std::chrono::seconds soft, std::chrono::seconds hard) {
  return setLimit(RLIMIT_CPU, "RLIMIT_CPU", static_cast<rlim_t>(soft.count()), static_cast<rlim_t>(hard.count()));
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

Result<void> PrepareFilter() {
  // In a prepared reader, so that its children start with the symbolizer rather than each
  // starting its own.
  startSymbolizer();
  readTimeZone();
  if (auto st = prepareFixed(); !st) return Error("its system-call filter: " + st.error().message());
  return {};
}

Result<std::vector<std::string>> Confine() {
  // The symbolizer and the time zone first, then the filter, built before the size limit,
  // which writing the program out would meet.
  if (auto st = PrepareFilter(); !st) return st.error();
  auto partial = Restrict();
  if (!partial) return partial;
  if (auto st = installFilter(&*partial); !st) return Error("its system-call filter: " + st.error().message());
  return partial;
}

}  // namespace textextract::readers
