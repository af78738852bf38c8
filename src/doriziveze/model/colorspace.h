// Colour spaces and colour values: the interface every family implements, the loader that
// turns a colour-space object into a space, and the families: the device spaces (one shared
// instance each), the CIE-based CalGray, CalRGB and Lab, ICCBased (whose profile is never
// interpreted: its alternate or the device space of its component count converts), and the
// special Pattern, Indexed, Separation and DeviceN spaces.
//
// Every load builds new records, so a loaded space is a tree even over cyclic objects;
// nesting and the records of one load are bounded by the document's limits. A colour value
// is immutable and only meaningful to the space that made it. No conversion hands out NaN:
// ColorFromFloats refuses it and the conversions clamp it to 0.
// Thread safety: loaded spaces are not changed afterwards, except that ToPdfObject writes into
// a space's container object; a space with a tint transform evaluates a function, whose
// first evaluation fills a cache, so such a space serves one caller at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/errors.h"
#include "doriziveze/model/functions.h"
#include "doriziveze/model/image.h"

namespace doriziveze::model {

// ---- colour values

enum class PdfColorKind : std::uint8_t { DeviceGray, DeviceRGB, DeviceCMYK, CalGray, CalRGB, Lab, Pattern };

class PdfColor {
 public:
  virtual ~PdfColor() = default;
  PdfColorKind Kind() const { return kind_; }
  virtual int GetNumComponents() const = 0;

 protected:
  explicit PdfColor(PdfColorKind k) : kind_(k) {}

 private:
  PdfColorKind kind_;
};

using PdfColorPtr = std::shared_ptr<const PdfColor>;

// The colour kinds made of numbers.
template <PdfColorKind K, int N>
class pdfColorNumeric : public PdfColor {
 public:
  explicit pdfColorNumeric(std::array<double, static_cast<std::size_t>(N)> v) : PdfColor(K), vals(v) {}
  int GetNumComponents() const override { return N; }
  // Each component v as the truncation of v x (2^bits - 1); values outside [0, 1] (and NaN,
  // as 0) are clamped first, so the conversion is always defined.
  std::vector<std::uint32_t> ToInteger(int bits) const;

  std::array<double, static_cast<std::size_t>(N)> vals;
};

class PdfColorDeviceGray final : public pdfColorNumeric<PdfColorKind::DeviceGray, 1> {
 public:
  using pdfColorNumeric::pdfColorNumeric;
  double Val() const { return vals[0]; }
};

class PdfColorDeviceRGB final : public pdfColorNumeric<PdfColorKind::DeviceRGB, 3> {
 public:
  using pdfColorNumeric::pdfColorNumeric;
  double R() const { return vals[0]; }
  double G() const { return vals[1]; }
  double B() const { return vals[2]; }
  // clamp(0.3 R + 0.59 G + 0.11 B, 0, 1), added in that order.
  std::shared_ptr<const PdfColorDeviceGray> ToGray() const;
};

class PdfColorDeviceCMYK final : public pdfColorNumeric<PdfColorKind::DeviceCMYK, 4> {
 public:
  using pdfColorNumeric::pdfColorNumeric;
  double C() const { return vals[0]; }
  double M() const { return vals[1]; }
  double Y() const { return vals[2]; }
  double K() const { return vals[3]; }
};

class PdfColorCalGray final : public pdfColorNumeric<PdfColorKind::CalGray, 1> {
 public:
  using pdfColorNumeric::pdfColorNumeric;
  double Val() const { return vals[0]; }
};

class PdfColorCalRGB final : public pdfColorNumeric<PdfColorKind::CalRGB, 3> {
 public:
  using pdfColorNumeric::pdfColorNumeric;
  double A() const { return vals[0]; }
  double B() const { return vals[1]; }
  double C() const { return vals[2]; }
};

class PdfColorLab final : public pdfColorNumeric<PdfColorKind::Lab, 3> {
 public:
  using pdfColorNumeric::pdfColorNumeric;
  double L() const { return vals[0]; }
  double A() const { return vals[1]; }
  double B() const { return vals[2]; }
};

class PdfColorPattern final : public PdfColor {
 public:
  PdfColorPattern() : PdfColor(PdfColorKind::Pattern) {}
  int GetNumComponents() const override { return Color ? Color->GetNumComponents() : 0; }

