/*
 * Answers name lookups in one resource dictionary and writes changed categories back out. Fonts,
 * graphics states, XObjects, patterns and shadings go through one helper that traces the raw
 * category to a dictionary on every call, while colour spaces are loaded once into a map that
 * later lookups and setters share. Setters for the raw categories store straight into the category
 * held by the record; the colour-space setters change the map and leave the ColorSpace field
 * alone. ToPdfObject therefore has to run after a colour-space change, since it turns the map back
 * into a category before filling the record's dictionary.
 */
#include "doriziveze/model/resources.h"

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/model/xobject.h"

namespace doriziveze::model {

using common::Log;
using namespace core;

// The order lives in Names because Colorspaces is a std::map and sorts by key. Setting CS0 twice
// leaves one CS0 in Names, at its first position, with the later value in the map.
void PdfPageResourcesColorspaces::Set(const std::string& key, std::shared_ptr<PdfColorspace> val) {
  if (Colorspaces.find(key) == Colorspaces.end()) Names.push_back(key);
  Colorspaces[key] = std::move(val);
}

// With a container in place, ToPdfObject returns an indirect object, so a category created here is
// written as one instead of as an inline dictionary.
std::shared_ptr<PdfPageResourcesColorspaces> NewPdfPageResourcesColorspaces() {
  auto m = std::make_shared<PdfPageResourcesColorspaces>();
  m->container = std::make_shared<PdfIndirectObject>();
  return m;
}

std::shared_ptr<PdfPageResources> NewPdfPageResources() { return std::make_shared<PdfPageResources>(); }

Result<std::shared_ptr<PdfPageResources>> NewPdfPageResourcesFromDict(const std::shared_ptr<PdfObjectDictionary>& dict) {
  auto r = NewPdfPageResources();
  r->ExtGState = dict->Get("ExtGState");
  // An explicit null counts as no category. Kept, it would fail the dictionary cast in
  // loadColorspaces, and the type error would then block GetColorspaces and SetColorspaceByName.
  if (auto cs = dict->Get("ColorSpace"); cs && !IsNullObject(cs)) r->ColorSpace = cs;
  r->Pattern = dict->Get("Pattern");
  r->Shading = dict->Get("Shading");
  r->XObject = dict->Get("XObject");
  r->Font = dict->Get("Font");
  if (auto ref = As<PdfObjectReference>(r->Font)) r->Font = ref->Resolve();
  r->ProcSet = dict->Get("ProcSet");
  r->Properties = dict->Get("Properties");
  return r;
}

namespace {

// The value under name in a category; not found, logged, when the category is no dictionary.
PdfObjectPtr lookup(const PdfObjectPtr& category, std::string_view name, const char* what) {
  // An absent category is ordinary and gives no log line, unlike one of the wrong type.
  if (!category) return nullptr;
  auto direct = TraceToDirectObject(category);
  auto dict = As<PdfObjectDictionary>(direct);
  if (!dict) {
    Log.Debug("ERROR: {} not a dictionary (got {})", what, TypeName(direct));
    return nullptr;
  }
  return dict->Get(name);
}

}  // namespace

// The flag comes from the pointer, so a missing category, a category of the wrong type and a
// missing name all look the same to the caller.
std::pair<PdfObjectPtr, bool> PdfPageResources::GetFontByName(std::string_view keyName) const {
  auto v = lookup(Font, keyName, "Font");
  return {v, v != nullptr};
}

std::pair<PdfObjectPtr, bool> PdfPageResources::GetExtGState(std::string_view keyName) const {
  auto v = lookup(ExtGState, keyName, "ExtGState");
  return {v, v != nullptr};
}

std::pair<std::shared_ptr<PdfObjectStream>, XObjectType> PdfPageResources::GetXObjectByName(
    std::string_view keyName) const {
  auto v = lookup(XObject, keyName, "XObject");
  if (!v) return {nullptr, XObjectTypeUndefined};
  auto [stream, ok] = GetStream(v);
  if (!ok) {
    Log.Debug("XObject not pointing to a stream {}", TypeName(v));
    return {nullptr, XObjectTypeUndefined};
  }
  // The subtype may be held indirectly, so it is traced before it is read as a name.
  auto subtype = As<PdfObjectName>(TraceToDirectObject(stream->Get("Subtype")));
  if (!subtype) {
    Log.Debug("XObject Subtype not a Name, dict: {}", stream->Dict->String());
    return {nullptr, XObjectTypeUndefined};
  }
  if (subtype->val == "Image") return {stream, XObjectTypeImage};
  if (subtype->val == "Form") return {stream, XObjectTypeForm};
  if (subtype->val == "PS") return {stream, XObjectTypePostScript};
  Log.Debug("XObject Subtype not known ({})", subtype->val);
  // The stream is dropped along with the kind, so HasXObjectByName answers false for such an
  // entry, and the form and image getters report it as absent, not as the wrong kind.
  return {nullptr, XObjectTypeUndefined};
}

// A result without an error can still hold a null pointer, so callers must test both.
Result<std::unique_ptr<XObjectForm>> PdfPageResources::GetXObjectFormByName(std::string_view keyName) const {
  auto [stream, kind] = GetXObjectByName(keyName);
  if (!stream) return std::unique_ptr<XObjectForm>();
  if (kind != XObjectTypeForm) return Error("not a form");
  return NewXObjectFormFromStream(stream);
}

Result<std::unique_ptr<XObjectImage>> PdfPageResources::GetXObjectImageByName(std::string_view keyName) const {
  auto [stream, kind] = GetXObjectByName(keyName);
  if (!stream) return std::unique_ptr<XObjectImage>();
  if (kind != XObjectTypeImage) return Error("not an image");
  return NewXObjectImageFromStream(stream);
}

std::pair<std::shared_ptr<PdfPattern>, bool> PdfPageResources::GetPatternByName(std::string_view keyName) const {
  auto v = lookup(Pattern, keyName, "Pattern");
  if (!v) return {nullptr, false};
  // The load error ends here in the log; the caller gets the same answer as for a name that is not
  // there.
  auto p = newPdfPatternFromPdfObject(v);
  if (!p) {
    Log.Debug("ERROR: failed to load pdf pattern: {}", p.error().message());
    return {nullptr, false};
  }
  return {*p, true};
}

std::pair<std::shared_ptr<PdfShading>, bool> PdfPageResources::GetShadingByName(std::string_view keyName) const {
  auto v = lookup(Shading, keyName, "Shading");
  if (!v) return {nullptr, false};
  auto s = newPdfShadingFromPdfObject(v);
  if (!s) {
    Log.Debug("ERROR: failed to load pdf shading: {}", s.error().message());
    return {nullptr, false};
  }
  return {*s, true};
}

// Loads every entry once: those that load are found by name, a failure is logged here and
// kept as the map's error, so neither one bad entry nor a repeated lookup reloads the others.
void PdfPageResources::loadColorspaces() {
  if (colorspaceLoaded) return;
  // Set before the work starts, so the early returns below also count as loaded and the failure is
  // not repeated on each lookup.
  colorspaceLoaded = true;
  if (!ColorSpace) return;
  auto m = std::make_shared<PdfPageResourcesColorspaces>();
  auto obj = ColorSpace;
  // Keeping the indirect object lets ToPdfObject put the rebuilt dictionary into the same object,
  // so whatever refers to it sees the new content.
  if (auto ind = As<PdfIndirectObject>(obj)) {
    m->container = ind;
    obj = ind->Inner;
  }
  auto dict = As<PdfObjectDictionary>(TraceToDirectObject(obj));
  if (!dict) {
    colorspaceError = Error("CS attribute type error");
    Log.Debug("ERROR getting colorsprace: {}", colorspaceError->message());
    // The empty map is stored even on this error: lookups by name then find nothing, while
    // GetColorspaces reports the error.
    colorspace = m;
    return;
  }
  for (const auto& key : dict->Keys()) {
    auto cs = NewPdfColorspaceFromPdfObject(dict->Get(key));
    if (!cs) {
      Log.Debug("ERROR getting colorsprace: {} ({})", cs.error().message(), key);
      // The first failure is kept and the loop goes on. If A and C load and B fails,
      // GetColorspaceByName finds A and C, but GetColorspaces returns B's error.
      if (!colorspaceError) colorspaceError = cs.error();
      continue;
    }
    m->Set(key, *cs);
  }
  colorspace = m;
}

Result<std::shared_ptr<PdfPageResourcesColorspaces>> PdfPageResources::GetColorspaces() {
  loadColorspaces();
  if (colorspaceError) return *colorspaceError;
  return colorspace;
}

std::pair<std::shared_ptr<PdfColorspace>, bool> PdfPageResources::GetColorspaceByName(std::string_view keyName) {
  loadColorspaces();
  if (!colorspace) return {nullptr, false};
  // The map's std::less<> comparator allows a search by string_view without building a
  // std::string.
  auto it = colorspace->Colorspaces.find(keyName);
  if (it == colorspace->Colorspaces.end()) return {nullptr, false};
  return {it->second, true};
}

PdfObjectPtr PdfPageResourcesColorspaces::ToPdfObject() {
  auto d = MakeDict();
  for (const auto& name : Names) {
    auto it = Colorspaces.find(name);
    // A name whose space is null or no longer in the map is skipped, so Names may hold more than
    // is written.
    if (it != Colorspaces.end() && it->second) d->Set(name, it->second->ToPdfObject());
  }
  if (container) {
    container->Inner = d;
    return container;
  }
  return d;
}

std::shared_ptr<PdfObjectDictionary> PdfPageResources::ToPdfObject() {
  // If nothing has loaded or installed a map, colorspace is null and the raw ColorSpace goes out
  // as it was read.
  if (colorspace && !colorspaceError) ColorSpace = colorspace->ToPdfObject();
  primitive->SetIfNotNil("ExtGState", ExtGState);
  primitive->SetIfNotNil("ColorSpace", ColorSpace);
  primitive->SetIfNotNil("Pattern", Pattern);
  primitive->SetIfNotNil("Shading", Shading);
  primitive->SetIfNotNil("XObject", XObject);
  primitive->SetIfNotNil("Font", Font);
  primitive->SetIfNotNil("ProcSet", ProcSet);
  primitive->SetIfNotNil("Properties", Properties);
  return primitive;
}

namespace {

// The category as a dictionary to store into, made when missing; traced when asked.
std::shared_ptr<PdfObjectDictionary> categoryDict(PdfObjectPtr& category, bool trace) {
  // The category is taken by reference, so the new dictionary lands in the record's own field and
  // ToPdfObject will write it.
  if (!category) category = MakeDict();
  // Without tracing, a dictionary wrapped in an indirect object fails the cast and the setter
  // returns a type error.
  return As<PdfObjectDictionary>(trace ? TraceToDirectObject(category) : category);
}

}  // namespace

Status PdfPageResources::SetFontByName(std::string_view keyName, PdfObjectPtr obj) {
  auto d = categoryDict(Font, true);
  if (!d) {
    Log.Debug("ERROR: Font not a dictionary! (got {})", TypeName(Font));
    return ErrTypeError;
  }
  d->Set(keyName, std::move(obj));
  return {};
}

Status PdfPageResources::AddExtGState(std::string_view gsName, PdfObjectPtr gsDict) {
  auto d = categoryDict(ExtGState, true);
  if (!d) {
    Log.Debug("ExtGState type error (got {}/{})", TypeName(ExtGState), TypeName(TraceToDirectObject(ExtGState)));
    return ErrTypeError;
  }
  d->Set(gsName, std::move(gsDict));
  return {};
}

Status PdfPageResources::SetXObjectByName(std::string_view keyName, std::shared_ptr<PdfObjectStream> stream) {
  auto d = categoryDict(XObject, true);
  if (!d) {
    Log.Debug("Invalid XObject, got {}/{}", TypeName(XObject), TypeName(TraceToDirectObject(XObject)));
    return Error(ErrTypeError.text);
  }
  d->Set(keyName, std::move(stream));
  return {};
}

Status PdfPageResources::SetXObjectFormByName(std::string_view keyName, XObjectForm& xform) {
  return SetXObjectByName(keyName, xform.ToPdfObject());
}

Status PdfPageResources::SetXObjectImageByName(std::string_view keyName, XObjectImage& ximg) {
  return SetXObjectByName(keyName, ximg.ToPdfObject());
}

Status PdfPageResources::SetPatternByName(std::string_view keyName, PdfObjectPtr pattern) {
  auto d = categoryDict(Pattern, false);
  if (!d) return ErrTypeError;
  d->Set(keyName, std::move(pattern));
  return {};
}

Status PdfPageResources::SetShadingByName(std::string_view keyName, PdfObjectPtr shadingObj) {
  auto d = categoryDict(Shading, false);
  if (!d) return ErrTypeError;
  d->Set(keyName, std::move(shadingObj));
  return {};
}

Status PdfPageResources::SetColorspaceByName(std::string_view keyName, std::shared_ptr<PdfColorspace> cs) {
  // Loading must come before the insert: a first load that ran later would build a new map over
  // this one and lose the added space.
  loadColorspaces();
  if (colorspaceError) {
    Log.Debug("ERROR getting colorsprace: {}", colorspaceError->message());
    return *colorspaceError;
  }
  // No map and no error after the load means the record has no ColorSpace category.
  if (!colorspace) colorspace = NewPdfPageResourcesColorspaces();
  colorspace->Set(std::string(keyName), std::move(cs));
  return {};
}

void PdfPageResources::SetColorSpace(std::shared_ptr<PdfPageResourcesColorspaces> colorspaces) {
  colorspace = std::move(colorspaces);
  colorspaceError.reset();
  // Marking the map as loaded keeps the next lookup from reading the raw ColorSpace over the
  // installed one.
  colorspaceLoaded = true;
}

std::string PdfPageResources::GenerateXObjectName() const { return generateXObjectNameAfter(0); }

// With XObj1 and XObj2 taken, a start of 0 gives XObj3, and a start of 4 tries XObj5 first. A
// caller adding several objects can pass the last number used to avoid testing the earlier names
// again. The name is not reserved: until something is stored under it, the same call gives it
// again.
std::string PdfPageResources::generateXObjectNameAfter(int after) const {
  for (int i = after + 1;; ++i) {
    std::string name = "XObj" + std::to_string(i);
    if (!HasXObjectByName(name)) return name;
  }
}

}  // namespace doriziveze::model
