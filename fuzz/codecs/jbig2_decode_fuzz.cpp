// JBIG2 decoding under the fuzzing limits. The first byte chooses the road: embedded data
// split into a globals stream (its length in the next two bytes) and a page stream through
// DecodeGlobals and DecodeBytes, or the whole input as a file through Decode and
// DecodePageImage for its first pages.
#include <cstddef>
#include <cstdint>
#include <span>

#include "doriziveze/internal/jbig2/jbig2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace jb = doriziveze::internal::jbig2;
  const auto& limits = doriziveze::common::Limits::Fuzzing();
  if (size < 3) return 0;
  const std::span<const std::uint8_t> in(data + 3, size - 3);
  jb::decoder::Parameters params;
  params.UnpaddedData = true;
  if ((data[0] & 1) == 0) {
    const std::size_t globalsLength = ((std::size_t{data[1]} << 8) | data[2]) % (in.size() + 1);
    std::shared_ptr<jb::Globals> globals;
    if (globalsLength > 0) {
      auto g = jb::DecodeGlobals(in.first(globalsLength));
      if (g.ok()) globals = *g;
    }
    (void)jb::DecodeBytes(in.subspan(globalsLength), params, globals.get(), limits);
    return 0;
  }
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(in.begin(), in.end());
  auto d = jb::decoder::Decode(bytes, params, nullptr, limits);
  if (!d.ok()) return 0;
  auto pages = (*d)->PageNumber();
  if (!pages.ok()) return 0;
  for (std::int64_t p = 1; p <= *pages && p <= 4; ++p) {
    (void)(*d)->DecodePageImage(p);
    (void)(*d)->DecodePage(p);
  }
  return 0;
}