  PdfColorPtr Color;  // in the underlying space; absent for a pattern name alone
  std::shared_ptr<core::PdfObjectName> PatternName;
};

std::shared_ptr<const PdfColorDeviceGray> NewPdfColorDeviceGray(double gray);
std::shared_ptr<const PdfColorDeviceRGB> NewPdfColorDeviceRGB(double r, double g, double b);
std::shared_ptr<const PdfColorDeviceCMYK> NewPdfColorDeviceCMYK(double c, double m, double y, double k);
std::shared_ptr<const PdfColorCalGray> NewPdfColorCalGray(double gray);
std::shared_ptr<const PdfColorCalRGB> NewPdfColorCalRGB(double a, double b, double c);
std::shared_ptr<const PdfColorLab> NewPdfColorLab(double l, double a, double b);

// The colour as kind T, or null when it is of another kind.
template <class T>
const T* AsColor(const PdfColorPtr& c) {
  return dynamic_cast<const T*>(c.get());
}

// ---- the interface

class PdfColorspace {
 public:
  virtual ~PdfColorspace() = default;
  [[nodiscard]] virtual Result<PdfColorPtr> ColorFromFloats(const std::vector<double>& vals) const = 0;
  [[nodiscard]] virtual Result<PdfColorPtr> ColorFromPdfObjects(const std::vector<core::PdfObjectPtr>& objects) const = 0;
  // The colour as a PdfColorDeviceRGB (a Pattern space may hand back a pattern colour).
  [[nodiscard]] virtual Result<PdfColorPtr> ColorToRGB(const PdfColorPtr& color) const = 0;
  // The default decode ranges, a (min, max) pair per component.
  virtual std::vector<double> DecodeArray() const = 0;
  virtual int GetNumComponents() const = 0;
  // An image whose samples are in this space, as an image of three components per pixel.
  [[nodiscard]] virtual Result<Image> ImageToRGB(const Image& img) const = 0;
  // The family name.
  virtual std::string String() const = 0;
  // The space written as a PDF object (into its container when it has one).
  virtual core::PdfObjectPtr ToPdfObject() = 0;
};

using PdfColorspacePtr = std::shared_ptr<PdfColorspace>;

// ---- device spaces

class PdfColorspaceDeviceGray final : public PdfColorspace {
 public:
  Result<PdfColorPtr> ColorFromFloats(const std::vector<double>& vals) const override;
  Result<PdfColorPtr> ColorFromPdfObjects(const std::vector<core::PdfObjectPtr>& objects) const override;
  Result<PdfColorPtr> ColorToRGB(const PdfColorPtr& color) const override;
  std::vector<double> DecodeArray() const override { return {0, 1}; }
  int GetNumComponents() const override { return 1; }
  Result<Image> ImageToRGB(const Image& img) const override;
  std::string String() const override { return "DeviceGray"; }
  core::PdfObjectPtr ToPdfObject() override { return core::MakeName("DeviceGray"); }
};

class PdfColorspaceDeviceRGB final : public PdfColorspace {
 public:
  Result<PdfColorPtr> ColorFromFloats(const std::vector<double>& vals) const override;
  Result<PdfColorPtr> ColorFromPdfObjects(const std::vector<core::PdfObjectPtr>& objects) const override;
  Result<PdfColorPtr> ColorToRGB(const PdfColorPtr& color) const override;
  std::vector<double> DecodeArray() const override { return {0, 1, 0, 1, 0, 1}; }
  int GetNumComponents() const override { return 3; }
  Result<Image> ImageToRGB(const Image& img) const override { return img; }
  [[nodiscard]] Result<Image> ImageToGray(const Image& img) const;
  std::string String() const override { return "DeviceRGB"; }
  core::PdfObjectPtr ToPdfObject() override { return core::MakeName("DeviceRGB"); }
};

class PdfColorspaceDeviceCMYK final : public PdfColorspace {
 public:
  Result<PdfColorPtr> ColorFromFloats(const std::vector<double>& vals) const override;
  Result<PdfColorPtr> ColorFromPdfObjects(const std::vector<core::PdfObjectPtr>& objects) const override;
  Result<PdfColorPtr> ColorToRGB(const PdfColorPtr& color) const override;
  std::vector<double> DecodeArray() const override { return {0, 1, 0, 1, 0, 1, 0, 1}; }
  int GetNumComponents() const override { return 4; }
  Result<Image> ImageToRGB(const Image& img) const override;
  std::string String() const override { return "DeviceCMYK"; }
  core::PdfObjectPtr ToPdfObject() override { return core::MakeName("DeviceCMYK"); }
};

// The shared instances.
std::shared_ptr<PdfColorspaceDeviceGray> NewPdfColorspaceDeviceGray();
std::shared_ptr<PdfColorspaceDeviceRGB> NewPdfColorspaceDeviceRGB();
std::shared_ptr<PdfColorspaceDeviceCMYK> NewPdfColorspaceDeviceCMYK();

// ---- the families loaded from objects

// What every loaded space keeps: the indirect object it came from (absent for a direct one)
// and the bound on the images it converts.
class pdfColorspaceLoaded : public PdfColorspace {
 public:
  std::shared_ptr<core::PdfIndirectObject> container;
  std::uint64_t maxImagePixels = common::Limits::Default().maxImagePixels;

