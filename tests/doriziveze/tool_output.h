// What a peer tool run as an oracle prints on its standard output.
#pragma once

#include <cstdio>
#include <string>

namespace doriziveze::testing {

struct ToolRun {
  std::string out;  // standard output
  int status = -1;  // the wait status pclose gives; -1 when the command cannot start
};

// Runs the shell command `cmd` and keeps its standard output and wait status.
inline ToolRun RunTool(const std::string& cmd) {
  ToolRun r;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = ::pclose(p);
  }
  return r;
}

// The standard output of the shell command `cmd`; empty when it cannot start.
inline std::string ToolOutput(const std::string& cmd) { return RunTool(cmd).out; }

}  // namespace doriziveze::testing
