#include "fileutil/regular_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace fileutil {

using doriziveze::common::Error;
using doriziveze::common::Result;

Result<std::uint64_t> CheckRegularFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error("stat " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Error("not a regular file: " + path);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace fileutil
