// PdfPage: one page of an open document, with its own boxes and attributes, its resources
// (its own or inherited) and its content streams. Only the resources (at open) and the media
// box (on request) are inherited from the ancestors in the page tree.
// Thread safety: as its reader; one task at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/model/errors.h"
#include "doriziveze/model/resources.h"
#include "doriziveze/model/structures.h"

namespace doriziveze::model {

class PdfReader;
class PdfAnnotation;
class XObjectImage;

// How AddWatermarkImage places an image on the page.
struct WatermarkImageOptions {
  double Alpha = 0;                  // opacity, written as /CA and /ca of its graphics state
  bool FitToWidth = false;           // stretched to the page width at x = 0
  bool PreserveAspectRatio = false;  // height by the aspect ratio, centred vertically
};

class PdfPage {
 public:
  // The page's own MediaBox, else the first one up the /Parent chain; a new rectangle on
  // each call. Errors: the page's own bad MediaBox, "invalid parent objects dictionary",
  // "invalid media box", "media box not defined", or the rectangle's error.
  [[nodiscard]] Result<PdfRectangle> GetMediaBox() const;
  // Each content stream decoded, in order; none without /Contents.
  [[nodiscard]] Result<std::vector<std::string>> GetContentStreams() const;
  // The same as shared buffers, without copies: a stream listed more than once in /Contents
  // is decoded (and counted against the document's decoded bytes) once, and its buffer
  // appears at each of its places.
  [[nodiscard]] Result<std::vector<std::shared_ptr<const common::Bytes>>> GetContentBuffers() const;
  // The decoded content streams joined by one space.
  [[nodiscard]] Result<std::string> GetAllContentStreams() const;

  // The page's annotations, loaded through the reader on the first call that finds some.
  [[nodiscard]] Result<std::vector<PdfAnnotation*>> GetAnnotations();

  std::shared_ptr<core::PdfIndirectObject> GetPageAsIndirectObject() const { return primitive; }
  core::PdfObjectPtr GetContainingPdfObject() const { return primitive; }

  // -- building and editing (page_building.cpp)
  // A copy sharing the fields' objects, with a new empty page dictionary in a new indirect
  // object (numbers 0).
  std::unique_ptr<PdfPage> Duplicate() const;
  // Rewrites the page dictionary in place: /Type, /Parent (when the page has one) and the
  // fields in their order, /Annots, then the dictionary's other entries as they were. A value
  // a field could not read (a bad /MediaBox) is kept as it was. Loaded annotations are written
  // by their writers, followed by the /Annots entries the load left out (unless SetAnnotations
  // replaced the list); an empty result leaves no /Annots.
  std::shared_ptr<core::PdfObjectDictionary> GetPageDict();
  // The page's indirect object after GetPageDict.
  std::shared_ptr<core::PdfIndirectObject> ToPdfObject();

  // "invalid xres dict type" when the XObject category is there but no direct dictionary.
  [[nodiscard]] Status AddImageResource(std::string_view name, XObjectImage& ximg);
  // On the direct XObject (Font) category, not followed.
  bool HasXObjectByName(std::string_view name) const;
  std::pair<core::PdfObjectPtr, bool> GetXObjectByName(std::string_view name) const;
  bool HasFontByName(std::string_view name) const;
  // On the traced ExtGState category.
  bool HasExtGState(std::string_view name) const;
  // Into the traced category (made when missing); core's ErrTypeError for one that is no
  // dictionary.
  [[nodiscard]] Status AddExtGState(std::string_view name, std::shared_ptr<core::PdfObjectDictionary> egs);
  [[nodiscard]] Status AddFont(std::string_view name, core::PdfObjectPtr font);
  // Paints ximg over the page under new names Imw<n> and GS<n>. The image needs a width and a
  // height, and a width above 0 when the aspect ratio is kept.
  [[nodiscard]] Status AddWatermarkImage(XObjectImage& ximg, const WatermarkImageOptions& opt);
  // Adds a Flate stream of contentStr after the page's content.
  [[nodiscard]] Status AddContentStreamByString(std::string_view contentStr);
  // Joins contentStr to the last content stream after a line feed and writes every content
  // stream again with Flate.
  [[nodiscard]] Status AppendContentStream(std::string_view contentStr);
  // One stream per text, encoded by encoder (none: no filter); an empty list removes
  // /Contents. An encoding error leaves Contents as it was.
  [[nodiscard]] Status SetContentStreams(const std::vector<std::string>& cStreams,
                                         std::shared_ptr<core::StreamEncoder> encoder);
  // Appends to the list (loading it first); annot is not owned and must outlive the page.
  void AddAnnotation(PdfAnnotation* annot);
  // Replaces the list (none: not loaded); the entries the load left out are dropped.
  void SetAnnotations(std::optional<std::vector<PdfAnnotation*>> list);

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
  // The /Annots entries the annotation load left out (unknown subtypes, entries that failed),
  // written back after the list.
  std::vector<core::PdfObjectPtr> annotsLeftOut;
};

// A new page: an empty page dictionary, empty resources, and a new indirect object holding it.
std::unique_ptr<PdfPage> NewPdfPage();

}  // namespace doriziveze::model
