// Writes small ZIP archives for tests through libzip.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace ziputil {

// Writes an archive of (name, content) members; a name ending in "/" becomes a folder. Names
// are stored as given, without conversion.
inline void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  std::remove(path.c_str());
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, data] : members) {
    if (!name.empty() && name.back() == '/') {
      ASSERT_GE(zip_dir_add(za, name.c_str(), ZIP_FL_ENC_RAW), 0);
      continue;
    }
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    ASSERT_NE(src, nullptr);
    ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW), 0);
  }
  ASSERT_EQ(zip_close(za), 0);
}

}  // namespace ziputil
