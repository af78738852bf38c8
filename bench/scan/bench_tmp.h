// The folder the scan benchmarks generate their inputs in: $TMPDIR/velmorandi_<name>_<pid>,
// made fresh on first use and removed at exit.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace benchtmp {

// `name` counts on the first call only.
inline const std::filesystem::path& Root(const std::string& name) {
  // Never destroyed, so the exit handler that removes it can still read it.
  static const std::filesystem::path* root = [&] {
    const char* tmp = std::getenv("TMPDIR");
    auto* r = new std::filesystem::path(std::filesystem::path(tmp ? tmp : "/tmp") /
                                        ("velmorandi_" + name + "_" + std::to_string(::getpid())));
    std::filesystem::remove_all(*r);
    std::filesystem::create_directories(*r);
    std::atexit([] { std::filesystem::remove_all(Root("")); });
    return r;
  }();
  return *root;
}

}  // namespace benchtmp
