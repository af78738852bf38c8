// Usage: startup_bench [benchmark flags]. Each iteration starts one whole process (output to
// /dev/null) in a temporary folder holding a 6-byte text, so the figures are wall time from
// exec to exit: `scanfile` of the text, `version`, and ripgrep on the same text as the peer.
// STARTUP_BENCH_BASELINE=/path/to/an/older/velmorandi adds the same commands for that
// executable, to compare two builds in one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool runQuietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Startup(benchmark::State& state, std::vector<std::string> argv) {
  if (!fs::exists(argv[0])) {
    state.SkipWithError(("missing " + argv[0]).c_str());
    return;
  }
  for (auto _ : state) {
    if (!runQuietly(argv)) {
      state.SkipWithError("the command failed");
      return;
    }
  }
}

void registerFor(const std::string& label, const std::string& exe) {
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"scanfile_tiny", {exe, "scanfile", "tiny.txt"}}, {"version", {exe, "version"}}}) {
    benchmark::RegisterBenchmark((label + "/" + name).c_str(), Startup, args)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path() / ("startup_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "tiny.txt") << "hello\n";
  fs::current_path(dir);  // scanfile keeps its database in the working folder

  registerFor("velmorandi", VELMORANDI_EXE);
  if (const char* base = std::getenv("STARTUP_BENCH_BASELINE")) registerFor("baseline", base);
  benchmark::RegisterBenchmark("rg/tiny", Startup, std::vector<std::string>{"/usr/bin/rg", "hello", "tiny.txt"})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}
