// The command table: usage words, help texts and run actions.
#include "cmd/commands.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "version.h"

namespace cmd {

int runVersion(const Args&) {
  std::printf("Velmorandi %s\n", velmorandi::kVersion);
  return 0;
}

int runEnumerate(const Args&) { return 1; }
int runReport(const Args&) { return 1; }

int Execute(int argc, char** argv) {
  CLI::App app{"Velmorandi is a PII search tool", "velmorandi"};
  app.require_subcommand(0, 1);
  int status = 0;
  Args rest;
  auto* version = app.add_subcommand("version", "Print the version of Velmorandi");
  version->allow_extras();
  version->callback([&] { status = runVersion(version->remaining()); });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    return rc == 0 ? 0 : 1;
  }
  return status;
}

}  // namespace cmd
