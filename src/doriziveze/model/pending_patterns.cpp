// Stand-ins for the pattern and shading loaders until their own files are linked in instead.

#include "doriziveze/core/errors.h"
#include "doriziveze/model/pattern.h"

namespace doriziveze::model {

Result<std::shared_ptr<PdfPattern>> newPdfPatternFromPdfObject(const core::PdfObjectPtr&) {
  return Error::WrapText(Error(core::ErrNotSupported), "pattern not available in this build");
}

Result<std::shared_ptr<PdfShading>> newPdfShadingFromPdfObject(const core::PdfObjectPtr&) {
  return Error::WrapText(Error(core::ErrNotSupported), "shading not available in this build");
}

}  // namespace doriziveze::model
