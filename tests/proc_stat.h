// What the kernel says of a process in /proc/<pid>/stat and /proc/<pid>/status, for tests and
// benchmarks that check how a process runs (its state, session, terminal, memory).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "read_file.h"

// The fields after the command's name, the state (field 3) first; empty when the process is
// gone. The name is skipped by its last ')', as it may hold spaces and parentheses.
inline std::vector<std::string> ProcStatFields(int pid) {
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  std::vector<std::string> fields;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// The processes /proc/<pid>/task/<pid>/children lists, those forked by its main thread; empty when
// the process is gone. Zombies not yet reaped are listed too.
inline std::vector<int> ProcChildren(int pid) {
  const std::string p = std::to_string(pid);
  std::istringstream listed(ReadWholeFile("/proc/" + p + "/task/" + p + "/children"));
  std::vector<int> pids;
  for (int c; listed >> c;) pids.push_back(c);
  return pids;
}

// A number of /proc/<pid>/status by its key with the colon ("VmHWM:" in kilobytes, "Threads:"
// a count, "Seccomp:" a mode); 0 when the process or the key is gone.
inline long ProcStatusNumber(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

// Whether the process is alive (not a zombie) and runs under a seccomp filter (mode 2): a
// reader's child confined with its file, not the last file's child left unreaped nor the next
// file's waiting for its file.
inline bool ProcAliveAndFiltered(int pid) {
  const std::vector<std::string> stat = ProcStatFields(pid);
  if (stat.empty() || stat[0] == "Z") return false;
  return ProcStatusNumber(pid, "Seccomp:") == 2;
}

// The process's proportional share of the pages it maps, in kilobytes (a page that n processes
// map counts 1/n: the children a reader forks share most of theirs with it); 0 when the process
// is gone.
inline long ProcPssKB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}
