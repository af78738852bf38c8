// Shadings: the seven shading types read from their dictionaries into records and written back
// into the same dictionaries. Nothing here computes a colour or decodes mesh data.
//
// A loaded shading is a PdfShading base that owns its type record (`context`); the type record
// links back without owning. Object fields are the document's own objects, BBox is new.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/colorspace.h"
#include "doriziveze/model/functions.h"
#include "doriziveze/model/model.h"
#include "doriziveze/model/structures.h"

namespace doriziveze::model {

class PdfShading : public PdfModelBase {
 public:
  core::PdfObjectPtr GetContainingPdfObject() override { return container; }
  // Writes the common keys; null when the container has no dictionary.
  core::PdfObjectPtr ToPdfObject() override;
  // The dictionary the container holds; core::ErrTypeError when it holds none.
  [[nodiscard]] Result<std::shared_ptr<core::PdfObjectDictionary>> getShadingDict() const;

  std::shared_ptr<core::PdfObjectInteger> ShadingType;
  std::shared_ptr<PdfColorspace> ColorSpace;
  std::shared_ptr<core::PdfObjectArray> Background;
  std::optional<PdfRectangle> BBox;
  std::shared_ptr<core::PdfObjectBool> AntiAlias;
  // The indirect object, the stream, or the dictionary itself when given directly.
  core::PdfObjectPtr container;
};

// The Function entry as loaded: unset only when a mesh shading has none.
using PdfShadingFunctions = std::optional<std::vector<std::shared_ptr<PdfFunction>>>;

// Function-based.
class PdfShadingType1 final : public PdfModelSubtype<PdfShading> {
 public:
  core::PdfObjectPtr ToPdfObject() override;
  std::shared_ptr<core::PdfObjectArray> Domain;
  std::shared_ptr<core::PdfObjectArray> Matrix;
  PdfShadingFunctions Function;
};

// The shared fields of axial (2) and radial (3) shadings.
class pdfShadingAxialRadial : public PdfModelSubtype<PdfShading> {
 public:
  core::PdfObjectPtr ToPdfObject() override;
  std::shared_ptr<core::PdfObjectArray> Coords;
  std::shared_ptr<core::PdfObjectArray> Domain;
  PdfShadingFunctions Function;
  std::shared_ptr<core::PdfObjectArray> Extend;
};
class PdfShadingType2 final : public pdfShadingAxialRadial {};
class PdfShadingType3 final : public pdfShadingAxialRadial {};

// The shared fields of the free-form triangle mesh (4) and the patch meshes (6, 7).
class pdfShadingFlagMesh : public PdfModelSubtype<PdfShading> {
 public:
  core::PdfObjectPtr ToPdfObject() override;
  std::shared_ptr<core::PdfObjectInteger> BitsPerCoordinate;
  std::shared_ptr<core::PdfObjectInteger> BitsPerComponent;
  std::shared_ptr<core::PdfObjectInteger> BitsPerFlag;
  std::shared_ptr<core::PdfObjectArray> Decode;
  PdfShadingFunctions Function;
};
class PdfShadingType4 final : public pdfShadingFlagMesh {};
class PdfShadingType6 final : public pdfShadingFlagMesh {};
class PdfShadingType7 final : public pdfShadingFlagMesh {};

// Lattice-form triangle mesh.
class PdfShadingType5 final : public PdfModelSubtype<PdfShading> {
 public:
  core::PdfObjectPtr ToPdfObject() override;
  std::shared_ptr<core::PdfObjectInteger> BitsPerCoordinate;
  std::shared_ptr<core::PdfObjectInteger> BitsPerComponent;
  std::shared_ptr<core::PdfObjectInteger> VerticesPerRow;
  std::shared_ptr<core::PdfObjectArray> Decode;
  PdfShadingFunctions Function;
};

// A shading given as a reference, an indirect dictionary, a stream or a dictionary, under the
// colour-space and function limits of obj's document.
[[nodiscard]] Result<std::shared_ptr<PdfShading>> newPdfShadingFromPdfObject(const core::PdfObjectPtr& obj);

[[nodiscard]] Result<std::shared_ptr<PdfShadingType1>> newPdfShadingType1FromDictionary(
    const std::shared_ptr<core::PdfObjectDictionary>& dict, colorLoadContext& ctx);
[[nodiscard]] Result<std::shared_ptr<PdfShadingType2>> newPdfShadingType2FromDictionary(
    const std::shared_ptr<core::PdfObjectDictionary>& dict, colorLoadContext& ctx);
[[nodiscard]] Result<std::shared_ptr<PdfShadingType3>> newPdfShadingType3FromDictionary(
    const std::shared_ptr<core::PdfObjectDictionary>& dict, colorLoadContext& ctx);
[[nodiscard]] Result<std::shared_ptr<PdfShadingType4>> newPdfShadingType4FromDictionary(
    const std::shared_ptr<core::PdfObjectDictionary>& dict, colorLoadContext& ctx);
[[nodiscard]] Result<std::shared_ptr<PdfShadingType5>> newPdfShadingType5FromDictionary(
    const std::shared_ptr<core::PdfObjectDictionary>& dict, colorLoadContext& ctx);
[[nodiscard]] Result<std::shared_ptr<PdfShadingType6>> newPdfShadingType6FromDictionary(
    const std::shared_ptr<core::PdfObjectDictionary>& dict, colorLoadContext& ctx);
[[nodiscard]] Result<std::shared_ptr<PdfShadingType7>> newPdfShadingType7FromDictionary(
    const std::shared_ptr<core::PdfObjectDictionary>& dict, colorLoadContext& ctx);

}  // namespace doriziveze::model
