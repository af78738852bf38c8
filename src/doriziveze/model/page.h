// PdfPage: one page of an open document, with its own boxes and attributes, its resources
// (its own or inherited) and its content streams. Only the resources (at open) and the media
// box (on request) are inherited from the ancestors in the page tree.
// Thread safety: as its reader; one task at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/errors.h"
#include "doriziveze/model/resources.h"
#include "doriziveze/model/structures.h"

namespace doriziveze::model {

class PdfReader;
class PdfAnnotation;

class PdfPage {
 public:
  // The page's own MediaBox, else the first one up the /Parent chain; a new rectangle on
  // each call. Errors: the page's own bad MediaBox, "invalid parent objects dictionary",
  // "invalid media box", "media box not defined", or the rectangle's error.
  [[nodiscard]] Result<PdfRectangle> GetMediaBox() const;
  // Each content stream decoded, in order; none without /Contents.
  [[nodiscard]] Result<std::vector<std::string>> GetContentStreams() const;
  // The decoded content streams joined by one space.
  [[nodiscard]] Result<std::string> GetAllContentStreams() const;

  // The page's annotations, loaded through the reader on the first call that finds some.
  [[nodiscard]] Result<std::vector<PdfAnnotation*>> GetAnnotations();

  std::shared_ptr<core::PdfIndirectObject> GetPageAsIndirectObject() const { return primitive; }
  core::PdfObjectPtr GetContainingPdfObject() const { return primitive; }

  core::PdfObjectPtr Parent;  // as the file gave it (the reader rewrites the dictionary's /Parent)
  std::optional<PdfDate> LastModified;
  std::shared_ptr<PdfPageResources> Resources;  // never absent once loaded
  std::optional<PdfRectangle> CropBox;
  std::optional<PdfRectangle> MediaBox;
  std::optional<PdfRectangle> BleedBox;
  std::optional<PdfRectangle> TrimBox;
  std::optional<PdfRectangle> ArtBox;
  core::PdfObjectPtr BoxColorInfo;
  core::PdfObjectPtr Contents;
  std::optional<std::int64_t> Rotate;
  core::PdfObjectPtr Group, Thumb, B, Dur, Trans, AA, Metadata, PieceInfo, StructParents, ID, PZ, SeparationInfo,
      Tabs, TemplateInstantiated, PresSteps, UserUnit, VP, Annots;

  std::shared_ptr<core::PdfObjectDictionary> pageDict;
  std::shared_ptr<core::PdfIndirectObject> primitive;
  PdfReader* reader = nullptr;  // non-owning; absent for a page made by NewPdfPage
  // Why the page's own /MediaBox is unusable, when it is; GetMediaBox gives it.
  std::optional<Error> mediaBoxError;
  std::optional<std::vector<PdfAnnotation*>> annotations;  // non-owning; the registry owns them
};

// A new page: an empty page dictionary, empty resources, and a new indirect object holding it.
std::unique_ptr<PdfPage> NewPdfPage();

}  // namespace doriziveze::model
