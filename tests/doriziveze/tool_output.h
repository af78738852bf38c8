// What a peer tool run as an oracle prints on its standard output.
#pragma once

#include <cstdio>
#include <string>

namespace doriziveze::testing {

// The standard output of the shell command `cmd`; empty when it cannot start.
inline std::string ToolOutput(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace doriziveze::testing
