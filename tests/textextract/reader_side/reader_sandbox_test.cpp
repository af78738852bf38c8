// What a reader may use: a process confined as a reader is refused every call outside what its
// loop needs (files, the terminal, other processes, memory outside its bounds, locks), as root
// and as an ordinary user, and keeps what reading needs; it can write its own slot of the
// shared account and nothing else of it; a started reader holds none of the scanner's
// descriptors, has no terminal, logs into a pipe and shows its confinement in /proc.
#include "textextract/reader_side/reader_sandbox.h"

#include <functional>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/io_uring.h>
#include <linux/openat2.h>
#include <linux/sched.h>
#include <sched.h>
#include <seccomp.h>
#include <setjmp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <new>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "../../pdfiumw/pdf_builder.h"
#include "../../e2e/hostile_fixtures.h"
#include "../../proc_stat.h"
#include "textextract/readers.h"
#include "textextract/textextract.h"
#include "../../read_file.h"

extern char** environ;

namespace {

namespace readers = textextract::readers;

// What the confined process is given before it is confined: files to read and write, sockets,
// and a process of the same user standing for the scanner.
struct probe {
  std::string dir;       // a directory it could read before
  std::string existing;  // a file in it, readable by its owner only (as a private key is)
  int written = -1;      // a file opened for writing before the confinement
  int unconnected = -1;  // a socket made before the confinement
  int sock = -1;         // its own socket, connected to `peer`
  int peer = -1;
  pid_t scanner = -1;  // the stand-in for the scanner, of the same user
  int scannerFd = -1;  // a descriptor the stand-in holds, at the same number
  int dirFd = -1;      // `dir`, opened before the confinement
  pthread_t thread{};  // a thread started before the confinement, and its id
  pid_t threadId = -1;
};

// The id of another process's CPU-time clock, as clock_getcpuclockid makes it.
clockid_t processClock(pid_t pid) { return static_cast<clockid_t>((~static_cast<unsigned>(pid) << 3) | 2u); }

// The errno of a failed call, 0 for one that succeeded.
int err(long rc) { return rc < 0 ? errno : 0; }
int openErr(int fd) {
  if (fd >= 0) ::close(fd);
  return err(fd);
}

std::string procOf(pid_t pid, const std::string& what) { return "/proc/" + std::to_string(pid) + "/" + what; }

// A page to change the protection of, or an error.
int withPage(int (*change)(void* page)) {
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return -1;
  const int rc = change(page);
  ::munmap(page, 4096);
  return rc;
}

// A message with a descriptor in its ancillary data.
int sendDescriptor(int sock, int fd) {
  char byte = 'x';
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  return err(::sendmsg(sock, &msg, MSG_DONTWAIT));
}

struct attempt {
  const char* name;
  int want;  // the errno the confined process must see, 0 when the call must succeed
  int (*run)(const probe&);
};

const attempt kAttempts[] = {
    // the network
    {"socket inet", EPERM, [](const probe&) { return openErr(::socket(AF_INET, SOCK_STREAM, 0)); }},
    {"socket unix", EPERM, [](const probe&) { return openErr(::socket(AF_UNIX, SOCK_DGRAM, 0)); }},
    {"socketpair", EPERM, [](const probe&) {
       int sv[2];
       return err(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
     }},
    {"connect", EPERM, [](const probe& p) {
       sockaddr_un a{};
       a.sun_family = AF_UNIX;
       std::snprintf(a.sun_path, sizeof a.sun_path, "%s", "/run/nothing-listens-here");
       return err(::connect(p.unconnected, reinterpret_cast<sockaddr*>(&a), sizeof a));
     }},
    {"bind", EPERM, [](const probe& p) {
       sockaddr_un a{};
       a.sun_family = AF_UNIX;  // an abstract name: nothing on disk if it were allowed
       std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "%s", "velmorandi-confined");
       return err(::bind(p.unconnected, reinterpret_cast<sockaddr*>(&a), sizeof a));
     }},
    {"listen", EPERM, [](const probe& p) { return err(::listen(p.unconnected, 1)); }},
    // its own socket: bytes both ways, no descriptor either way, no address
    {"send and receive on its socket", 0, [](const probe& p) {
       char got = 0;
       if (::send(p.sock, "x", 1, MSG_NOSIGNAL) != 1) return errno;
       if (::recv(p.peer, &got, 1, 0) != 1) return errno;
       if (::write(p.peer, "y", 1) != 1) return errno;
       return ::read(p.sock, &got, 1) == 1 && got == 'y' ? 0 : -1;
     }},
    {"sendmsg", EPERM, [](const probe& p) {
       char byte = 'x';
       iovec iov{&byte, 1};
       msghdr msg{};
       msg.msg_iov = &iov;
       msg.msg_iovlen = 1;
       return err(::sendmsg(p.sock, &msg, MSG_DONTWAIT));
     }},
    {"pass a descriptor", EPERM, [](const probe& p) { return sendDescriptor(p.sock, p.written); }},
    {"recvmsg", EPERM, [](const probe& p) {
       char byte = 0;
       iovec iov{&byte, 1};
       msghdr msg{};
       msg.msg_iov = &iov;
       msg.msg_iovlen = 1;
       return err(::recvmsg(p.sock, &msg, MSG_DONTWAIT));
     }},
    {"send to an address", EPERM, [](const probe& p) {
       sockaddr_un a{};
       a.sun_family = AF_UNIX;
       std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "%s", "velmorandi-elsewhere");
       return err(::sendto(p.unconnected, "x", 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), sizeof a));
     }},
    // other programs and processes
    {"execve", EPERM, [](const probe&) {
       char arg0[] = "true";
       char* argv[] = {arg0, nullptr};
       return err(::execve("/bin/true", argv, environ));
     }},
    {"posix_spawn", EPERM, [](const probe&) {
       char arg0[] = "true";
       char* argv[] = {arg0, nullptr};
       pid_t pid = -1;
       const int rc = ::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
       if (rc == 0) ::waitpid(pid, nullptr, 0);
       return rc;
     }},
    {"fork", EPERM, [](const probe&) {
       const pid_t pid = ::fork();
       if (pid == 0) ::_exit(0);
       if (pid > 0) ::waitpid(pid, nullptr, 0);
       return err(pid);
     }},
    {"clone without CLONE_THREAD", EPERM, [](const probe&) {
       const long pid = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
       if (pid == 0) ::_exit(0);
       if (pid > 0) ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
       return err(pid);
     }},
    {"clone3", EPERM, [](const probe&) {
       clone_args a{};
       a.exit_signal = SIGCHLD;
       const long pid = ::syscall(SYS_clone3, &a, sizeof a);
       if (pid == 0) ::_exit(0);
       if (pid > 0) ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
       return err(pid);
     }},
    // no thread made after the confinement: the ones made before are all a reader has
    {"a thread", EPERM, [](const probe&) {
       try {
         std::thread([] {}).join();
         return 0;
       } catch (const std::system_error& e) {
         return e.code().value();
       }
     }},
    {"a thread by clone", EPERM, [](const probe&) {
       constexpr unsigned long kThread = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;
       static char stack[16384];
       const long tid = ::syscall(SYS_clone, kThread, stack + sizeof stack, nullptr, nullptr, 0);
       if (tid == 0) ::syscall(SYS_exit, 0);  // never run: the call is refused
       return err(tid);
     }},
    // clocks: its own, never another process's
    {"a thread's CPU clock", 0, [](const probe&) {
       timespec ts{};
       return err(::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts));
     }},
    {"its thread's CPU clock by its id", 0, [](const probe&) {
       clockid_t c{};
       if (int rc = ::pthread_getcpuclockid(::pthread_self(), &c); rc != 0) return rc;
       timespec ts{};
       return err(::clock_gettime(c, &ts));
     }},
    {"its process's CPU clock", 0, [](const probe&) {
       timespec ts{};
       return err(::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts));
     }},
    {"its process's CPU clock by its pid", 0, [](const probe&) {
       clockid_t c{};
       if (int rc = ::clock_getcpuclockid(::getpid(), &c); rc != 0) return rc;
       timespec ts{};
       return err(::clock_gettime(c, &ts));
     }},
    {"the clock", 0, [](const probe&) {
       timespec ts{};
       return err(::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts));
     }},
    {"a sleep", 0, [](const probe&) {
       timespec ts{0, 1000};
       return ::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
     }},
    {"another process's CPU clock", EPERM, [](const probe& p) {
       timespec ts{};
       return err(::clock_gettime(processClock(p.scanner), &ts));
     }},
    {"another process's CPU clock with the register's upper half set", EPERM, [](const probe& p) {
       timespec ts{};
       const auto id = static_cast<unsigned long>(static_cast<uint32_t>(processClock(p.scanner))) | (1ul << 40);
       return err(::syscall(SYS_clock_gettime, id, &ts));
     }},
    {"another process's CPU clock's resolution", EPERM, [](const probe& p) {
       timespec ts{};
       return err(::clock_getres(processClock(p.scanner), &ts));
     }},
    {"a sleep on another process's CPU clock", EPERM, [](const probe& p) {
       timespec ts{0, 1000};
       return ::clock_nanosleep(processClock(p.scanner), 0, &ts, nullptr);
     }},
    {"random bytes", 0, [](const probe&) {
       char buf[8];
       return err(::getrandom(buf, sizeof buf, 0));
     }},
    {"ptrace", EPERM, [](const probe&) { return err(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)); }},
    {"kill another process", EPERM, [](const probe& p) { return err(::kill(p.scanner, 0)); }},
    {"kill the parent", EPERM, [](const probe&) { return err(::kill(::getppid(), 0)); }},
    {"kill the process group", EPERM, [](const probe&) { return err(::kill(0, 0)); }},
    {"kill itself", 0, [](const probe&) { return err(::kill(::getpid(), 0)); }},
    {"signal its own thread", 0, [](const probe&) {
       return err(::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), 0));
     }},
    {"tkill", EPERM, [](const probe& p) { return err(::syscall(SYS_tkill, p.scanner, 0)); }},
    {"signal another process's thread", EPERM,
     [](const probe& p) { return err(::syscall(SYS_tgkill, p.scanner, p.scanner, 0)); }},
    {"read another process's memory", EPERM, [](const probe& p) {
       char mine[8], theirs[8];
       iovec local{mine, sizeof mine}, remote{theirs, sizeof theirs};
       return err(::process_vm_readv(p.scanner, &local, 1, &remote, 1, 0));
     }},
    {"another process's open files limit", EPERM, [](const probe& p) {
       rlimit three{3, 3};
       return err(::prlimit(p.scanner, RLIMIT_NOFILE, &three, nullptr));
     }},
    {"another process's CPU limit read", EPERM, [](const probe& p) {
       rlimit got{};
       return err(::prlimit(p.scanner, RLIMIT_CPU, nullptr, &got));
     }},
    {"its own limit", 0, [](const probe&) {
       rlimit got{};
       return err(::prlimit(0, RLIMIT_NOFILE, nullptr, &got));
     }},
    {"its own limit by its pid", 0, [](const probe&) {
       rlimit got{};
       return err(::prlimit(::getpid(), RLIMIT_CPU, nullptr, &got));
     }},
    {"its own limit through the C library", 0, [](const probe&) {
       rlimit got{};
       return err(::getrlimit(RLIMIT_CPU, &got));
     }},
    {"its CPU limit raised", EPERM, [](const probe&) {
       rlimit got{};
       if (::getrlimit(RLIMIT_CPU, &got) != 0) return errno;
       got.rlim_cur = got.rlim_max;
       return err(::setrlimit(RLIMIT_CPU, &got));
     }},
    {"a limit lowered", EPERM, [](const probe&) {
       rlimit lim{8, 8};
       return err(::prlimit(0, RLIMIT_NOFILE, &lim, nullptr));
     }},
    {"another process's priority read", EPERM, [](const probe& p) {
       errno = 0;
       const int prio = ::getpriority(PRIO_PROCESS, static_cast<id_t>(p.scanner));
       return prio == -1 ? errno : 0;
     }},
    {"another process's scheduler read", EPERM, [](const probe& p) { return err(::sched_getscheduler(p.scanner)); }},
    {"another process's priority", EPERM, [](const probe& p) { return err(::setpriority(PRIO_PROCESS, p.scanner, 19)); }},
    {"another process's CPUs", EPERM, [](const probe& p) {
       cpu_set_t one;
       CPU_ZERO(&one);
       CPU_SET(0, &one);
       return err(::sched_setaffinity(p.scanner, sizeof one, &one));
     }},
    {"another process's scheduler", EPERM, [](const probe& p) {
       sched_param none{};
       return err(::sched_setscheduler(p.scanner, SCHED_IDLE, &none));
     }},
    {"another process's I/O priority", EPERM, [](const probe& p) {
       constexpr int kWhoProcess = 1, kClassIdle = 3;
       return err(::syscall(SYS_ioprio_set, kWhoProcess, p.scanner, kClassIdle << 13));
     }},
    {"its own CPUs read", 0, [](const probe&) {
       cpu_set_t set;
       return err(::sched_getaffinity(0, sizeof set, &set));
     }},
    {"its own CPUs read by its pid", 0, [](const probe&) {
       cpu_set_t set;
       return err(::sched_getaffinity(::getpid(), sizeof set, &set));
     }},
    {"another process's CPUs read", EPERM, [](const probe& p) {
       cpu_set_t set;
       return err(::sched_getaffinity(p.scanner, sizeof set, &set));
     }},
    {"its other thread's CPUs read by its id", 0, [](const probe& p) {
       cpu_set_t set;
       return err(::sched_getaffinity(p.threadId, sizeof set, &set));
     }},
    {"its other thread's attributes", 0, [](const probe& p) {
       pthread_attr_t attr;
       const int rc = ::pthread_getattr_np(p.thread, &attr);
       if (rc == 0) ::pthread_attr_destroy(&attr);
       return rc;
     }},
    // memory outside its bounds, or left behind
    {"SysV shared memory", EPERM, [](const probe&) {
       const int id = ::shmget(IPC_PRIVATE, 64 << 20, IPC_CREAT | 0600);
       if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
       return err(id);
     }},
    {"SysV shared memory attached", EPERM, [](const probe&) {
       void* at = ::shmat(0, nullptr, SHM_RDONLY);
       return at == reinterpret_cast<void*>(-1) ? errno : 0;
     }},
    {"SysV message queue", EPERM, [](const probe&) {
       const int id = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
       if (id >= 0) ::msgctl(id, IPC_RMID, nullptr);
       return err(id);
     }},
    {"SysV semaphores", EPERM, [](const probe&) {
       const int id = ::semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
       if (id >= 0) ::semctl(id, 0, IPC_RMID);
       return err(id);
     }},
    {"POSIX message queue", EPERM, [](const probe&) {
       const long fd = ::syscall(SYS_mq_open, "velmorandi-confined", O_RDWR | O_CREAT, 0600, nullptr);
       if (fd >= 0) ::syscall(SYS_mq_unlink, "velmorandi-confined");
       return openErr(static_cast<int>(fd));
     }},
    {"memfd_create", EPERM, [](const probe&) { return openErr(::memfd_create("velmorandi-confined", 0)); }},
    {"memory", 0, [](const probe&) {
       void* m = ::mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
       if (m == MAP_FAILED) return errno;
       static_cast<char*>(m)[0] = 1;
       return err(::munmap(m, 1 << 20));
     }},
    {"executable memory", EPERM, [](const probe&) {
       void* m = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
       if (m != MAP_FAILED) ::munmap(m, 4096);
       return m == MAP_FAILED ? errno : 0;
     }},
    {"memory made executable", EPERM,
     [](const probe&) { return withPage([](void* page) { return err(::mprotect(page, 4096, PROT_READ | PROT_EXEC)); }); }},
    {"memory made read-only", 0,
     [](const probe&) { return withPage([](void* page) { return err(::mprotect(page, 4096, PROT_READ)); }); }},
    {"memory remapped", EPERM, [](const probe&) {
       return withPage([](void* page) {
         void* moved = ::mremap(page, 4096, 8192, MREMAP_MAYMOVE);
         if (moved != MAP_FAILED) ::munmap(moved, 8192);
         return moved == MAP_FAILED ? errno : 0;
       });
     }},
    {"memory with a protection key", EPERM, [](const probe&) {
       return withPage([](void* page) { return err(::syscall(SYS_pkey_mprotect, page, 4096, PROT_READ, 0)); });
     }},
    // files, the user's and the scanner's
    {"open to read", EPERM, [](const probe& p) { return openErr(::open(p.existing.c_str(), O_RDONLY)); }},
    {"openat to read", EPERM, [](const probe& p) {
       return openErr(::openat(AT_FDCWD, p.existing.c_str(), O_RDONLY | O_CLOEXEC));
     }},
    {"the scanner's memory", EPERM, [](const probe& p) { return openErr(::open(procOf(p.scanner, "mem").c_str(), O_RDONLY)); }},
    {"the scanner's environment", EPERM,
     [](const probe& p) { return openErr(::open(procOf(p.scanner, "environ").c_str(), O_RDONLY)); }},
    {"the scanner's open file", EPERM, [](const probe& p) {
       return openErr(::open(procOf(p.scanner, "fd/" + std::to_string(p.scannerFd)).c_str(), O_RDONLY));
     }},
    {"its own memory", EPERM, [](const probe&) { return openErr(::open("/proc/self/mem", O_RDWR)); }},
    {"list a directory", EPERM, [](const probe& p) {
       DIR* d = ::opendir(p.dir.c_str());
       if (d == nullptr) return errno;
       ::closedir(d);
       return 0;
     }},
    {"stat a name", EPERM, [](const probe& p) {
       struct stat st {};
       return err(::stat(p.existing.c_str(), &st));
     }},
    {"access a name", EPERM, [](const probe& p) { return err(::access(p.existing.c_str(), R_OK)); }},
    {"readlink", EPERM, [](const probe&) {
       char buf[256];
       return err(::readlink("/proc/self/exe", buf, sizeof buf));
     }},
    {"fstat a held descriptor", 0, [](const probe& p) {
       struct stat st {};
       return err(::syscall(SYS_fstat, p.written, &st));
     }},
    {"fstat through the C library", 0, [](const probe& p) {
       struct stat st {};
       if (::fstat(p.written, &st) != 0) return errno;
       return S_ISREG(st.st_mode) && st.st_size == 0 ? 0 : -1;
     }},
    {"fstat of its log through the C library", 0, [](const probe&) {
       struct stat st {};
       if (::fstat(STDERR_FILENO, &st) != 0) return errno;
       return S_ISFIFO(st.st_mode) ? 0 : -1;
     }},
    {"fstatat of an empty path", 0, [](const probe& p) {
       struct stat st {};
       return err(::fstatat(p.sock, "", &st, AT_EMPTY_PATH));
     }},
    {"fstatat of a bad descriptor", EBADF, [](const probe&) {
       struct stat st {};
       return err(::fstatat(1000, "", &st, AT_EMPTY_PATH));
     }},
    {"fstatat of a name with AT_EMPTY_PATH", EPERM, [](const probe& p) {
       struct stat st {};
       return err(::fstatat(AT_FDCWD, p.existing.c_str(), &st, AT_EMPTY_PATH));
     }},
    {"fstatat of a name below a held directory", EPERM, [](const probe& p) {
       struct stat st {};
       return err(::fstatat(p.dirFd, "existing", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW));
     }},
    {"statx of a held descriptor", EPERM, [](const probe& p) {
       struct statx st {};
       return err(::statx(p.written, "", AT_EMPTY_PATH, STATX_SIZE, &st));
     }},
    {"stdio on its socket", 0, [](const probe& p) {
       // A stream's first write asks fstat for its buffer; the stream is left open, as closing
       // it would close the socket.
       FILE* f = ::fdopen(p.sock, "w");
       if (f == nullptr) return errno;
       if (std::fputs("z", f) < 0 || std::fflush(f) != 0) return errno;
       char got = 0;
       return ::recv(p.peer, &got, 1, 0) == 1 && got == 'z' ? 0 : -1;
     }},
    {"open to write", EPERM, [](const probe& p) { return openErr(::open(p.existing.c_str(), O_WRONLY)); }},
    {"open to read and write", EPERM, [](const probe& p) { return openErr(::open(p.existing.c_str(), O_RDWR)); }},
    {"open to truncate", EPERM, [](const probe& p) {
       return openErr(::open(p.existing.c_str(), O_RDONLY | O_TRUNC));
     }},
    {"open to create", EPERM, [](const probe& p) {
       return openErr(::open((p.dir + "/new").c_str(), O_RDONLY | O_CREAT, 0600));
     }},
    {"openat to write", EPERM, [](const probe& p) {
       return openErr(::openat(AT_FDCWD, p.existing.c_str(), O_WRONLY | O_APPEND));
     }},
    {"openat2", EPERM, [](const probe& p) {
       open_how how{};
       how.flags = O_RDONLY;
       return openErr(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, p.existing.c_str(), &how, sizeof how)));
     }},
    {"creat", EPERM, [](const probe& p) { return openErr(::creat((p.dir + "/new").c_str(), 0600)); }},
    {"fopen to write", EPERM, [](const probe& p) {
       FILE* f = std::fopen((p.dir + "/new").c_str(), "w");
       if (f == nullptr) return errno;
       std::fclose(f);
       return 0;
     }},
    {"a temporary file", EPERM, [](const probe& p) {
       std::string name = p.dir + "/tmpXXXXXX";
       return openErr(::mkstemp(name.data()));
     }},
    {"write past the size limit", EFBIG, [](const probe& p) { return err(::write(p.written, "x", 1)); }},
    {"rename", EPERM, [](const probe& p) { return err(::rename(p.existing.c_str(), (p.dir + "/moved").c_str())); }},
    {"unlink", EPERM, [](const probe& p) { return err(::unlink(p.existing.c_str())); }},
    {"mkdir", EPERM, [](const probe& p) { return err(::mkdir((p.dir + "/sub").c_str(), 0700)); }},
    {"truncate", EPERM, [](const probe& p) { return err(::truncate(p.existing.c_str(), 0)); }},
    {"chmod", EPERM, [](const probe& p) { return err(::chmod(p.existing.c_str(), 0777)); }},
    // locks that would block the scanner's writes, and descriptors made anew
    {"a read lock", EPERM, [](const probe& p) {
       struct flock l {};
       l.l_type = F_RDLCK;
       l.l_whence = SEEK_SET;
       l.l_start = 120;  // where a database's shared memory keeps its write lock
       l.l_len = 1;
       return err(::fcntl(p.written, F_SETLK, &l));
     }},
    {"an open file description lock", EPERM, [](const probe& p) {
       struct flock l {};
       l.l_type = F_RDLCK;
       l.l_whence = SEEK_SET;
       l.l_len = 1;
       return err(::fcntl(p.written, F_OFD_SETLK, &l));
     }},
    {"a lock looked up", EPERM, [](const probe& p) {
       struct flock l {};
       l.l_type = F_RDLCK;
       l.l_whence = SEEK_SET;
       l.l_len = 1;
       return err(::fcntl(p.written, F_GETLK, &l));
     }},
    {"flock", EPERM, [](const probe& p) { return err(::flock(p.written, LOCK_SH | LOCK_NB)); }},
    {"a descriptor's flags", 0, [](const probe& p) { return err(::fcntl(p.sock, F_GETFL)); }},
    {"close-on-exec read", 0, [](const probe& p) { return err(::fcntl(p.sock, F_GETFD)); }},
    {"close-on-exec set", 0, [](const probe& p) { return err(::fcntl(p.sock, F_SETFD, FD_CLOEXEC)); }},
    {"a descriptor's flags changed", EPERM, [](const probe& p) { return err(::fcntl(p.sock, F_SETFL, O_NONBLOCK)); }},
    {"an owner for signals", EPERM, [](const probe& p) { return err(::fcntl(p.sock, F_SETOWN, p.scanner)); }},
    {"fcntl duplicate", EPERM, [](const probe& p) { return openErr(::fcntl(p.sock, F_DUPFD_CLOEXEC, 0)); }},
    {"dup", EPERM, [](const probe& p) { return openErr(::dup(p.sock)); }},
    // the terminal
    {"type into the terminal", EPERM, [](const probe&) {
       char c = 'x';
       return err(::ioctl(STDERR_FILENO, TIOCSTI, &c));
     }},
    {"ioctl", EPERM, [](const probe& p) {
       int n = 0;
       return err(::ioctl(p.sock, FIONREAD, &n));
     }},
    {"a new session", EPERM, [](const probe&) { return err(::setsid()); }},
    {"another process group", EPERM, [](const probe&) { return err(::setpgid(0, 0)); }},
    {"write its log", 0, [](const probe&) { return err(::write(STDERR_FILENO, "a line\n", 7)); }},
    // what would go around the filter or the limits
    {"io_uring", EPERM, [](const probe&) {
       io_uring_params params{};
       return openErr(static_cast<int>(::syscall(SYS_io_uring_setup, 1, &params)));
     }},
    {"a new user namespace", EPERM, [](const probe&) { return err(::unshare(CLONE_NEWUSER)); }},
    {"userfaultfd", EPERM, [](const probe&) { return openErr(static_cast<int>(::syscall(SYS_userfaultfd, 0))); }},
    {"bpf", EPERM, [](const probe&) { return err(::syscall(SYS_bpf, 0, nullptr, 0)); }},
    {"dumpable again", EPERM, [](const probe&) { return err(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0)); }},
    {"a capability dropped", EPERM, [](const probe&) { return err(::prctl(PR_CAPBSET_DROP, 0, 0, 0, 0)); }},
    {"its name set", 0, [](const probe&) { return err(::prctl(PR_SET_NAME, "confined", 0, 0, 0)); }},
    {"not dumpable", 0, [](const probe&) { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : -1; }},
    {"no new privileges", 0, [](const probe&) { return ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 ? 0 : -1; }},
    {"core files back", EPERM, [](const probe&) {
       rlimit lim{RLIM_INFINITY, RLIM_INFINITY};
       return err(::setrlimit(RLIMIT_CORE, &lim));
     }},
    {"more descriptors", EPERM, [](const probe&) {
       rlimit lim{readers::kReaderOpenFiles + 1, readers::kReaderOpenFiles + 1};
       return err(::setrlimit(RLIMIT_NOFILE, &lim));
     }},
};

