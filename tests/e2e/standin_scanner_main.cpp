// The scanner as it ships but for one thing, built for the tests alone: its readers' children
// run the tests' stand-in for a reader taken over by its file (stand_in_reader.h), so that a
// scan can meet every way a child misbehaves. Readers are copies of this executable.
#include "../textextract/stand_in_reader.h"
#include "cmd/commands.h"

int main(int argc, char** argv) {
  // A copy started as a reader serves here, with the stand-in, and never returns; the scanner
  // goes on as it ships.
  textextract::ServeIfReader(argc, argv, &standin::StandIn);
  return cmd::Main(argc, argv);
}
