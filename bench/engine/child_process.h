// Running a peer tool (or this benchmark again) as a child process: its wall time, and its peak
// resident memory as GNU time reports it.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// Runs a command with its output discarded; its wall time in seconds.
inline double RunTool(const char* prog, std::vector<std::string> args) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(prog)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(prog, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The peak resident memory of a command in KB. A child of this process would count the pages
// it shares with it (the kernel keeps the high-water mark across exec); time's own is small
// and the same for every command.
inline long PeakKb(std::vector<std::string> args) {
  namespace fs = std::filesystem;
  const fs::path out = fs::temp_directory_path() / ("velmorandi_bench_rss_" + std::to_string(getpid()));
  std::vector<std::string> cmd{"-f", "%M", "-o", out.string()};
  cmd.insert(cmd.end(), args.begin(), args.end());
  RunTool("/usr/bin/time", cmd);
  long kb = 0;
  std::ifstream(out) >> kb;
  fs::remove(out);
  return kb;
}

}  // namespace bench
