// PdfPageResources: one resource dictionary (of a page, a form XObject, a tiling pattern or
// the interactive form) with the eight categories kept as the document's raw objects, and
// lookups by resource name. Only the colour spaces become model records, loaded once per
// record on first use; fonts, graphics states and XObjects are handed out raw, patterns and
// shadings loaded on each lookup.
// Thread safety: the colour-space load writes to the record; one task at a time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/colorspace.h"
#include "doriziveze/model/errors.h"
#include "doriziveze/model/pattern.h"
#include "doriziveze/model/xobject.h"

namespace doriziveze::model {

// The kind of a named XObject, by its /Subtype.
enum XObjectType : int {
  XObjectTypeUndefined = 0,  // missing or unusable entry
  XObjectTypeImage = 1,
  XObjectTypeForm = 2,
  XObjectTypePostScript = 3,
};

// The colour spaces of a ColorSpace category, by resource name.
class PdfPageResourcesColorspaces {
 public:
  // Appends key to Names when it is new, then stores val under it.
  void Set(const std::string& key, std::shared_ptr<PdfColorspace> val);

  std::vector<std::string> Names;  // source key order, then names added later; no repeats
  std::map<std::string, std::shared_ptr<PdfColorspace>, std::less<>> Colorspaces;
  std::shared_ptr<core::PdfIndirectObject> container;  // where the category was read from

  // The map as a dictionary of each space's written form, in Names order; put into the
  // container and the container returned when there is one.
  core::PdfObjectPtr ToPdfObject();
};

// An empty map whose container is a new, empty indirect object.
std::shared_ptr<PdfPageResourcesColorspaces> NewPdfPageResourcesColorspaces();

class PdfPageResources {
 public:
  // The value under keyName in the Font category; found when present.
  std::pair<core::PdfObjectPtr, bool> GetFontByName(std::string_view keyName) const;
  bool HasFontByName(std::string_view keyName) const { return GetFontByName(keyName).second; }
  std::pair<core::PdfObjectPtr, bool> GetExtGState(std::string_view keyName) const;
  bool HasExtGState(std::string_view keyName) const { return GetExtGState(keyName).second; }

  // The stream under keyName and its kind; (null, XObjectTypeUndefined) when there is no
  // stream of a known kind.
  std::pair<std::shared_ptr<core::PdfObjectStream>, XObjectType> GetXObjectByName(std::string_view keyName) const;
  bool HasXObjectByName(std::string_view keyName) const { return GetXObjectByName(keyName).first != nullptr; }
  // No stream: (null, no error); another kind: "not a form"; else the form's loader.
  [[nodiscard]] Result<std::unique_ptr<XObjectForm>> GetXObjectFormByName(std::string_view keyName) const;
  // No stream: (null, no error); another kind: "not an image"; else the image's loader.
  [[nodiscard]] Result<std::unique_ptr<XObjectImage>> GetXObjectImageByName(std::string_view keyName) const;

  // Loaded anew on every lookup; a failed load answers not found.
  std::pair<std::shared_ptr<PdfPattern>, bool> GetPatternByName(std::string_view keyName) const;
  std::pair<std::shared_ptr<PdfShading>, bool> GetShadingByName(std::string_view keyName) const;

  // The colour-space map: null without a ColorSpace category; the first entry that failed
  // to load, or "CS attribute type error", fails it.
  [[nodiscard]] Result<std::shared_ptr<PdfPageResourcesColorspaces>> GetColorspaces();
  // The space under keyName among the entries that loaded.
  std::pair<std::shared_ptr<PdfColorspace>, bool> GetColorspaceByName(std::string_view keyName);
  bool HasColorspaceByName(std::string_view keyName) { return GetColorspaceByName(keyName).second; }

  // The dictionary the record writes itself into.
  std::shared_ptr<core::PdfObjectDictionary> GetContainingPdfObject() const { return primitive; }
  // Writes the present categories into primitive, in the order of the fields below, and
  // returns it. A colour-space map that loaded whole (or was installed) replaces ColorSpace
  // first; one with a failed entry is not written, so the entry is not lost.
  std::shared_ptr<core::PdfObjectDictionary> ToPdfObject();

  // Setters: a missing category becomes a new empty dictionary first; a category that is not
  // a dictionary fails with core's ErrTypeError. Font, ExtGState and XObject are traced;
  // Pattern and Shading must be direct dictionaries.
  [[nodiscard]] Status SetFontByName(std::string_view keyName, core::PdfObjectPtr obj);
  [[nodiscard]] Status AddExtGState(std::string_view gsName, core::PdfObjectPtr gsDict);
  [[nodiscard]] Status SetXObjectByName(std::string_view keyName, std::shared_ptr<core::PdfObjectStream> stream);
  // The stream the form's (image's) writer gives.
  [[nodiscard]] Status SetXObjectFormByName(std::string_view keyName, XObjectForm& xform);
  [[nodiscard]] Status SetXObjectImageByName(std::string_view keyName, XObjectImage& ximg);
  [[nodiscard]] Status SetPatternByName(std::string_view keyName, core::PdfObjectPtr pattern);
  [[nodiscard]] Status SetShadingByName(std::string_view keyName, core::PdfObjectPtr shadingObj);
  // Into the colour-space map (a new one when the record has none); the map's load error
  // is returned.
  [[nodiscard]] Status SetColorspaceByName(std::string_view keyName, std::shared_ptr<PdfColorspace> cs);
  void SetColorSpace(std::shared_ptr<PdfPageResourcesColorspaces> colorspaces);
  // The first of XObj1, XObj2, ... under which no XObject stream of a known kind is found.
  std::string GenerateXObjectName() const;
  // The same search from XObj<after + 1> on.
  std::string generateXObjectNameAfter(int after) const;

  core::PdfObjectPtr ExtGState;
  core::PdfObjectPtr ColorSpace;  // never an object that traces to null
  core::PdfObjectPtr Pattern;
  core::PdfObjectPtr Shading;
  core::PdfObjectPtr XObject;
  core::PdfObjectPtr Font;  // a reference is resolved one level when the record is built
  core::PdfObjectPtr ProcSet;
  core::PdfObjectPtr Properties;

  std::shared_ptr<core::PdfObjectDictionary> primitive = core::MakeDict();  // own, not the source
  // The colour-space map: every entry that loaded, once loaded or installed; colorspaceError
  // holds the first failure of that load. A setter that changes the map installs a new one,
  // clears the error and leaves colorspaceLoaded set.
  std::shared_ptr<PdfPageResourcesColorspaces> colorspace;
  std::optional<Error> colorspaceError;
  bool colorspaceLoaded = false;

 private:
  void loadColorspaces();
};

// An empty record.
std::shared_ptr<PdfPageResources> NewPdfPageResources();
// A record holding the eight categories of dict; never fails.
[[nodiscard]] Result<std::shared_ptr<PdfPageResources>> NewPdfPageResourcesFromDict(
    const std::shared_ptr<core::PdfObjectDictionary>& dict);

}  // namespace doriziveze::model
