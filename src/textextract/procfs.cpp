/*
 * Reads small /proc files through descriptors that stay open, and lists a process's threads from
 * its task directory; failures come back as empty results.
 */
#include "textextract/procfs.h"

#include <dirent.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace textextract::readers {

std::string_view readAgain(int fd, char* buf, size_t size) {
  // Reading at offset 0 leaves the descriptor's position alone, so repeated calls work without
  // seeking; one byte is kept for the NUL that sscanf needs in residentOf.
  const ssize_t n = ::pread(fd, buf, size - 1, 0);
  if (n <= 0) return {};
  buf[n] = '\0';
  return std::string_view(buf, static_cast<size_t>(n));
}

std::vector<pid_t> threadsOf(pid_t pid, size_t most) {
  std::vector<pid_t> tids;
  const std::string tasks = fmt::format("/proc/{}/task", pid);
  DIR* d = ::opendir(tasks.c_str());
  if (d == nullptr) return tids;
  while (tids.size() < most) {
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    char* end = nullptr;
    const long tid = std::strtol(e->d_name, &end, 10);
    // Only names that are wholly a positive number count, which drops "." and "..".
    if (end != e->d_name && *end == '\0' && tid > 0) tids.push_back(static_cast<pid_t>(tid));
  }
  ::closedir(d);
  return tids;
}

std::optional<uint64_t> residentOf(int statm) {
  char buf[128];
  const std::string_view line = readAgain(statm, buf, sizeof buf);
  unsigned long long size = 0, pages = 0;
  if (line.empty() || std::sscanf(buf, "%llu %llu", &size, &pages) != 2) return std::nullopt;
  static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // The second field counts pages: 500 pages of 4096 bytes give 2048000.
  return static_cast<uint64_t>(pages) * page;
}

}  // namespace textextract::readers
