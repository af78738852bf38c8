// The whole of a file as bytes, for the tests that check what was written: "" when it is
// missing or cannot be read.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

inline std::string ReadWholeFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The entries of a folder, one line each and sorted, to show that a command changed nothing
// there: name, owner, type and mode, modification time, and the bytes of a regular file or
// where a link points. Nothing else is read: a FIFO's read would wait for a writer, a
// device's might never end.
inline std::vector<std::string> FolderState(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string line = e.path().filename().string();
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) {
      out.push_back(line + " gone");
      continue;
    }
    line += " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " " +
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " ";
    if (S_ISREG(st.st_mode)) {
      line += ReadWholeFile(e.path());
    } else if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      line += "-> " + std::filesystem::read_symlink(e.path(), ec).string();
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}
