#include "textextract/reader_sandbox.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>

#include "textextract/readers.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELMORANDI_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define VELMORANDI_SANITIZER_RUNTIME 1
#endif
#endif
#ifdef VELMORANDI_SANITIZER_RUNTIME
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMORANDI_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORANDI_ADDRESS_SANITIZER 1
#endif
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
    *degraded = "reader: the shared account is writable whole (pages of " + std::to_string(page) +
                " bytes hold several slots)";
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

void setLimit(int resource, rlim_t value) {
  rlimit lim{value, value};
  (void)::setrlimit(resource, &lim);
}

// Empties the bounding set, so that no program this process could ever run gains a
// capability back. Dropping takes CAP_SETPCAP: a reader started by an ordinary user is
// refused (EPERM) at the first, and holds no capability to lose anyway.
void dropBoundingSet() {
  for (int cap = 0; cap <= 63; ++cap) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return;  // EINVAL past the last one
  }
}

// Empties this thread's capabilities (a reader started by root has them all); the threads a
// reader starts later inherit the empty sets.
void dropCapabilities() {
  (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  (void)::syscall(SYS_capset, &header, data);
}

// Calls allowed whatever their arguments: on the descriptors the reader holds (its socket,
// its log, /proc/self/statm, /dev/null), its own memory, threads, signals and clocks.
constexpr const char* kAllowed[] = {
    "read", "readv", "pread64", "write", "writev", "lseek", "close", "fstat",
    "brk", "munmap", "madvise",
    "futex", "set_robust_list", "rseq", "sched_yield", "getcpu",
    "exit", "exit_group", "restart_syscall",
    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack", "rt_sigpending",
    "rt_sigsuspend", "rt_sigtimedwait",
    "getpid", "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid",
    "clock_gettime", "clock_getres", "clock_nanosleep", "nanosleep", "gettimeofday", "time",
    "poll", "ppoll",
    "getrusage", "getrlimit", "getrandom",
};

struct filter {
  scmp_filter_ctx ctx;
  ~filter() { seccomp_release(ctx); }
};

Result<void> rule(scmp_filter_ctx ctx, uint32_t action, const char* name,
                  std::initializer_list<scmp_arg_cmp> cmp) {
  const int nr = seccomp_syscall_resolve_name(name);
  if (nr == __NR_SCMP_ERROR) return {};  // not a call of this architecture
  const int rc = seccomp_rule_add_array(ctx, action, nr, static_cast<unsigned>(cmp.size()), cmp.begin());
  if (rc != 0) return Error(std::string("seccomp rule for ") + name + ": " + std::strerror(-rc));
  return {};
}

Result<void> allow(scmp_filter_ctx ctx, const char* name, std::initializer_list<scmp_arg_cmp> cmp = {}) {
  return rule(ctx, SCMP_ACT_ALLOW, name, cmp);
}

Result<void> addRules(scmp_filter_ctx ctx) {
  for (const char* name : kAllowed) {
    if (auto st = allow(ctx, name); !st) return st;
  }
  const auto self = static_cast<scmp_datum_t>(::getpid());
  const auto none = scmp_datum_t{0};
  // Memory, never executable: code is loaded before the filter and no new code after it.
  for (const char* name : {"mmap", "mprotect"}) {
    if (auto st = allow(ctx, name, {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)}); !st) return st;
  }
  // A thread, which shares the reader's memory, descriptors and signals; never a process.
  const scmp_datum_t thread = CLONE_THREAD | CLONE_VM | CLONE_SIGHAND | CLONE_FILES;
  if (auto st = allow(ctx, "clone", {SCMP_A0(SCMP_CMP_MASKED_EQ, thread, thread)}); !st) return st;
  // clone3's flags are behind a pointer: refused so that the C library falls back to clone.
  if (auto st = rule(ctx, SCMP_ACT_ERRNO(ENOSYS), "clone3", {}); !st) return st;
  // Its own socket: send and receive, no address and no ancillary data. The calls that could
  // pass descriptors (sendmsg, recvmsg) carry them behind a pointer the filter cannot read, so
  // they are refused whole; a reader has no descriptor worth passing, and needs none passed.
  if (auto st = allow(ctx, "sendto", {SCMP_A4(SCMP_CMP_EQ, none)}); !st) return st;
  if (auto st = allow(ctx, "recvfrom", {SCMP_A4(SCMP_CMP_EQ, none)}); !st) return st;
  // Signals to itself only (raise and abort among them): the scanner and the other readers
  // run as the same user.
  for (const char* name : {"kill", "tgkill"}) {
    if (auto st = allow(ctx, name, {SCMP_A0(SCMP_CMP_EQ, self)}); !st) return st;
  }
  // Its own limits, read (or lowered); another process's never.
  for (scmp_datum_t pid : {none, self}) {
    if (auto st = allow(ctx, "prlimit64", {SCMP_A0(SCMP_CMP_EQ, pid)}); !st) return st;
  }
  // The CPUs a thread may run on, read only: the C library asks it of a thread by its id
  // (pthread_getattr_np), which the filter cannot tell from another process's.
  if (auto st = allow(ctx, "sched_getaffinity"); !st) return st;
#ifdef VELMORANDI_SANITIZER_RUNTIME
  // A sanitizer tells whether memory can be read by writing it to a pipe of its own.
  for (const char* name : {"pipe", "pipe2"}) {
    if (auto st = allow(ctx, name); !st) return st;
  }
#endif
  // A descriptor's flags read or close-on-exec set; no lock, no duplicate, no owner for signals.
  for (int cmd : {F_GETFD, F_SETFD, F_GETFL}) {
    if (auto st = allow(ctx, "fcntl", {SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(cmd))}); !st) return st;
  }
  // Its own name, and what it may ask of its own state.
  for (int option : {PR_SET_NAME, PR_GET_NAME, PR_GET_DUMPABLE, PR_GET_NO_NEW_PRIVS, PR_GET_SECCOMP,
                     PR_CAPBSET_READ}) {
    if (auto st = allow(ctx, "prctl", {SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(option))}); !st) {
      return st;
    }
  }
  return {};
}