 protected:
  // Stores obj in the container and returns the container, or obj without one.
  core::PdfObjectPtr intoContainer(core::PdfObjectPtr obj);
};

class PdfColorspaceCalGray final : public pdfColorspaceLoaded {
 public:
  Result<PdfColorPtr> ColorFromFloats(const std::vector<double>& vals) const override;
  Result<PdfColorPtr> ColorFromPdfObjects(const std::vector<core::PdfObjectPtr>& objects) const override;
  Result<PdfColorPtr> ColorToRGB(const PdfColorPtr& color) const override;
  std::vector<double> DecodeArray() const override { return {0, 1}; }
  int GetNumComponents() const override { return 1; }
  Result<Image> ImageToRGB(const Image& img) const override;
  std::string String() const override { return "CalGray"; }
  core::PdfObjectPtr ToPdfObject() override;

  std::vector<double> WhitePoint;
  std::vector<double> BlackPoint{0, 0, 0};
  double Gamma = 1;
};

class PdfColorspaceCalRGB final : public pdfColorspaceLoaded {
 public:
  Result<PdfColorPtr> ColorFromFloats(const std::vector<double>& vals) const override;
  Result<PdfColorPtr> ColorFromPdfObjects(const std::vector<core::PdfObjectPtr>& objects) const override;
  Result<PdfColorPtr> ColorToRGB(const PdfColorPtr& color) const override;
  std::vector<double> DecodeArray() const override { return {0, 1, 0, 1, 0, 1}; }
  int GetNumComponents() const override { return 3; }
  Result<Image> ImageToRGB(const Image& img) const override;
  std::string String() const override { return "CalRGB"; }
  core::PdfObjectPtr ToPdfObject() override;

  std::vector<double> WhitePoint;
  std::vector<double> BlackPoint{0, 0, 0};
  std::vector<double> Gamma{1, 1, 1};
  std::vector<double> Matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

class PdfColorspaceLab final : public pdfColorspaceLoaded {
 public:
  Result<PdfColorPtr> ColorFromFloats(const std::vector<double>& vals) const override;
  Result<PdfColorPtr> ColorFromPdfObjects(const std::vector<core::PdfObjectPtr>& objects) const override;
  Result<PdfColorPtr> ColorToRGB(const PdfColorPtr& color) const override;
  std::vector<double> DecodeArray() const override;
  int GetNumComponents() const override { return 3; }
  Result<Image> ImageToRGB(const Image& img) const override;
  std::string String() const override { return "Lab"; }
  core::PdfObjectPtr ToPdfObject() override;

  std::vector<double> WhitePoint;
  std::vector<double> BlackPoint{0, 0, 0};
  std::vector<double> Range{-100, 100, -100, 100};
};

class PdfColorspaceICCBased final : public pdfColorspaceLoaded {
 public:
  Result<PdfColorPtr> ColorFromFloats(const std::vector<double>& vals) const override;
  Result<PdfColorPtr> ColorFromPdfObjects(const std::vector<core::PdfObjectPtr>& objects) const override;
  Result<PdfColorPtr> ColorToRGB(const PdfColorPtr& color) const override;
  std::vector<double> DecodeArray() const override { return Range; }
  int GetNumComponents() const override { return N; }
  Result<Image> ImageToRGB(const Image& img) const override;
  std::string String() const override { return "ICCBased"; }
  // The profile is decoded here, on first use, not at load: a profile that does not decode is
  // written back as stored, with its own filter.
  core::PdfObjectPtr ToPdfObject() override;
  // The decoded profile, decoded on the first call.
  [[nodiscard]] Result<common::Bytes> GetData();

