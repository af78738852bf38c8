// Colour spaces: the interface every family implements, the three device spaces and the
// loader that turns a colour-space object into a space. The device spaces hold no data; one
// shared instance of each serves everywhere.
// Thread safety: loaded spaces are not changed afterwards, except that ToPdfObject writes into
// a space's container object.
#pragma once

#include <memory>
#include <vector>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/errors.h"

namespace doriziveze::model {

// A colour value of a space; the colour layer's kinds derive from it. Immutable once made.
class PdfColor {
 public:
  virtual ~PdfColor() = default;
};

// An RGB colour, each component in [0, 1]: what ColorToRGB gives.
class PdfColorDeviceRGB final : public PdfColor {
 public:
  PdfColorDeviceRGB(double r, double g, double b) : rgb{r, g, b} {}
  double R() const { return rgb[0]; }
  double G() const { return rgb[1]; }
  double B() const { return rgb[2]; }
  double rgb[3];
};

class PdfColorspace {
 public:
  virtual ~PdfColorspace() = default;
  // A colour from content-stream operands, and a colour of this space as a PdfColorDeviceRGB.
  // Until the colour layer is in this build both answer an error wrapping ErrNotSupported
  // (pending_colors.cpp).
  [[nodiscard]] virtual Result<std::shared_ptr<PdfColor>> ColorFromPdfObjects(
      const std::vector<core::PdfObjectPtr>& objects) const;
  [[nodiscard]] virtual Result<std::shared_ptr<PdfColor>> ColorToRGB(const PdfColor& color) const;
  // Components per colour: 1 for DeviceGray, 3 for DeviceRGB, 4 for DeviceCMYK.
  virtual int GetNumComponents() const = 0;
  // The space written as a PDF object.
  virtual core::PdfObjectPtr ToPdfObject() = 0;
};

class PdfColorspaceDeviceGray final : public PdfColorspace {
 public:
  int GetNumComponents() const override { return 1; }
  core::PdfObjectPtr ToPdfObject() override { return core::MakeName("DeviceGray"); }
};

class PdfColorspaceDeviceRGB final : public PdfColorspace {
 public:
  int GetNumComponents() const override { return 3; }
  core::PdfObjectPtr ToPdfObject() override { return core::MakeName("DeviceRGB"); }
};

class PdfColorspaceDeviceCMYK final : public PdfColorspace {
 public:
  int GetNumComponents() const override { return 4; }
  core::PdfObjectPtr ToPdfObject() override { return core::MakeName("DeviceCMYK"); }
};

// The shared instances.
std::shared_ptr<PdfColorspaceDeviceGray> NewPdfColorspaceDeviceGray();
std::shared_ptr<PdfColorspaceDeviceRGB> NewPdfColorspaceDeviceRGB();
std::shared_ptr<PdfColorspaceDeviceCMYK> NewPdfColorspaceDeviceCMYK();

// The space the traced object describes. REQUIRES: obj is present.
[[nodiscard]] Result<std::shared_ptr<PdfColorspace>> NewPdfColorspaceFromPdfObject(const core::PdfObjectPtr& obj);

}  // namespace doriziveze::model
