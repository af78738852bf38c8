#include "textextract/reader_sandbox.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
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

namespace textextract::readers {

using doriziveze::common::Error;
using doriziveze::common::Result;

void AddSpawnActions(posix_spawn_file_actions_t* actions) {
  // Failing only for want of memory; the scanner's descriptors are close-on-exec as well.
  (void)posix_spawn_file_actions_addclosefrom_np(actions, kShareFd + 1);
}

namespace {

void setLimit(int resource, rlim_t value) {
  rlimit lim{value, value};
  (void)::setrlimit(resource, &lim);
}

// The reader's log is its standard error, inherited from the scanner: when that is a file,
// a size limit of zero would refuse every line the reader logs.
bool logIsRegularFile() {
  struct stat st {};
  return ::fstat(STDERR_FILENO, &st) == 0 && S_ISREG(st.st_mode);
}

// Empties this thread's capabilities (a reader started by root has them all); the threads a
// reader starts later inherit the empty sets.
void dropCapabilities() {
  (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  (void)::syscall(SYS_capset, &header, data);
}

// Calls refused whatever their arguments.
constexpr const char* kRefused[] = {
    // the network
    "socket", "socketpair", "connect", "bind", "listen", "accept", "accept4",
    // other programs, processes and their memory
    "execve", "execveat", "fork", "vfork", "ptrace", "process_vm_readv", "process_vm_writev",
    "tkill", "pidfd_open", "pidfd_send_signal", "pidfd_getfd",
    // new or changed files
    "creat", "open_by_handle_at", "rename", "renameat", "renameat2", "unlink", "unlinkat",
    "rmdir", "mkdir", "mkdirat", "mknod", "mknodat", "link", "linkat", "symlink", "symlinkat",
    "chmod", "fchmod", "fchmodat", "chown", "fchown", "lchown", "fchownat", "truncate",
    "ftruncate", "fallocate", "utime", "utimes", "utimensat", "futimesat", "setxattr",
    "lsetxattr", "fsetxattr", "removexattr", "lremovexattr", "fremovexattr",
    // what goes around the filter or the limits
    "io_uring_setup", "io_uring_enter", "io_uring_register", "unshare", "setns", "bpf",
    "userfaultfd", "perf_event_open", "keyctl", "add_key", "request_key",
    // the machine's administration, refused already without capabilities
    "mount", "umount2", "pivot_root", "chroot", "move_mount", "open_tree", "fsopen", "fsmount",
    "fsconfig", "fspick", "mount_setattr", "init_module", "finit_module", "delete_module",
    "kexec_load", "kexec_file_load", "reboot", "swapon", "swapoff", "acct", "quotactl",
};

// Calls the C library tries first and replaces by an older one on ENOSYS, whose arguments
// the filter can see: clone3's flags and openat2's are behind a pointer.
constexpr const char* kUnknown[] = {"clone3", "openat2"};

struct filter {
  scmp_filter_ctx ctx;
  ~filter() { seccomp_release(ctx); }
};

Result<void> refuse(scmp_filter_ctx ctx, const char* name, int err, unsigned count,
                    const scmp_arg_cmp* cmp) {
  const int nr = seccomp_syscall_resolve_name(name);
  if (nr == __NR_SCMP_ERROR) return {};  // not a call of this architecture
  const int rc = seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(static_cast<uint32_t>(err)), nr, count, cmp);
  if (rc != 0) return Error(std::string("seccomp rule for ") + name + ": " + std::strerror(-rc));
  return {};
}

Result<void> installFilter() {
  filter f{seccomp_init(SCMP_ACT_ALLOW)};
  if (f.ctx == nullptr) return Error("seccomp_init failed");
  // Every thread the reader has already started (its lifeline's) gets the filter too.
  if (int rc = seccomp_attr_set(f.ctx, SCMP_FLTATR_CTL_TSYNC, 1); rc != 0) {
    return Error(std::string("seccomp thread sync: ") + std::strerror(-rc));
  }
  // The kernel's own errno when it refuses the filter, not libseccomp's ECANCELED.
  (void)seccomp_attr_set(f.ctx, SCMP_FLTATR_API_SYSRAWRC, 1);
  for (const char* name : kRefused) {
    if (auto st = refuse(f.ctx, name, EPERM, 0, nullptr); !st) return st;
  }
  for (const char* name : kUnknown) {
    if (auto st = refuse(f.ctx, name, ENOSYS, 0, nullptr); !st) return st;
  }
  // A new thread shares the process; anything else is a new process.
  const scmp_arg_cmp notThread = SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0);
  if (auto st = refuse(f.ctx, "clone", EPERM, 1, &notThread); !st) return st;
  // One rule per flag, as a rule's comparisons must all hold: any of them refuses the open.
  for (const scmp_datum_t flag : {scmp_datum_t{O_WRONLY}, scmp_datum_t{O_RDWR}, scmp_datum_t{O_CREAT},
                                  scmp_datum_t{O_TRUNC}}) {
    const scmp_arg_cmp open = SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag);
    const scmp_arg_cmp openat = SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag);
    if (auto st = refuse(f.ctx, "open", EPERM, 1, &open); !st) return st;
    if (auto st = refuse(f.ctx, "openat", EPERM, 1, &openat); !st) return st;
  }
  // Signals only to itself (raise and abort among them): the scanner and the other readers
  // run as the same user.
  const scmp_arg_cmp other = SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(::getpid()), 0);
  for (const char* name : {"kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"}) {
    if (auto st = refuse(f.ctx, name, EPERM, 1, &other); !st) return st;
  }
  // Once not dumpable, for good.
  const scmp_arg_cmp dumpable = SCMP_A0(SCMP_CMP_EQ, PR_SET_DUMPABLE, 0);
  if (auto st = refuse(f.ctx, "prctl", EPERM, 1, &dumpable); !st) return st;
  if (int rc = seccomp_load(f.ctx); rc != 0) return Error(std::string("seccomp_load: ") + std::strerror(-rc));
  return {};
}

}  // namespace

// A sanitizer symbolizes its reports through a program it starts on first use, which the
// filter would refuse: it is started now, on an address in the C library (cheap to look up),
// so a confined reader's reports still name their functions and lines.
void startSymbolizer() {
#ifdef VELMORANDI_SANITIZER_RUNTIME
  char out[256];
  __sanitizer_symbolize_pc(reinterpret_cast<void*>(&::getppid), "%F", out, sizeof out);
#endif
}

Result<void> Confine() {
  startSymbolizer();
  (void)::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  // Not dumpable: no core file and no other process of the user reading its memory.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  setLimit(RLIMIT_CORE, 0);
  setLimit(RLIMIT_NOFILE, kReaderOpenFiles);
  // A write over the size limit fails with EFBIG rather than killing the reader.
  std::signal(SIGXFSZ, SIG_IGN);
  if (!logIsRegularFile()) setLimit(RLIMIT_FSIZE, 0);
  dropCapabilities();
  if (auto st = installFilter(); !st) {
    return Error("reader: runs without its system-call filter (" + st.error().message() + ")");
  }
  return {};
}

}  // namespace textextract::readers
