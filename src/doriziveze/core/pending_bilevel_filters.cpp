// Stand-in for the JBIG2 filter until its own file is linked in instead.
#include "doriziveze/core/filter_hooks.h"

namespace doriziveze::core {

Result<std::shared_ptr<StreamEncoder>> newJBIG2DecoderFromStreamHook(
    const PdfObjectStream*, const std::shared_ptr<PdfObjectDictionary>&) {
  return FilterNotAvailable("JBIG2Decode");
}

}  // namespace doriziveze::core
