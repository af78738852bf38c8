// Content-type detection and the path helpers over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fileutil/content_type.h"
#include "fileutil/path.h"

// Checks that any input, even an empty one, gets a non-empty content type, and that each path part
// is a prefix of the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string type = fileutil::DetectContentType(in);
  if (type.empty() || fileutil::MediaTypeOnly(type).empty()) __builtin_trap();
  (void)fileutil::LowerExt(in);
  for (const fileutil::PathPart& p : fileutil::SplitPath(in)) {
    // "/" is accepted even where the input does not start with it.
    if (in.substr(0, p.Path.size()) != p.Path && p.Path != "/") __builtin_trap();
  }
  (void)fileutil::Clean(in);
  return 0;
}
