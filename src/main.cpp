// Process entry: the logger already writes its date, time and file:line prefix on standard
// error; the command line runs one command and its status ends the process.
#include <csignal>

#include "cmd/commands.h"
#include "textextract/textextract.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a write to a closed pipe or socket fails instead of ending the process
  // Allocator settings, one OpenMP thread per OCR engine (read when the OCR library is
  // opened) and the warm PDF pool, before any thread starts.
  textextract::PrepareProcess(argc, argv);
  return cmd::Execute(argc, argv);
}
