// The scanner as it ships but for one thing, built for the tests alone: after the number of
// committed writes that VELMORANDI_TEST_STOP_AFTER_WRITES gives, its scan stops itself as
// Ctrl-Z would, for a test to end or resume it at a point it knows whatever the machine's speed.
#include <signal.h>

#include <cstdint>
#include <cstdlib>

#include "cmd/commands.h"
#include "cmd/scan_pipeline.h"

namespace {

int64_t stopAfter = 0;

void stopThere(int64_t writes) {
  if (writes == stopAfter) ::raise(SIGSTOP);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* v = std::getenv("VELMORANDI_TEST_STOP_AFTER_WRITES")) stopAfter = std::strtoll(v, nullptr, 10);
  cmd::afterScanWrite = stopThere;
  return cmd::Main(argc, argv);
}