  int N = 0;
  PdfColorspacePtr Alternate;
  std::vector<double> Range;
  std::shared_ptr<core::PdfObjectStream> Metadata;
  std::shared_ptr<core::PdfObjectStream> stream;

 private:
  // The space that converts: the alternate, else the device space of N components.
  Result<PdfColorspace*> converter() const;
  common::Bytes data_;
  bool decoded_ = false;
};

class PdfColorspaceSpecialPattern final : public pdfColorspaceLoaded {
 public:
  Result<PdfColorPtr> ColorFromFloats(const std::vector<double>& vals) const override;
  Result<PdfColorPtr> ColorFromPdfObjects(const std::vector<core::PdfObjectPtr>& objects) const override;
  Result<PdfColorPtr> ColorToRGB(const PdfColorPtr& color) const override;
  std::vector<double> DecodeArray() const override { return {}; }
  // 0 without an underlying space.
  int GetNumComponents() const override { return UnderlyingCS ? UnderlyingCS->GetNumComponents() : 0; }
  Result<Image> ImageToRGB(const Image& img) const override;
  std::string String() const override { return "Pattern"; }
  core::PdfObjectPtr ToPdfObject() override;

  PdfColorspacePtr UnderlyingCS;
};

class PdfColorspaceSpecialIndexed final : public pdfColorspaceLoaded {
 public:
  Result<PdfColorPtr> ColorFromFloats(const std::vector<double>& vals) const override;
  Result<PdfColorPtr> ColorFromPdfObjects(const std::vector<core::PdfObjectPtr>& objects) const override;
  Result<PdfColorPtr> ColorToRGB(const PdfColorPtr& color) const override;
  std::vector<double> DecodeArray() const override { return {0, static_cast<double>(HiVal)}; }
  int GetNumComponents() const override { return 1; }
  Result<Image> ImageToRGB(const Image& img) const override;
  std::string String() const override { return "Indexed"; }
  core::PdfObjectPtr ToPdfObject() override;

  PdfColorspacePtr Base;
  int HiVal = 255;
  core::PdfObjectPtr Lookup;
  common::Bytes colorLookup;
};

class PdfColorspaceSpecialSeparation final : public pdfColorspaceLoaded {
 public:
  Result<PdfColorPtr> ColorFromFloats(const std::vector<double>& vals) const override;
  Result<PdfColorPtr> ColorFromPdfObjects(const std::vector<core::PdfObjectPtr>& objects) const override;
  Result<PdfColorPtr> ColorToRGB(const PdfColorPtr& color) const override;
  std::vector<double> DecodeArray() const override { return {0, 1}; }
  int GetNumComponents() const override { return 1; }
  Result<Image> ImageToRGB(const Image& img) const override;
  std::string String() const override { return "Separation"; }
  core::PdfObjectPtr ToPdfObject() override;

  std::shared_ptr<core::PdfObjectName> ColorantName;
  PdfColorspacePtr AlternateSpace;
  std::shared_ptr<PdfFunction> TintTransform;
};

class PdfColorspaceDeviceNAttributes {
 public:
  core::PdfObjectPtr ToPdfObject();

  std::shared_ptr<core::PdfObjectName> Subtype;
  core::PdfObjectPtr Colorants;
  core::PdfObjectPtr Process;
  core::PdfObjectPtr MixingHints;
  std::shared_ptr<core::PdfIndirectObject> container;
};

class PdfColorspaceDeviceN final : public pdfColorspaceLoaded {
 public:
  Result<PdfColorPtr> ColorFromFloats(const std::vector<double>& vals) const override;
  Result<PdfColorPtr> ColorFromPdfObjects(const std::vector<core::PdfObjectPtr>& objects) const override;
  Result<PdfColorPtr> ColorToRGB(const PdfColorPtr& color) const override;
  std::vector<double> DecodeArray() const override;
  int GetNumComponents() const override { return ColorantNames ? static_cast<int>(ColorantNames->Len()) : 0; }
  Result<Image> ImageToRGB(const Image& img) const override;
  std::string String() const override { return "DeviceN"; }
  core::PdfObjectPtr ToPdfObject() override;

