// Opens arbitrary bytes as a PDF, reads its encryption dictionary, tries the empty password and
// one more, and looks up every object, decrypting what the parser hands out.
#include <cstddef>
#include <cstdint>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/stream_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doriziveze;
  if (size > (1u << 20)) return 0;
  common::Bytes bytes(data, data + size);
  auto p = core::NewParser(std::make_unique<common::MemoryReadSeeker>(std::move(bytes)), common::Limits::Fuzzing());
  if (!p) return 0;
  auto enc = (*p)->IsEncrypted();
  if (!enc || !*enc) return 0;
  auto ok = (*p)->Decrypt("U");
  auto rights = (*p)->CheckAccessRights("O");
  (void)rights;
  if (!ok || !*ok) return 0;
  int n = 0;
  for (auto num : (*p)->GetObjectNums()) {
    if (++n > 200) break;
    auto o = (*p)->LookupByNumber(num);
    if (!o) continue;
    if (auto s = core::As<core::PdfObjectStream>(*o)) (void)core::DecodeStream(*s);
  }
  return 0;
}
