// Stand-ins for the CCITTFax and JBIG2 filters until their own files are linked in instead.
#include "doriziveze/core/filter_hooks.h"

namespace doriziveze::core {

Result<std::shared_ptr<StreamEncoder>> newCCITTFaxEncoderFromStreamHook(
    const PdfObjectStream*, const std::shared_ptr<PdfObjectDictionary>&) {
  return FilterNotAvailable("CCITTFaxDecode");
}
Result<std::shared_ptr<StreamEncoder>> newJBIG2DecoderFromStreamHook(
    const PdfObjectStream*, const std::shared_ptr<PdfObjectDictionary>&) {
  return FilterNotAvailable("JBIG2Decode");
}

}  // namespace doriziveze::core
