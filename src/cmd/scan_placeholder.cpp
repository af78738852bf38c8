// Placeholder until the scan lands.
#include <cstdio>

#include "cmd/commands.h"

namespace cmd {

// The same signature is defined in scanfile_command.cpp, so one program can link only one of the
// two files.
int runScanfile(const Args&) {
  std::fprintf(stderr, "this command is not available yet in this build\n");
  return 1;
}

int runScan(const Args&) {
  std::fprintf(stderr, "this command is not available yet in this build\n");
  return 1;
}

int runTextextract(const Args&) {
  std::fprintf(stderr, "this command is not available yet in this build\n");
  // Fails whatever the arguments, with stdout left empty.
  return 1;
}

}  // namespace cmd