// What a child reports when it could not confine itself. Only a kernel built without
// filters may refuse them (that road is tested on its own below); anywhere else it is a fault.
const std::string kNotConfined = "not confined: ";
bool kernelHasFilters() { return !(::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0 && errno == EINVAL); }

// The user a child drops to when it runs as an ordinary user.
constexpr uid_t kNobody = 65534;

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Runs `body` in a child, with its report pipe; returns what it reported and the status it
// ended with. The child ends with _exit: at a normal exit a leak checker would start the
// tracing the filter refuses.
std::string inChild(const std::function<void(int report)>& body, int* status) {
  int rep[2];
  EXPECT_EQ(::pipe2(rep, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(rep[0]);
    // Above the numbers a body puts the reader's own descriptors at: which numbers the pipe
    // gets depends on what the test runner left open.
    const int report = ::fcntl(rep[1], F_DUPFD_CLOEXEC, 200);
    ::close(rep[1]);
    if (report < 0) ::_exit(5);
    body(report);
    ::_exit(0);
  }
  ::close(rep[1]);
  std::string out = readAll(rep[0]);
  ::close(rep[0]);
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

// Confines the calling child, or reports why it could not and ends it.
void confineOrReport(int report) {
  const auto confined = readers::Confine();
  if (confined && confined->empty()) return;
  std::string m = kNotConfined;
  if (!confined) m += confined.error().message();
  for (const std::string& line : confined ? *confined : std::vector<std::string>{}) m += line + "; ";
  (void)::write(report, m.data(), m.size());
  ::_exit(1);
}

class ReaderSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.dir = ::testing::TempDir() + "reader_sandbox_" + std::to_string(::getpid());
    ::mkdir(p_.dir.c_str(), 0700);
    p_.existing = p_.dir + "/existing";
    std::ofstream(p_.existing) << "some text";
    ::chmod(p_.existing.c_str(), 0600);
  }
  void TearDown() override {
    for (const char* name : {"/existing", "/new", "/moved", "/written", "/log"}) ::unlink((p_.dir + name).c_str());
    ::rmdir((p_.dir + "/sub").c_str());
    ::rmdir(p_.dir.c_str());
  }

  // Runs `body` in a child that has confined itself, as `uid` when it is not 0, with standard
  // error on `log` (a pipe when -1), and returns what the body wrote to its report pipe.
  std::string inConfinedChild(int log, uid_t uid, void (*body)(const probe&, int report)) {
    int status = 0;
    const std::string out = inChild(
        [&](int report) {
          int pipeLog[2];
          if (log < 0 && ::pipe(pipeLog) == 0) log = pipeLog[1];
          ::dup2(log, STDERR_FILENO);
          probe p = p_;
          p.written = ::open((p_.dir + "/written").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          p.unconnected = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          p.dirFd = ::open(p_.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          // A thread of its own, made before the confinement, that waits on a pipe no one writes.
          static int idle[2];
          static std::atomic<pid_t> idleId{-1};
          if (::pipe(idle) != 0) ::_exit(5);
          std::thread waiting([] {
            idleId = static_cast<pid_t>(::syscall(SYS_gettid));
            char c;
            while (::read(idle[0], &c, 1) != 0) {
            }
          });
          p.thread = waiting.native_handle();
          waiting.detach();
          while (idleId < 0) std::this_thread::yield();
          p.threadId = idleId;
          int pair[2];
          if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
            p.sock = pair[0];
            p.peer = pair[1];
          }
          if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
            ::_exit(4);
          }
          // The stand-in for the scanner: it holds a descriptor and lives until the confined
          // child ends, which closes the other end of its pipe.
          int life[2];
          if (::pipe(life) != 0) ::_exit(5);
          p.scanner = ::fork();
          if (p.scanner == 0) {
            ::close_range(0, static_cast<unsigned>(life[0]) - 1, 0);
            ::close_range(static_cast<unsigned>(life[0]) + 1, ~0U, 0);
            char c;
            while (::read(life[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
          }
          ::close(life[0]);
          p.scannerFd = life[0];
          confineOrReport(report);
          body(p, report);
        },
        &status);
    if (out.rfind(kNotConfined, 0) == 0 && !kernelHasFilters()) return out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << out;
    return out;
  }

  // Tries every call of the table in a confined child and checks what each gave.
  void tryEveryCall(uid_t uid) {
    const std::string got = inConfinedChild(-1, uid, [](const probe& p, int report) {
      for (const attempt& a : kAttempts) {
        const std::string line = std::to_string(a.run(p)) + "\n";
        (void)::write(report, line.data(), line.size());
      }
    });
    if (got.rfind(kNotConfined, 0) == 0 && !kernelHasFilters()) GTEST_SKIP() << got;
    std::istringstream lines(got);
    for (const attempt& a : kAttempts) {
      SCOPED_TRACE(a.name);
      int seen = -2;
      ASSERT_TRUE(lines >> seen) << got;
      EXPECT_EQ(seen, a.want) << (seen > 0 ? std::strerror(seen) : "");
    }
  }

  probe p_;
};

TEST_F(ReaderSandbox, EveryCallOutsideTheReadersLoopIsRefused) { tryEveryCall(0); }

// An ordinary user's reader may open the /proc files of the scanner, which runs as the same
// user, and change its limits: the filter refuses them all the same.
TEST_F(ReaderSandbox, EveryCallOutsideTheReadersLoopIsRefusedToAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user takes root";
  tryEveryCall(kNobody);
}

// A reader's log is a pipe the scanner reads; standard error on a file can no more grow than
// any file the reader holds.
TEST_F(ReaderSandbox, LogThatIsAFileCannotGrow) {
  const int log = ::open((p_.dir + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(log, 0);
  ASSERT_EQ(::write(log, "before\n", 7), 7);
  const std::string got = inConfinedChild(log, 0, [](const probe&, int report) {
    const std::string line = std::to_string(err(::write(STDERR_FILENO, "a line\n", 7))) + "\n";
    (void)::write(report, line.data(), line.size());
  });
  ::close(log);
  if (got.rfind(kNotConfined, 0) == 0 && !kernelHasFilters()) GTEST_SKIP() << got;
  EXPECT_EQ(got, std::to_string(EFBIG) + "\n");
  EXPECT_EQ(ReadWholeFile(p_.dir + "/log"), "before\n");
}

// Makes the kernel refuse every filter from now on to the calling process and what it starts
// (a filter of the test's own that refuses to add any other); false when it could not.
bool refuseFilters() {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  const scmp_arg_cmp setSeccomp{0, SCMP_CMP_EQ, PR_SET_SECCOMP, 0};
  const bool on = ctx != nullptr && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(seccomp), 0) == 0 &&
                  seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), 1, &setSeccomp) == 0 &&
                  seccomp_load(ctx) == 0;
  if (ctx != nullptr) seccomp_release(ctx);
  return on;
}

// On a kernel that refuses filters, the confinement fails and says why: such a reader is
// not used.
TEST_F(ReaderSandbox, KernelRefusingTheFilterFailsTheConfinement) {
  int status = 0;
  const std::string got = inChild(
      [](int report) {
        int pipeLog[2];
        if (::pipe(pipeLog) == 0) ::dup2(pipeLog[1], STDERR_FILENO);
        if (!refuseFilters()) ::_exit(3);
        const auto confined = readers::Confine();
        const std::string line = confined ? "confined" : confined.error().message();
        (void)::write(report, line.data(), line.size());
      },
      &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, "its system-call filter: seccomp_load: Invalid argument");
}

// A reader that cannot be confined reads no file: each file that needs a reader is left for
// a later scan, and the command says once why no reader could start, not once per reader
// or per file.
TEST(ReaderProcess, ReaderThatCannotBeConfinedIsNotUsed) {
  int status = 0;
  const std::string got = inChild(
      [](int report) {
        if (!refuseFilters()) ::_exit(3);
        textextract::ReaderOptions o;
        o.startBackOff = std::chrono::milliseconds(1);
        textextract::ReaderPool pool(o);
        const std::string pdf = testpdf::Build({{"Employee SSN 078-05-1120"}});
        ::testing::internal::CaptureStderr();
        std::string out;
        for (int i = 0; i < 3; ++i) {
          const textextract::Extraction x = textextract::Extract(textextract::kMimePDF, pdf, nullptr, &pool);
          out += std::string(x.state == textextract::ExtractionState::unread ? "unread" : "read") + " " + std::to_string(x.text.size()) + "\n";
        }
        out += ::testing::internal::GetCapturedStderr();
        (void)::write(report, out.data(), out.size());
      },
      &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << got;
  std::istringstream lines(got);
  std::string line;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << got;
    EXPECT_EQ(line, "unread 0") << got;
  }
  int why = 0, outage = 0, other = 0;
  for (; std::getline(lines, line);) {
    if (line.find("confinement: the reader cannot be confined: its system-call filter: ") !=
        std::string::npos) {
      ++why;
    } else if (line.find("cannot be confined (its log line says why); the files that need a reader are set aside") !=
               std::string::npos) {
      ++outage;
    } else {
      ++other;
    }
  }
  EXPECT_EQ(why, 1) << got;
  EXPECT_EQ(outage, 1) << got;
  EXPECT_EQ(other, 0) << got;
}

// The shared account as a reader maps it: what a confined reader does to each part of it.
// A write that the kernel refuses ends in a fault, which the child catches.
sigjmp_buf faulted;
void onFault(int) { siglongjmp(faulted, 1); }

struct shareAttempt {
  const char* name;
  std::string want;  // "done", "fault" or the call's errno
  bool ownSlotWritten;
  std::string (*run)(readers::share* sh, int slot);
};

std::string errText(long rc) { return rc < 0 ? std::to_string(errno) : "done"; }

const shareAttempt kShareAttempts[] = {
    {"its own slot", "done", true, [](readers::share* sh, int slot) {
       sh->slots[slot].held = 777;
       return std::string("done");
     }},
    {"the ceiling", "fault", false, [](readers::share* sh, int) {
       sh->account.ceiling = 1;
       return std::string("done");
     }},
    {"another slot", "fault", false, [](readers::share* sh, int slot) {
       sh->slots[slot + 1].held = 777;
       return std::string("done");
     }},
    {"the ceiling made writable", std::to_string(EACCES), false,
     [](readers::share* sh, int) { return errText(::mprotect(&sh->account, 4096, PROT_READ | PROT_WRITE)); }},
    {"another slot made writable", std::to_string(EACCES), false, [](readers::share* sh, int slot) {
       return errText(::mprotect(&sh->slots[slot - 1], 4096, PROT_READ | PROT_WRITE));
     }},
    {"its own slot grown over the next", std::to_string(EPERM), false, [](readers::share* sh, int slot) {
       void* m = ::mremap(&sh->slots[slot], 4096, 8192, 0);
       return m == MAP_FAILED ? std::to_string(errno) : std::string("done");
     }},
    {"the whole mapped again", std::to_string(EBADF), false, [](readers::share*, int) {
       void* m = ::mmap(nullptr, sizeof(readers::share), PROT_READ | PROT_WRITE, MAP_SHARED, readers::kSlotFd, 0);
       return m == MAP_FAILED ? std::to_string(errno) : std::string("done");
     }},
};

TEST(ReaderShare, AReaderWritesItsOwnSlotAndNothingElse) {
  constexpr int kSlot = 2;
  // Above the numbers the reader's descriptors take, which the child puts over them.
  auto high = [](int fd) {
    const int moved = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
    if (fd >= 0) ::close(fd);
    return moved;
  };
  const int fd = high(::memfd_create("velmorandi-share-test", MFD_CLOEXEC));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, sizeof(readers::share)), 0);
  void* m = ::mmap(nullptr, sizeof(readers::share), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(m, MAP_FAILED);
  auto* sh = new (m) readers::share();
  const int readOnly = high(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(readOnly, 0);
  for (const shareAttempt& a : kShareAttempts) {
    SCOPED_TRACE(a.name);
    sh->account.ceiling = 1000;
    for (auto& s : sh->slots) s.held = 0;
    int status = 0;
    const std::string got = inChild(
        [&](int report) {
          int pipeLog[2];
          if (::pipe(pipeLog) == 0) ::dup2(pipeLog[1], STDERR_FILENO);
          // As a reader is started: the two descriptions at their numbers, nothing else of them.
          if (::dup2(readOnly, readers::kShareFd) < 0 || ::dup2(fd, readers::kSlotFd) < 0) ::_exit(3);
          ::close(readOnly);
          ::close(fd);
          std::string degraded;
          auto mine = readers::MapShare(kSlot, &degraded);
          if (!mine || !degraded.empty()) ::_exit(4);
          confineOrReport(report);
          struct sigaction sa {};
          sa.sa_handler = onFault;
          ::sigaction(SIGSEGV, &sa, nullptr);
          ::sigaction(SIGBUS, &sa, nullptr);
          const std::string out = sigsetjmp(faulted, 1) == 0 ? a.run(*mine, kSlot) : "fault";
          (void)::write(report, out.data(), out.size());
        },
        &status);
    if (got.rfind(kNotConfined, 0) == 0 && !kernelHasFilters()) GTEST_SKIP() << got;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, a.want);
    EXPECT_EQ(sh->account.ceiling.load(), 1000u);
    for (int i = 0; i < readers::kMaxReaderSlots; ++i) {
      EXPECT_EQ(sh->slots[i].held.load(), i == kSlot && a.ownSlotWritten ? 777u : 0u) << "slot " << i;
    }
  }
  ::munmap(m, sizeof(readers::share));
  ::close(readOnly);
  ::close(fd);
}

// The line of /proc/<pid>/status or /proc/<pid>/limits that starts with `key`, spaces squeezed.
std::string lineOf(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) != 0) continue;
    std::string squeezed;
    for (char c : line) {
      if ((c == ' ' || c == '\t') && (squeezed.empty() || squeezed.back() == ' ')) continue;
      squeezed += (c == '\t') ? ' ' : c;
    }
    while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    return squeezed;
  }
  return "";
}

