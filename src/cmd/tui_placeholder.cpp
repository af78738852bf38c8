// Placeholder until the terminal viewer lands.
#include <cstdio>

#include "cmd/commands.h"

namespace cmd {

int runRoot(const Args&) {
  std::fprintf(stderr, "this command is not available yet in this build\n");
  return 1;
}

}  // namespace cmd
