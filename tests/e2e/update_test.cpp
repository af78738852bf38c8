// The real `update` command: against this build's endpoint, unreachable here, it fails and
// leaves the executable as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;


namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UpdateCommand, UnreachableEndpointFailsAndKeepsTheExecutable) {
  fs::path dir = fs::temp_directory_path() / ("velmorandi-e2e-update-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path exe = dir / "velmorandi";
  fs::copy_file(VELMORANDI_EXE, exe, fs::copy_options::overwrite_existing);
  const std::string before = readFile(exe);

  std::string cmd = "cd '" + dir.string() + "' && ./velmorandi update >out.txt 2>err.txt";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  EXPECT_EQ(readFile(dir / "out.txt"), "");
  EXPECT_NE(readFile(dir / "err.txt").find("/downloads/velmorandi-linux-amd64.zip"), std::string::npos)
      << readFile(dir / "err.txt");
  EXPECT_TRUE(readFile(exe) == before);
  EXPECT_FALSE(fs::exists(dir / "velmorandi_"));
  EXPECT_FALSE(fs::exists(dir / "velmorandi.db"));
  fs::remove_all(dir);
}

// The program's writes to a pipe nobody reads fail instead of killing it with SIGPIPE, also
// when it starts with SIGPIPE at its default: the update still ends with status 1 after its
// error, and `version` ends by itself.
TEST(UpdateCommand, ClosedPipesDoNotKillTheProgram) {
  struct Case {
    const char* command;
    int closedFd;  // standard output or error, a pipe whose reader is gone
    int status;
  };
  const Case kCases[] = {{"update", 2, 1}, {"version", 1, 0}};
  fs::path dir = fs::temp_directory_path() / ("velmorandi-e2e-pipe-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path exe = dir / "velmorandi";
  fs::copy_file(VELMORANDI_EXE, exe, fs::copy_options::overwrite_existing);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ::close(p[0]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 3 - c.closedFd, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], c.closedFd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::string exeArg = exe.string();
    char* argv[] = {exeArg.data(), const_cast<char*>(c.command), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &fa, &attr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(p[1]);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(WEXITSTATUS(st), c.status);
  }
  fs::remove_all(dir);
}

}  // namespace
