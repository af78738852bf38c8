// Stand-ins for the DCT, RunLength, ASCIIHex, ASCII85 and JPX filters until their own files
// are linked in instead of this one.
#include "doriziveze/core/filter_hooks.h"

namespace doriziveze::core {

Result<std::shared_ptr<StreamEncoder>> newDCTEncoderFromStreamHook(const PdfObjectStream*, const MultiEncoder*) {
  return FilterNotAvailable("DCTDecode");
}
Result<std::shared_ptr<StreamEncoder>> newRunLengthEncoderHook() { return FilterNotAvailable("RunLengthDecode"); }
Result<std::shared_ptr<StreamEncoder>> newASCIIHexEncoderHook() { return FilterNotAvailable("ASCIIHexDecode"); }
Result<std::shared_ptr<StreamEncoder>> newASCII85EncoderHook() { return FilterNotAvailable("ASCII85Decode"); }
Result<std::shared_ptr<StreamEncoder>> newJPXEncoderHook() { return FilterNotAvailable("JPXDecode"); }

}  // namespace doriziveze::core
