// Process entry: the logger already writes its date, time and file:line prefix on standard
// error; the command line runs one command and its status ends the process.
#include "cmd/commands.h"

int main(int argc, char** argv) { return cmd::Main(argc, argv); }
