// The real `update` command: against this build's endpoint, unreachable here, it fails and
// leaves the executable as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>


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

}  // namespace