Result<void> installFilter() {
  filter f{seccomp_init(SCMP_ACT_ERRNO(EPERM))};
  if (f.ctx == nullptr) return Error("seccomp_init failed");
  // Every thread the reader has already started (its lifeline's) gets the filter too.
  if (int rc = seccomp_attr_set(f.ctx, SCMP_FLTATR_CTL_TSYNC, 1); rc != 0) {
    return Error(std::string("seccomp thread sync: ") + std::strerror(-rc));
  }
  // A call made through another architecture's entry (int 0x80) ends the reader.
  (void)seccomp_attr_set(f.ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  // The kernel's own errno when it refuses the filter, not libseccomp's ECANCELED.
  (void)seccomp_attr_set(f.ctx, SCMP_FLTATR_API_SYSRAWRC, 1);
  if (auto st = addRules(f.ctx); !st) return st;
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

void LimitResources() {
#ifndef VELMORANDI_ADDRESS_SANITIZER
  setLimit(RLIMIT_AS, kReaderAddressSpace);
#endif
  rlimit cpu{kReaderCpuLimit, kReaderCpuLimitHard};
  (void)::setrlimit(RLIMIT_CPU, &cpu);
}

std::vector<std::string> Confine() {
  std::vector<std::string> missing;
  startSymbolizer();
  // The log's time stamps need the time zone, which is read from a file.
  ::tzset();
  (void)::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  // Not dumpable: no core file and no other process of the user reading its memory.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  setLimit(RLIMIT_CORE, 0);
  setLimit(RLIMIT_NOFILE, kReaderOpenFiles);
  // A write over the size limit fails with EFBIG rather than killing the reader.
  std::signal(SIGXFSZ, SIG_IGN);
  setLimit(RLIMIT_FSIZE, 0);
  dropBoundingSet();
  dropCapabilities();
  if (auto st = installFilter(); !st) {
    missing.push_back("reader: runs without its system-call filter (" + st.error().message() + ")");
  }
  return missing;
}

}  // namespace textextract::readers
