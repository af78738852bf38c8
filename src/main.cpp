// Process entry: the command line runs one command and its status ends the process.
#include "cmd/commands.h"

int main(int argc, char** argv) { return cmd::Execute(argc, argv); }
