// What the kernel says of a process in /proc/<pid>/stat, for tests that check how a process
// runs (its state, session, terminal).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The fields after the command's name, the state (field 3) first; empty when the process is
// gone. The name is skipped by its last ')', as it may hold spaces and parentheses.
inline std::vector<std::string> ProcStatFields(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string stat = whole.str();
  std::vector<std::string> fields;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}
