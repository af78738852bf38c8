// The real `update` command: against this build's endpoint, unreachable here, it fails and
// leaves the executable as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../read_file.h"
#include "program.h"

namespace fs = std::filesystem;

namespace {

TEST(UpdateCommand, UnreachableEndpointFailsAndKeepsTheExecutable) {
  fs::path dir = fs::temp_directory_path() / ("velmorandi-e2e-update-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path exe = dir / "velmorandi";
  fs::copy_file(VELMORANDI_EXE, exe, fs::copy_options::overwrite_existing);
  const std::string before = ReadWholeFile(exe);

  const e2e::RunResult r = e2e::Run(dir, {exe.string(), "update"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("/downloads/velmorandi-linux-amd64.zip"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadWholeFile(exe) == before);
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
    e2e::Launch how;
    how.in = how.out = how.err = "/dev/null";
    how.streams = {{p[1], c.closedFd}};
    const pid_t pid = e2e::Start(dir, {exe.string(), c.command}, how);
    ASSERT_GT(pid, 0);
    ::close(p[1]);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(WEXITSTATUS(st), c.status);
  }
  fs::remove_all(dir);
}

}  // namespace
