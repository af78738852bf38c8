// The real `update` command: against this build's endpoint, unreachable here, it fails and
// leaves the executable as it was.
#include <gtest/gtest.h>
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

}  // namespace
