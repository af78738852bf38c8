// The run actions of the commands. Each takes the positional arguments (at most one: the
// command line refuses more) and returns the process exit status. commands.cpp wires them to the
// command line; each action lives in the file of its own feature.
#pragma once

#include <string>
#include <vector>

namespace cmd {

using Args = std::vector<std::string>;

// The usage documentation on the product's site (the root help and the viewer link to it).
inline constexpr const char* kDocsURL = "https://velmorandi.example/docs";

int runRoot(const Args& args);         // terminal viewer
int runEnumerate(const Args& args);
int runReport(const Args& args);
int runScanfile(const Args& args);
int runScan(const Args& args);
int runServe(const Args& args);
int runTextextract(const Args& args);
int runUpdate(const Args& args);
int runVersion(const Args& args);

// Parses the process arguments and runs one command; returns the exit status.
int Execute(int argc, char** argv);

// The process entry: readies the process before any thread starts, then runs Execute.
int Main(int argc, char** argv);

}  // namespace cmd
