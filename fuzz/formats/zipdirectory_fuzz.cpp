// ZIP central-directory reader: any archive bytes. The entries it keeps must lie in the file
// and share no byte, which is what bounds what their members can give out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ziputil/zip_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ziputil::MemoryArchiveBytes in(std::string_view(reinterpret_cast<const char*>(data), size));
  auto entries = ziputil::ReadDirectory(in);
  if (!entries) return 0;
  std::vector<std::pair<uint64_t, uint64_t>> kept;
  for (const auto& e : *entries) {
    if (e.state != ziputil::EntryState::kept) continue;
    if (e.dataEnd <= e.localHeaderOffset || e.dataEnd > size) __builtin_trap();
    kept.emplace_back(e.localHeaderOffset, e.dataEnd);
  }
  std::sort(kept.begin(), kept.end());
  for (size_t i = 1; i < kept.size(); ++i) {
    if (kept[i].first < kept[i - 1].second) __builtin_trap();
  }
  return 0;
}
