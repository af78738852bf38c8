// gzip reader: any bytes, multi-member streams and bombs stay within the cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "compressutil/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t cap = 1 << 20;
  auto r = compressutil::DecompressGzipBytes(
      std::string_view(reinterpret_cast<const char*>(data), size), cap);
  if (r && r->data.size() > cap) std::abort();
  return 0;
}