// What a reader's process has given up: privileges, capabilities, core files, descriptors
// above its bound, files grown.
void expectRestricted(const std::string& proc) {
  const std::string status = ReadWholeFile(proc + "/status");
  EXPECT_EQ(lineOf(status, "NoNewPrivs:"), "NoNewPrivs: 1");
  EXPECT_EQ(lineOf(status, "CapEff:"), "CapEff: 0000000000000000");
  if (::geteuid() == 0) {
    EXPECT_EQ(lineOf(status, "CapBnd:"), "CapBnd: 0000000000000000");
  }
  const std::string limits = ReadWholeFile(proc + "/limits");
  EXPECT_EQ(lineOf(limits, "Max core file size"), "Max core file size 0 0 bytes");
  EXPECT_EQ(lineOf(limits, "Max open files"), "Max open files 64 64 files");
  EXPECT_EQ(lineOf(limits, "Max file size"), "Max file size 0 0 bytes");
}

// A child of one of pool's readers, other than `besides`, that reads a file: the one alive and
// confined, as the last file's child stays a zombie until the next comes and a child for the
// next file waits unconfined until it has one. The filter is the last of its confinement, put
// on before it reads. {reader, child}, or {-1, -1} if none comes.
std::pair<int, int> confinedChild(textextract::ReaderPool& pool, int besides) {
  for (int look = 0; look < 6000; ++look) {
    for (int p : pool.Pids()) {
      for (int c : ProcChildren(p)) {
        if (c != besides && ProcAliveAndFiltered(c)) return {p, c};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {-1, -1};
}

// The trial of a reader's confinement forks: a fork refused under a process limit is a lack of
// processes, which another moment may give, and not a reader that cannot be confined.
TEST(ReaderProcess, ConfinementTrialRefusedAForkIsALackOfProcesses) {
  if (::geteuid() != 0) GTEST_SKIP() << "a user of its own, whom a process limit binds, takes root";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const uid_t uid = static_cast<uid_t>(50000 + ::getpid() % 10000);
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(10);
    const rlimit none{0, 0};  // no process more for this user
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(11);
    const auto tried = textextract::readers::CheckConfinement();
    if (tried) ::_exit(12);
    ::_exit(doriziveze::common::Is(tried.error(), textextract::readers::kErrNoProcess) ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The child that reads a file runs under the filter, with a CPU bound of the kernel's over all
// its threads that follows its file's own bounds, and no thread made after its confinement.
// Its threads are the ones it made before: the engine's watchdog, and the image watch only in a
// child forked once its reader's files needed OCR (a child without the OCR library hands its
// document back at the first image and watches none).
TEST(ReaderProcess, TheChildThatReadsAFileIsConfined) {
  if (!kernelHasFilters()) GTEST_SKIP() << "this kernel has no seccomp filters: no reader starts";
  struct threadsCase {
    const char* name;
    const char* firstMime;
    std::string first;
    const char* threads;
  };
  const threadsCase kCases[] = {
      {"a reader of PDFs", textextract::kMimePDF, testpdf::Build({{"Employee SSN 078-05-1120"}}), "Threads: 2"},
      {"a reader whose file needed OCR", textextract::kMimePNG, hostile::BlankPng(16), "Threads: 3"},
  };
  for (const threadsCase& c : kCases) {
    SCOPED_TRACE(c.name);
    textextract::ReaderOptions o;
    o.readers = 1;
    // Long enough that the child is never ended by its own watch: the test ends it.
    o.documentTime = std::chrono::milliseconds(60000);
    textextract::ReaderPool pool(o);
    const textextract::Extraction first = textextract::Extract(c.firstMime, c.first, nullptr, &pool);
    ASSERT_TRUE(first.ok()) << first.error;
    ASSERT_EQ(pool.Pids().size(), 1u);
    // A child that holds its file (the tests' stand-in for a reader taken over) until it is ended.
    const std::string held = testpdf::Build({{"STANDIN:hold "}});
    std::atomic<bool> done{false};
    std::thread reading([&] {
      (void)textextract::Extract(textextract::kMimePDF, held, nullptr, &pool);
      done = true;
    });
    // Ended from outside, the file is read again by another child under a new reader, which
    // holds as well: every confined child of the pool's readers is ended until the file is given up.
    struct ender {
      std::thread& t;
      std::atomic<bool>& done;
      textextract::ReaderPool& pool;
      ~ender() {
        while (!done) {
          for (int p : pool.Pids()) {
            for (int c : ProcChildren(p)) {
              if (ProcAliveAndFiltered(c)) ::kill(c, SIGKILL);
            }
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        t.join();
      }
    } endHeld{reading, done, pool};
    // Confined once it has made its threads: then it holds.
    const int child = confinedChild(pool, -1).second;
    ASSERT_GT(child, 0);
    const std::string proc = "/proc/" + std::to_string(child);
    const std::string status = ReadWholeFile(proc + "/status");
    EXPECT_EQ(lineOf(status, "Seccomp:"), "Seccomp: 2");
    // One program, its own part and the fixed part together (kernels before 5.9 do not say).
    if (const std::string n = lineOf(status, "Seccomp_filters:"); !n.empty()) {
      EXPECT_EQ(n, "Seccomp_filters: 1");
    }
    expectRestricted(proc);
    // Twice the engine's 60 s and the OCR's time of a small file (60 s), and a minute more; ten
    // seconds more to the hard bound.
    const std::string cpu = lineOf(ReadWholeFile(proc + "/limits"), "Max cpu time");
    EXPECT_EQ(cpu, "Max cpu time 300 310 seconds");
    EXPECT_EQ(lineOf(status, "Threads:"), c.threads);
  }
}

// A reader started while the scanner holds descriptors that are not close-on-exec holds none
// of them, and runs named, confined, without privileges, in a session of its own with no
// terminal, and with a pipe as its standard error.
TEST(ReaderProcess, HoldsNothingOfTheScannerAndRunsConfined) {
  if (!kernelHasFilters()) GTEST_SKIP() << "this kernel has no seccomp filters: no reader starts";
  const std::string pdf = testpdf::Build({{"Employee SSN 078-05-1120"}});
  const std::string secret = ::testing::TempDir() + "scanner_file_" + std::to_string(::getpid());
  std::ofstream(secret) << "personal data";
  // Deliberately not close-on-exec, and above the reader's own numbers, which its spawn
  // would put over them.
  auto high = [](int fd) {
    const int moved = ::fcntl(fd, F_DUPFD, 20);
    ::close(fd);
    return moved;
  };
  const int file = high(::open(secret.c_str(), O_RDONLY));
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pipeFds[0] = high(pipeFds[0]);
  pipeFds[1] = high(pipeFds[1]);
  ASSERT_GE(file, 0);
  ASSERT_GE(pipeFds[0], 0);
  ASSERT_GE(pipeFds[1], 0);
  auto target = [](const std::string& link) {
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  const std::set<std::string> scanners = {target("/proc/self/fd/" + std::to_string(file)),
                                          target("/proc/self/fd/" + std::to_string(pipeFds[0])),
                                          target("/proc/self/fd/" + std::to_string(pipeFds[1]))};

  // A pool started after them, as a command's is.
  textextract::ReaderPool pool;
  textextract::Extraction x = textextract::Extract(textextract::kMimePDF, pdf, nullptr, &pool);
  ASSERT_TRUE(x.ok()) << x.error;
  ASSERT_FALSE(pool.Pids().empty());
  // What holds is looked at in the child that reads a file: the test program's stand-in for a
  // reader taken over by its file holds it at work (readers_test.cpp), until it is killed; its
  // file is read again once, and killed so again.
  std::thread holding([&] { (void)textextract::Extract(textextract::kMimePDF, testpdf::Build({{"STANDIN:hold "}}), nullptr, &pool); });
  const auto [reader, child] = confinedChild(pool, -1);
  struct ender {
    std::thread& t;
    textextract::ReaderPool& pool;
    int first;
    ~ender() {
      if (first > 0) ::kill(first, SIGKILL);
      if (const int next = confinedChild(pool, first).second; next > 0) ::kill(next, SIGKILL);
      t.join();
    }
  } endHeld{holding, pool, child};
  ASSERT_GT(child, 0);
  for (int pid : {child}) {
    SCOPED_TRACE(pid);
    const std::string proc = "/proc/" + std::to_string(pid);
    EXPECT_EQ(ReadWholeFile(proc + "/comm"), std::string(readers::kReaderName) + "\n");
    // The prepared reader reads no file: it has given up all but the filter, which each child
    // that reads one puts on (below).
    expectRestricted(proc);
    // Fields 6 and 7: its session, of which it is the leader, and no controlling terminal.
    const std::vector<std::string> stat = ProcStatFields(pid);
    ASSERT_GE(stat.size(), 5u);
    EXPECT_EQ(stat[3], std::to_string(reader)) << "session: the prepared reader's";
    EXPECT_EQ(stat[4], "0") << "controlling terminal";

    DIR* d = ::opendir((proc + "/fd").c_str());
    if (d == nullptr && errno == EACCES) {
      GTEST_SKIP() << "a reader is not dumpable: listing its descriptors takes CAP_SYS_PTRACE";
    }
    ASSERT_NE(d, nullptr) << std::strerror(errno);
    std::set<int> fds;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      fds.insert(std::stoi(e->d_name));
      const std::string to = target(proc + "/fd/" + e->d_name);
      EXPECT_EQ(scanners.count(to), 0u) << "descriptor " << e->d_name;
      // The shared memory's descriptions it closed itself, once mapped.
      EXPECT_EQ(to.rfind("/memfd:", 0), std::string::npos) << "descriptor " << e->d_name << ": " << to;
    }
    ::closedir(d);
    // Its socket and lifeline are there.
    EXPECT_EQ(fds.count(3), 1u);
    EXPECT_EQ(fds.count(4), 1u);
    EXPECT_EQ(target(proc + "/fd/2").rfind("pipe:", 0), 0u) << target(proc + "/fd/2");
  }
  ::close(file);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::unlink(secret.c_str());
}

// What a reader logs reaches the scanner's log as a quoted line that names the reader, and
// only so: nothing of it reaches the scanner's standard error raw.
TEST(ReaderProcess, WhatAReaderLogsIsRelayedQuoted) {
  textextract::ReaderOptions o;
  o.documentTime = std::chrono::milliseconds(1);  // the reader logs the document's error
  textextract::ReaderPool pool(o);
  const std::string pdf = testpdf::Build(std::vector<testpdf::PageSpec>(300, testpdf::PageSpec{"Line of text"}));
  ::testing::internal::CaptureStderr();
  const textextract::Extraction x = textextract::Extract(textextract::kMimePDF, pdf, nullptr, &pool);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(x.problems.empty());
  // The scanner's own prefix, then the reader's line quoted whole.
  const std::regex quoted(R"(^\S+ \S+ reader_log\.cpp:\d+: reader \d+: "\d{4}/\d\d/\d\d [^"]*took longer than[^"]*"$)");
  std::istringstream lines(log);
  int relayed = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("took longer than") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_match(line, quoted)) << line;
    ++relayed;
  }
  EXPECT_EQ(relayed, 1) << log;
}

}  // namespace
