// Process entry: the command line runs one command and its status ends the process.
#include "cmd/commands.h"
#include "textextract/textextract.h"

int main(int argc, char** argv) {
  textextract::PrepareProcess(argv);
  return cmd::Execute(argc, argv);
}
