// Messages between the scanner and its readers: any bytes, in any pieces, are whole messages
// or a refusal; a message decoded and encoded again is the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "textextract/reader_wire.h"

using namespace textextract::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  assembler a(kMaxMessage);
  // Fed in pieces of a length the first byte chooses, as reads deliver them.
  const size_t piece = size > 0 ? 1 + data[0] % 61 : 1;
  for (size_t at = 0; at < in.size(); at += piece) {
    a.feed(in.substr(at, piece));
    for (;;) {
      auto m = a.next();
      if (!m) return 0;
      if (!*m) break;
      const std::string& p = (*m)->payload;
      switch ((*m)->k) {
        case kind::request: {
          auto r = decodeRequest(p);
          if (r && encodeRequest(*r).substr(kHeaderSize) != p) std::abort();
          break;
        }
        case kind::result: {
          auto r = decodeReply(p);
          if (r && encodeReply(*r).substr(kHeaderSize) != p) std::abort();
          break;
        }
        case kind::phase: {
          auto r = decodePhase(p);
          if (r && encodePhase(r->ocr, r->request).substr(kHeaderSize) != p) std::abort();
          break;
        }
        case kind::image: {
          auto r = decodeImageDone(p);
          if (r && encodeImageDone(*r).substr(kHeaderSize) != p) std::abort();
          break;
        }
        case kind::lost: {
          auto r = decodeImageLost(p);
          if (r && encodeImageLost(*r).substr(kHeaderSize) != p) std::abort();
          break;
        }
        case kind::child:
        case kind::ended: {
          auto r = decodeChild(p);
          if (r && encodeChild((*m)->k, *r).substr(kHeaderSize) != p) std::abort();
          break;
        }
        case kind::ready:
          break;
      }
    }
  }
  return 0;
}
