#include "doriziveze/model/colorspace.h"

#include <fmt/format.h>

#include <string>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"

namespace doriziveze::model {

using common::Log;

std::shared_ptr<PdfColorspaceDeviceGray> NewPdfColorspaceDeviceGray() {
  static const auto kGray = std::make_shared<PdfColorspaceDeviceGray>();
  return kGray;
}
std::shared_ptr<PdfColorspaceDeviceRGB> NewPdfColorspaceDeviceRGB() {
  static const auto kRGB = std::make_shared<PdfColorspaceDeviceRGB>();
  return kRGB;
}
std::shared_ptr<PdfColorspaceDeviceCMYK> NewPdfColorspaceDeviceCMYK() {
  static const auto kCMYK = std::make_shared<PdfColorspaceDeviceCMYK>();
  return kCMYK;
}

namespace {

std::shared_ptr<PdfColorspace> deviceSpace(const std::string& name) {
  if (name == "DeviceGray") return NewPdfColorspaceDeviceGray();
  if (name == "DeviceRGB") return NewPdfColorspaceDeviceRGB();
  if (name == "DeviceCMYK") return NewPdfColorspaceDeviceCMYK();
  return nullptr;
}

// Families this build does not load yet, like the object layer's pending filters.
Error notAvailable(const std::string& what) {
  return Error::WrapText(Error(core::ErrNotSupported),
                         fmt::format("colour space not available in this build ({})", what));
}

}  // namespace

Result<std::shared_ptr<PdfColorspace>> NewPdfColorspaceFromPdfObject(const core::PdfObjectPtr& obj) {
  auto direct = core::TraceToDirectObject(obj);
  if (auto name = core::As<core::PdfObjectName>(direct)) {
    if (auto cs = deviceSpace(name->val)) return cs;
    return notAvailable(name->val);
  }
  if (auto arr = core::As<core::PdfObjectArray>(direct); arr && arr->Len() > 0) {
    if (auto first = core::As<core::PdfObjectName>(core::TraceToDirectObject(arr->Get(0)))) {
      if (arr->Len() == 1) {
        if (auto cs = deviceSpace(first->val)) return cs;
      }
      return notAvailable(first->val);
    }
  }
  Log.Debug("colour space object not loaded: {}", direct ? direct->String() : "<nil>");
  return notAvailable(TypeName(direct));
}

}  // namespace doriziveze::model