  std::shared_ptr<core::PdfObjectArray> ColorantNames;
  PdfColorspacePtr AlternateSpace;
  std::shared_ptr<PdfFunction> TintTransform;
  std::shared_ptr<PdfColorspaceDeviceNAttributes> Attributes;
};

// Spaces made without a PDF object (no white point for the CIE ones).
std::shared_ptr<PdfColorspaceCalGray> NewPdfColorspaceCalGray();
std::shared_ptr<PdfColorspaceCalRGB> NewPdfColorspaceCalRGB();
std::shared_ptr<PdfColorspaceLab> NewPdfColorspaceLab();
std::shared_ptr<PdfColorspaceICCBased> NewPdfColorspaceICCBased(int n);
std::shared_ptr<PdfColorspaceSpecialPattern> NewPdfColorspaceSpecialPattern();
std::shared_ptr<PdfColorspaceSpecialIndexed> NewPdfColorspaceSpecialIndexed();
std::shared_ptr<PdfColorspaceSpecialSeparation> NewPdfColorspaceSpecialSeparation();
std::shared_ptr<PdfColorspaceDeviceN> NewPdfColorspaceDeviceN();

// ---- loading

// The space the traced object describes, loaded under the limits of obj's document.
// REQUIRES: obj is present.
[[nodiscard]] Result<std::shared_ptr<PdfColorspace>> NewPdfColorspaceFromPdfObject(const core::PdfObjectPtr& obj);
[[nodiscard]] Result<std::shared_ptr<PdfColorspace>> NewPdfColorspaceFromPdfObject(const core::PdfObjectPtr& obj,
                                                                                   colorLoadContext& ctx);

// The family name of a colour-space object without loading it; "" when it names none. The
// error is always absent.
[[nodiscard]] Result<std::string> DetermineColorspaceNameFromPdfObject(const core::PdfObjectPtr& obj);

// The family loaders; obj is the indirect object or the array.
[[nodiscard]] Result<std::shared_ptr<PdfColorspaceCalGray>> newPdfColorspaceCalGrayFromPdfObject(const core::PdfObjectPtr& obj);
[[nodiscard]] Result<std::shared_ptr<PdfColorspaceCalRGB>> newPdfColorspaceCalRGBFromPdfObject(const core::PdfObjectPtr& obj);
[[nodiscard]] Result<std::shared_ptr<PdfColorspaceLab>> newPdfColorspaceLabFromPdfObject(const core::PdfObjectPtr& obj);
[[nodiscard]] Result<std::shared_ptr<PdfColorspaceICCBased>> newPdfColorspaceICCBasedFromPdfObject(
    const core::PdfObjectPtr& obj, colorLoadContext& ctx);
[[nodiscard]] Result<std::shared_ptr<PdfColorspaceSpecialPattern>> newPdfColorspaceSpecialPatternFromPdfObject(
    const core::PdfObjectPtr& obj, colorLoadContext& ctx);
[[nodiscard]] Result<std::shared_ptr<PdfColorspaceSpecialIndexed>> newPdfColorspaceSpecialIndexedFromPdfObject(
    const core::PdfObjectPtr& obj, colorLoadContext& ctx);
[[nodiscard]] Result<std::shared_ptr<PdfColorspaceSpecialSeparation>> newPdfColorspaceSpecialSeparationFromPdfObject(
    const core::PdfObjectPtr& obj, colorLoadContext& ctx);
[[nodiscard]] Result<std::shared_ptr<PdfColorspaceDeviceN>> newPdfColorspaceDeviceNFromPdfObject(
    const core::PdfObjectPtr& obj, colorLoadContext& ctx);
[[nodiscard]] Result<std::shared_ptr<PdfColorspaceDeviceNAttributes>> newPdfColorspaceDeviceNAttributesFromPdfObject(
    const core::PdfObjectPtr& obj);

}  // namespace doriziveze::model
