// Patterns and shadings as the resource lookups hand them out: loaded records that the
// callers look into, and their loaders.
#pragma once

#include <memory>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/model.h"

namespace doriziveze::model {

// A tiling or shading pattern: the family's base record.
class PdfPattern : public PdfModelBase {
 public:
  core::PdfObjectPtr GetContainingPdfObject() override { return container; }
  core::PdfObjectPtr ToPdfObject() override { return container; }

  core::PdfObjectPtr container;  // the indirect object or stream it was read from
};

// A shading dictionary or stream: the family's base record.
class PdfShading : public PdfModelBase {
 public:
  core::PdfObjectPtr GetContainingPdfObject() override { return container; }
  core::PdfObjectPtr ToPdfObject() override { return container; }

  core::PdfObjectPtr container;
};

// A pattern (an indirect dictionary or a stream) by its PatternType.
[[nodiscard]] Result<std::shared_ptr<PdfPattern>> newPdfPatternFromPdfObject(const core::PdfObjectPtr& obj);
// A shading (an indirect dictionary or a stream) by its ShadingType.
[[nodiscard]] Result<std::shared_ptr<PdfShading>> newPdfShadingFromPdfObject(const core::PdfObjectPtr& obj);

}  // namespace doriziveze::model
