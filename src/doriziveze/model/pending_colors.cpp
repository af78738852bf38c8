// Stand-ins for the colour operations until the colour layer is in this build: every call
// fails with an error wrapping ErrNotSupported, so callers treat colours as unavailable.
#include "doriziveze/core/errors.h"
#include "doriziveze/model/colorspace.h"

namespace doriziveze::model {

namespace {
Error colorNotAvailable() {
  return Error::WrapText(Error(core::ErrNotSupported), "colour not available in this build");
}
}  // namespace

Result<std::shared_ptr<PdfColor>> PdfColorspace::ColorFromPdfObjects(const std::vector<core::PdfObjectPtr>&) const {
  return colorNotAvailable();
}

Result<std::shared_ptr<PdfColor>> PdfColorspace::ColorToRGB(const PdfColor&) const { return colorNotAvailable(); }

}  // namespace doriziveze::model
