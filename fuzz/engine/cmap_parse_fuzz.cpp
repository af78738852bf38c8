// Loads arbitrary bytes as a CMap program under the fuzzing limits (an odd first byte makes it a
// simple font's map), then splits the input and looks a few codes up both ways.
#include <cstddef>
#include <cstdint>

#include "doriziveze/internal/cmap/cmap.h"

using namespace doriziveze;
using internal::cmap::CharCode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  common::ByteView prog(data + 1, size - 1);
  auto r = internal::cmap::LoadCmapFromData(prog, (data[0] & 1) != 0, common::Limits::Fuzzing());
  if (!r) return 0;
  const auto& cm = **r;
  auto [codes, ok] = cm.BytesToCharcodes(prog.sub(0, 256));
  (void)ok;
  for (std::size_t i = 0; i < codes.size() && i < 32; ++i) {
    auto [text, found] = cm.CharcodeToUnicode(codes[i]);
    if (found) (void)cm.StringToCID(text);
    auto [cid, hasCid] = cm.CharcodeToCID(codes[i]);
    if (hasCid) (void)cm.CIDToCharcode(cid);
  }
  for (CharCode c : {CharCode{0}, CharCode{0x41}, CharCode{0xFFFF}, CharCode{0xFFFFFFFF}}) {
    (void)cm.CharcodeToUnicode(c);
    (void)cm.CIDToCharcode(c);
  }
  (void)cm.String();
  (void)cm.CharcodeBytesToUnicode(prog.sub(0, 64));
  // The writer writes a line per code that stands alone: only small maps.
  if (cm.UnicodeCodeCount() < 4096) (void)cm.Bytes();
  return 0;
}
