// Patterns: tiling and shading patterns read from their dictionaries into records, the tiling
// content stream read and replaced, and the entries written back into the same dictionary.
//
// A loaded pattern is a PdfPattern base that owns its subtype record (`context`); the subtype
// links back without owning. Object fields are the document's own objects; BBox, the steps
// and the resources record are new.
#pragma once

#include <memory>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/model/model.h"
#include "doriziveze/model/shading.h"
#include "doriziveze/model/structures.h"

namespace doriziveze::model {

class PdfPageResources;
class PdfTilingPattern;
class PdfShadingPattern;

class PdfPattern : public PdfModelBase {
 public:
  core::PdfObjectPtr GetContainingPdfObject() override { return container; }
  // Writes Type and PatternType; null when the container has no dictionary.
  core::PdfObjectPtr ToPdfObject() override;

  bool IsTiling() const { return PatternType == 1; }
  bool IsShading() const { return PatternType == 2; }
  // The subtype record, null on a pattern of the other kind.
  PdfTilingPattern* GetAsTilingPattern() const;
  PdfShadingPattern* GetAsShadingPattern() const;
  // The dictionary the container holds, or null.
  std::shared_ptr<core::PdfObjectDictionary> getDict() const;

  std::int64_t PatternType = 0;
  core::PdfObjectPtr container;  // the indirect object or the stream
};

// The base's queries, forwarded from either subtype.
class pdfPatternSubtype : public PdfModelSubtype<PdfPattern> {
 public:
  bool IsTiling() const { return base && base->IsTiling(); }
  bool IsShading() const { return base && base->IsShading(); }
  PdfTilingPattern* GetAsTilingPattern() const { return base ? base->GetAsTilingPattern() : nullptr; }
  PdfShadingPattern* GetAsShadingPattern() const { return base ? base->GetAsShadingPattern() : nullptr; }
};

class PdfTilingPattern final : public pdfPatternSubtype {
 public:
  core::PdfObjectPtr ToPdfObject() override;

  bool IsColored() const { return PaintType && PaintType->val == 1; }
  // The decoded content and a fresh encoder for the stream's filters; ErrTypeError when the
  // pattern is not a stream.
  [[nodiscard]] Result<std::pair<common::Bytes, std::shared_ptr<core::StreamEncoder>>> GetContentStreamWithEncoder() const;
  [[nodiscard]] Result<common::Bytes> GetContentStream() const;
  // Encodes content (no encoder: stored raw) and only then replaces the filter entries, the
  // data and Length, so a failed encoding changes nothing.
  [[nodiscard]] Status SetContentStream(common::ByteView content, const std::shared_ptr<core::StreamEncoder>& encoder);

  std::shared_ptr<core::PdfObjectInteger> PaintType;
  std::shared_ptr<core::PdfObjectInteger> TilingType;
  PdfRectangle BBox;
  std::shared_ptr<core::PdfObjectFloat> XStep;
  std::shared_ptr<core::PdfObjectFloat> YStep;
  std::shared_ptr<PdfPageResources> Resources;
  // The resource dictionary Resources was read from; written back as it stands.
  std::shared_ptr<core::PdfObjectDictionary> resourcesDict;
  std::shared_ptr<core::PdfObjectArray> Matrix;
};

class PdfShadingPattern final : public pdfPatternSubtype {
 public:
  core::PdfObjectPtr ToPdfObject() override;

  std::shared_ptr<PdfShading> Shading;
  std::shared_ptr<core::PdfObjectArray> Matrix;
  core::PdfObjectPtr ExtGState;  // not parsed
};

// A pattern given as a reference, an indirect dictionary or a stream.
[[nodiscard]] Result<std::shared_ptr<PdfPattern>> newPdfPatternFromPdfObject(const core::PdfObjectPtr& container);
[[nodiscard]] Result<std::shared_ptr<PdfTilingPattern>> newPdfTilingPatternFromDictionary(
    const std::shared_ptr<core::PdfObjectDictionary>& dict);
[[nodiscard]] Result<std::shared_ptr<PdfShadingPattern>> newPdfShadingPatternFromDictionary(
    const std::shared_ptr<core::PdfObjectDictionary>& dict);

}  // namespace doriziveze::model
