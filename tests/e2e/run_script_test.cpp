// The `run` script that builds and starts the scanner, against stand-ins for cmake (with the
// build tool's output) and for the built program: what reaches standard output and error when
// the build works, fails, or has nothing to do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../read_file.h"
#include "program.h"

namespace {

namespace fs = std::filesystem;

void WriteScript(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
}

// The stand-in cmake: configuring prints what cmake prints; the dry run answers as ninja does
// when the build is up to date; the build prints ninja's progress lines, then either fails
// with a compiler error or succeeds.
constexpr const char* kFakeCmake = R"sh(
case "$*" in
  *"-- -n"*) [ "$FAKE" = uptodate ] && echo "ninja: no work to do."; exit 0 ;;
  *--build*)
    echo "[1/2] Building CXX object src/main.cpp.o"
    if [ "$FAKE" = buildfails ]; then
      echo "src/main.cpp:3:1: error: expected ';'"
      echo "ninja: build stopped: subcommand failed."
      exit 1
    fi
    echo "[2/2] Linking CXX executable src/velmorandi"
    exit 0 ;;
  *)
    echo "-- Configuring done"
    if [ "$FAKE" = configfails ]; then echo "CMake Error: CMAKE_CXX_COMPILER not set"; exit 1; fi
    exit 0 ;;
esac
)sh";

TEST(RunScript, BuildReportsOnStandardErrorAndOutputIsTheProgramsAlone) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("runscript_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "scripts");
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "build" / "release" / "src");
  fs::copy_file(VELMORANDI_SOURCE_DIR "/run", dir / "run");
  WriteScript(dir / "scripts" / "setup", "exit 0\n");
  WriteScript(dir / "bin" / "cmake", kFakeCmake);
  WriteScript(dir / "build" / "release" / "src" / "velmorandi", "echo \"program $*\"\n");

  struct Case {
    const char* fake;
    int status;
    const char* out;
    std::vector<std::string> errHas;  // in this order
    std::vector<std::string> errLacks;
  };
  const Case kCases[] = {
      {"builds", 0, "program version\n",
       {"[1/2] Building CXX object", "[2/2] Linking CXX executable src/velmorandi\n"},
       {"Configuring done"}},
      {"buildfails", 1, "",
       {"[1/2] Building CXX object", "error: expected ';'", "subcommand failed", "the build failed"},
       {"Configuring done"}},
      {"configfails", 1, "", {"-- Configuring done", "CMake Error: CMAKE_CXX_COMPILER not set"}, {"[1/2]"}},
      {"uptodate", 0, "program version\n", {}, {"[1/2]", "no work to do", "building"}},
  };
  e2e::Launch how;
  how.out = "out";
  how.err = "err";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fake);
    const e2e::RunResult r = e2e::RunShell(
        dir, std::string("FAKE=") + c.fake + " PATH='" + (dir / "bin").string() + "':\"$PATH\" ./run version", how);
    ASSERT_GE(r.status, 0) << "./run did not end by itself";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    const std::string& err = r.err;
    size_t at = 0;
    for (const std::string& s : c.errHas) {
      at = err.find(s, at);
      EXPECT_NE(at, std::string::npos) << s << " in:\n" << err;
      if (at == std::string::npos) break;
    }
    for (const std::string& s : c.errLacks) EXPECT_EQ(err.find(s), std::string::npos) << s << " in:\n" << err;
    if (std::string(c.fake) == "uptodate") {
      EXPECT_EQ(err, "");
    }
  }
  fs::remove_all(dir);
}

}  // namespace

namespace {

// The release build's version text is stamped with the build time when a revision is first
// configured and kept while the revision stays: configured again later (here with a later
// clock, through SOURCE_DATE_EPOCH), the version file is not rewritten, so ./run of an
// unchanged tree rebuilds nothing.
TEST(RunScript, ReleaseVersionIsStampedOncePerRevision) {
  const fs::path dir = fs::path(VELMORANDI_BINARY_DIR) / "fixtures" / ("version-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path version = dir / "src" / "version.cpp";
  auto configure = [&](const char* epoch) {
    // Configured as ./run configures it.
    const std::string cmd = std::string("SOURCE_DATE_EPOCH=") + epoch + " cmake -C '" VELMORANDI_SOURCE_DIR
                            "/cmake/release.cmake' -S '" VELMORANDI_SOURCE_DIR "' -B '" + dir.string() +
                            "' -G Ninja -DBUILD_TESTING=OFF >/dev/null 2>&1";
    return std::system(cmd.c_str());
  };
  ASSERT_EQ(configure("1000000000"), 0);
  const std::string first = ReadWholeFile(version);
  EXPECT_NE(first.find("-1000000000-2001-09-09\""), std::string::npos) << first;
  const auto written = fs::last_write_time(version);
  ASSERT_EQ(configure("2000000000"), 0);
  EXPECT_EQ(ReadWholeFile(version), first);
  EXPECT_EQ(fs::last_write_time(version), written);
  fs::remove_all(dir);
}

}  // namespace
