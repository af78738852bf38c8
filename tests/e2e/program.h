// How the end-to-end tests start a program (the built scanner, a copy of it, or a shell line
// that runs it): in a folder, with its standard streams in files or on a terminal, its signals as a terminal's
// foreground job would have them (a shell's background job would ignore Ctrl-C), and the
// test's environment with some variables set or left out.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../read_file.h"

extern char** environ;

namespace e2e {

struct RunResult {
  int status = -1;  // the exit status; -1 when the program did not start or was killed
  std::string out, err;
};

struct Launch {
  std::vector<std::string> env;    // NAME=value, in place of the test's own value
  std::vector<std::string> unset;  // names of the test's variables left out
  // The standard streams, relative to the folder the program starts in. Output and error
  // are written to fresh files (one file when both name it); input is the test's own when
  // empty, else this file opened for reading and writing (a terminal the program may use).
  std::filesystem::path in;
  std::filesystem::path out = "out.txt";
  std::filesystem::path err = "err.txt";
  // Descriptors of the test's that the program gets as standard streams ({descriptor,
  // stream}), in place of the files above.
  std::vector<std::pair<int, int>> streams;
  // A session of its own: a terminal given as input becomes its controlling terminal.
  bool newSession = false;
};

// Starts `argv` (argv[0] is the program's path) in `cwd`: its process id, or -1.
inline pid_t Start(const std::filesystem::path& cwd, std::vector<std::string> argv, const Launch& how = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  const std::filesystem::path in = how.in.empty() ? how.in : cwd / how.in;
  const std::filesystem::path out = cwd / how.out, err = cwd / how.err;
  if (!in.empty()) posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err == out) {
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  } else if (err == in) {
    posix_spawn_file_actions_adddup2(&fa, 0, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  for (const auto& [fd, stream] : how.streams) posix_spawn_file_actions_adddup2(&fa, fd, stream);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                     (how.newSession ? POSIX_SPAWN_SETSID : 0)));

  auto nameOf = [](const std::string& var) { return var.substr(0, var.find('=')); };
  std::vector<std::string> vars = how.env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string name = nameOf(*e);
    const bool replaced = std::any_of(how.env.begin(), how.env.end(),
                                      [&](const std::string& v) { return nameOf(v) == name; });
    const bool dropped = std::find(how.unset.begin(), how.unset.end(), name) != how.unset.end();
    if (!replaced && !dropped) vars.emplace_back(*e);
  }
  std::vector<char*> args, envp;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argv.at(0).c_str(), &fa, &attr, args.data(), envp.data());
  EXPECT_EQ(failed, 0) << "cannot start " << argv[0];
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return failed == 0 ? pid : -1;
}

// Waits for `pid`, started in `cwd` with `how`, and gives its status and its output files.
inline RunResult Finish(const std::filesystem::path& cwd, pid_t pid, const Launch& how = {}) {
  RunResult r;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = ReadWholeFile(cwd / how.out);
  if (how.err != how.out) r.err = ReadWholeFile(cwd / how.err);
  return r;
}

// Runs `argv` in `cwd` to its end.
inline RunResult Run(const std::filesystem::path& cwd, const std::vector<std::string>& argv, const Launch& how = {}) {
  return Finish(cwd, Start(cwd, argv, how), how);
}

// Runs the shell command line `line` in `cwd` to its end, as std::system would.
inline RunResult RunShell(const std::filesystem::path& cwd, const std::string& line, const Launch& how = {}) {
  return Run(cwd, {"/bin/sh", "-c", line}, how);
}

// A new pseudo-terminal, for programs that should find a user's terminal: `path()` names the
// side they are given, and all they write there is read as it comes, so that none ever waits
// on it. Close() (or the destructor) gives what was read, once every program given the
// terminal has closed it: a side held open until then keeps the reads going.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return;
    }
    path_ = ::ptsname(master_);
    held_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held_ < 0) {
      ADD_FAILURE() << "cannot open " << path_ << ": " << std::strerror(errno);
      return;
    }
    reading_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
          out_.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          break;  // EIO: the terminal's other side is closed
        }
      }
    });
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() { Close(); }

  bool ok() const { return held_ >= 0; }
  const std::string& path() const { return path_; }

  std::string Close() {
    if (held_ >= 0) ::close(held_);  // the last of the other side, once the programs have ended
    held_ = -1;
    if (reading_.joinable()) reading_.join();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    return out_;
  }

 private:
  int master_ = -1, held_ = -1;
  std::string path_, out_;
  std::thread reading_;
};

// Runs `argv` in `cwd` to its end with a new pseudo-terminal as its standard streams and
// controlling terminal, as a user's terminal would be: `out` is all that the terminal got,
// read until the program and all it started have closed it.
inline RunResult RunInTerminal(const std::filesystem::path& cwd, const std::vector<std::string>& argv) {
  RunResult r;
  Terminal terminal;
  if (!terminal.ok()) return r;
  Launch how;
  how.in = how.out = how.err = terminal.path();
  how.newSession = true;
  const pid_t pid = Start(cwd, argv, how);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = terminal.Close();
  return r;
}

#ifdef VELMORANDI_EXE
// The built scanner with `args` (already shell-quoted) after the command words `prefix`
// (a wrapper such as `timeout`, or variables), in `cwd`, to its end.
inline RunResult RunVelmorandi(const std::filesystem::path& cwd, const std::string& args,
                               const std::string& prefix = "", const Launch& how = {}) {
  return RunShell(cwd, prefix + "'" VELMORANDI_EXE "' " + args, how);
}

// Starts the built scanner with `args` in `cwd`.
inline pid_t StartVelmorandi(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                             const Launch& how = {}) {
  std::vector<std::string> argv{VELMORANDI_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return Start(cwd, argv, how);
}
#endif

}  // namespace e2e
