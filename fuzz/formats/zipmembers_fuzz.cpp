// ZIP member reader (the XLSX road): any archive bytes, reads stopped at a total cap.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ziputil/zip_members.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t total = 0;
  (void)ziputil::ProcessZipBytes(std::string_view(reinterpret_cast<const char*>(data), size), 4096,
                                 [&](std::string_view, std::string_view chunk) {
                                   total += chunk.size();
                                   return total < (4u << 20);
                                 });
  return 0;
}
