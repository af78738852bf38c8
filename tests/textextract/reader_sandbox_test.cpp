// What a reader may use: a process confined as a reader is refused each call a fault in its
// parsers could use to reach past its file, and keeps what reading needs; a started reader
// holds none of the scanner's descriptors and shows its confinement in /proc.
#include "textextract/reader_sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/io_uring.h>
#include <linux/openat2.h>
#include <linux/sched.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../pdfiumw/pdf_builder.h"
#include "textextract/textextract.h"

extern char** environ;

namespace {

// What the confined process is given before it is confined: files to read and write, a
// socket to connect.
struct probe {
  std::string dir;       // a directory it may read
  std::string existing;  // a file in it
  int written = -1;      // a file opened for writing before the confinement
  int unconnected = -1;  // a socket made before the confinement
};

// The errno of a failed call, 0 for one that succeeded.
int err(long rc) { return rc < 0 ? errno : 0; }
int openErr(int fd) {
  if (fd >= 0) ::close(fd);
  return err(fd);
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
    {"clone3", ENOSYS, [](const probe&) {
       clone_args a{};
       a.exit_signal = SIGCHLD;
       const long pid = ::syscall(SYS_clone3, &a, sizeof a);
       if (pid == 0) ::_exit(0);
       if (pid > 0) ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
       return err(pid);
     }},
    {"a thread", 0, [](const probe&) {
       int ran = 0;
       std::thread([&] { ran = 1; }).join();
       return ran == 1 ? 0 : -1;
     }},
    {"ptrace", EPERM, [](const probe&) { return err(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)); }},
    {"kill another process", EPERM, [](const probe&) { return err(::kill(::getppid(), 0)); }},
    {"kill the process group", EPERM, [](const probe&) { return err(::kill(0, 0)); }},
    {"kill itself", 0, [](const probe&) { return err(::kill(::getpid(), 0)); }},
    {"read another process's memory", EPERM, [](const probe&) {
       char mine[8], theirs[8];
       iovec local{mine, sizeof mine}, remote{theirs, sizeof theirs};
       return err(::process_vm_readv(::getppid(), &local, 1, &remote, 1, 0));
     }},
    // files
    {"open to read", 0, [](const probe& p) { return openErr(::open(p.existing.c_str(), O_RDONLY)); }},
    {"list a directory", 0, [](const probe& p) {
       DIR* d = ::opendir(p.dir.c_str());
       if (d == nullptr) return errno;
       ::closedir(d);
       return 0;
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
    {"openat2", ENOSYS, [](const probe& p) {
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
    // what would go around the filter or the limits
    {"io_uring", EPERM, [](const probe&) {
       io_uring_params params{};
       return openErr(static_cast<int>(::syscall(SYS_io_uring_setup, 1, &params)));
     }},
    {"a new user namespace", EPERM, [](const probe&) { return err(::unshare(CLONE_NEWUSER)); }},
    {"dumpable again", EPERM, [](const probe&) { return err(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0)); }},
    {"not dumpable", 0, [](const probe&) { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : -1; }},
    {"no new privileges", 0, [](const probe&) { return ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 ? 0 : -1; }},
    {"core files back", EPERM, [](const probe&) {
       rlimit lim{RLIM_INFINITY, RLIM_INFINITY};
       return err(::setrlimit(RLIMIT_CORE, &lim));
     }},
    {"more descriptors", EPERM, [](const probe&) {
       rlimit lim{textextract::readers::kReaderOpenFiles + 1, textextract::readers::kReaderOpenFiles + 1};
       return err(::setrlimit(RLIMIT_NOFILE, &lim));
     }},
};

// What a child reports when it could not confine itself. Only a kernel built without
// filters may refuse them (that road is tested on its own below); anywhere else it is a fault.
const std::string kNotConfined = "not confined: ";
bool kernelHasFilters() { return !(::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0 && errno == EINVAL); }

class ReaderSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.dir = ::testing::TempDir() + "reader_sandbox_" + std::to_string(::getpid());
    ::mkdir(p_.dir.c_str(), 0700);
    p_.existing = p_.dir + "/existing";
    std::ofstream(p_.existing) << "some text";
  }
  void TearDown() override {
    for (const char* name : {"/existing", "/new", "/moved", "/written", "/log"}) ::unlink((p_.dir + name).c_str());
    ::rmdir((p_.dir + "/sub").c_str());
    ::rmdir(p_.dir.c_str());
  }

  // Runs `body` in a child that has confined itself with standard error on `log` (a pipe
  // when -1), and returns what the body wrote to its report pipe, or "" when the child did
  // not end normally. The child ends with _exit: at a normal exit a leak checker would start
  // the tracing the filter refuses.
  std::string inConfinedChild(int log, void (*body)(const probe&, int report)) {
    int rep[2];
    EXPECT_EQ(::pipe2(rep, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(rep[0]);
      int pipeLog[2];
      if (log < 0 && ::pipe(pipeLog) == 0) log = pipeLog[1];
      ::dup2(log, STDERR_FILENO);
      probe p = p_;
      p.written = ::open((p_.dir + "/written").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      p.unconnected = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (auto st = textextract::readers::Confine(); !st) {
        const std::string m = kNotConfined + st.error().message();
        (void)::write(rep[1], m.data(), m.size());
        ::_exit(1);
      }
      body(p, rep[1]);
      ::_exit(0);
    }
    ::close(rep[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(rep[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(rep[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out.rfind(kNotConfined, 0) == 0 && !kernelHasFilters()) return out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << out;
    return out;
  }

  probe p_;
};

TEST_F(ReaderSandbox, EachRefusedCallIsRefusedAndReadingStillWorks) {
  const std::string got = inConfinedChild(-1, [](const probe& p, int report) {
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

// A reader's log is its standard error: when that is a file, the reader can still write its
// lines, though it can open no file for writing.
TEST_F(ReaderSandbox, LogThatIsAFileStaysWritable) {
  const int log = ::open((p_.dir + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(log, 0);
  ASSERT_EQ(::write(log, "before\n", 7), 7);
  const std::string got = inConfinedChild(log, [](const probe& p, int report) {
    const std::string line = std::to_string(err(::write(STDERR_FILENO, "a line\n", 7))) + " " +
                             std::to_string(openErr(::open(p.existing.c_str(), O_WRONLY))) + "\n";
    (void)::write(report, line.data(), line.size());
  });
  ::close(log);
  if (got.rfind(kNotConfined, 0) == 0 && !kernelHasFilters()) GTEST_SKIP() << got;
  EXPECT_EQ(got, "0 " + std::to_string(EPERM) + "\n");
  std::ifstream in(p_.dir + "/log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "before\na line\n");
}

// On a kernel that refuses filters (emulated by a filter of the test's own that refuses to
// add any other), the confinement fails with its reason and the limits are still on.
TEST_F(ReaderSandbox, KernelRefusingTheFilterLeavesTheLimits) {
  int rep[2];
  ASSERT_EQ(::pipe2(rep, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int pipeLog[2];
    if (::pipe(pipeLog) == 0) ::dup2(pipeLog[1], STDERR_FILENO);
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    const scmp_arg_cmp setSeccomp = SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP, 0);
    if (ctx == nullptr || seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(seccomp), 0) != 0 ||
        seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), 1, &setSeccomp) != 0 ||
        seccomp_load(ctx) != 0) {
      ::_exit(3);
    }
    seccomp_release(ctx);
    auto st = textextract::readers::Confine();
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const std::string line = (st ? std::string("confined") : st.error().message()) + "|" +
                             std::to_string(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) + " " +
                             std::to_string(::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0)) + " " +
                             std::to_string(files.rlim_max);
    (void)::write(rep[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(rep[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(rep[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(rep[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const size_t bar = got.find('|');
  ASSERT_NE(bar, std::string::npos) << got;
  EXPECT_EQ(got.substr(0, bar), "reader: runs without its system-call filter (seccomp_load: Invalid argument)");
  EXPECT_EQ(got.substr(bar + 1), "0 1 " + std::to_string(textextract::readers::kReaderOpenFiles));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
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

// A reader started while the scanner holds descriptors that are not close-on-exec holds none
// of them, and runs named, confined and without privileges.
TEST(ReaderProcess, HoldsNothingOfTheScannerAndRunsConfined) {
  const std::string pdf = testpdf::Build({{"Employee SSN 078-05-1120"}});
  // Readers started by earlier tests knew none of the descriptors below: end them, so that
  // the next file starts a new one.
  ASSERT_TRUE(textextract::Extract(textextract::kMimePDF, pdf).ok);
  for (int pid : textextract::DefaultReaderPool().Pids()) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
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

  textextract::Extraction x = textextract::Extract(textextract::kMimePDF, pdf);
  ASSERT_TRUE(x.ok) << x.error;
  const std::vector<int> pids = textextract::DefaultReaderPool().Pids();
  ASSERT_FALSE(pids.empty());
  struct stat log {};
  const bool logIsFile = ::fstat(STDERR_FILENO, &log) == 0 && S_ISREG(log.st_mode);
  for (int pid : pids) {
    SCOPED_TRACE(pid);
    const std::string proc = "/proc/" + std::to_string(pid);
    EXPECT_EQ(readFile(proc + "/comm"), std::string(textextract::readers::kReaderName) + "\n");
    const std::string status = readFile(proc + "/status");
    EXPECT_EQ(lineOf(status, "NoNewPrivs:"), "NoNewPrivs: 1");
    if (kernelHasFilters()) {
      EXPECT_EQ(lineOf(status, "Seccomp:"), "Seccomp: 2");
    }
    EXPECT_EQ(lineOf(status, "CapEff:"), "CapEff: 0000000000000000");
    const std::string limits = readFile(proc + "/limits");
    EXPECT_EQ(lineOf(limits, "Max core file size"), "Max core file size 0 0 bytes");
    EXPECT_EQ(lineOf(limits, "Max open files"), "Max open files 64 64 files");
    if (!logIsFile) {
      EXPECT_EQ(lineOf(limits, "Max file size"), "Max file size 0 0 bytes");
    }

    DIR* d = ::opendir((proc + "/fd").c_str());
    if (d == nullptr && errno == EACCES) {
      GTEST_SKIP() << "a reader is not dumpable: listing its descriptors takes CAP_SYS_PTRACE";
    }
    ASSERT_NE(d, nullptr) << std::strerror(errno);
    std::set<int> fds;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      fds.insert(std::stoi(e->d_name));
      EXPECT_EQ(scanners.count(target(proc + "/fd/" + e->d_name)), 0u) << "descriptor " << e->d_name;
    }
    ::closedir(d);
    // Its socket and lifeline are there; the shared memory's descriptor it closed itself.
    EXPECT_EQ(fds.count(3), 1u);
    EXPECT_EQ(fds.count(4), 1u);
  }
  ::close(file);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::unlink(secret.c_str());
}

}  // namespace
