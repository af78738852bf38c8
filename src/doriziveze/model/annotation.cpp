/*
 * Turns annotation and action dictionaries into records: a base record for each dictionary, plus a
 * subtype record picked by name from a static table. GetAnnotations passes /Annots to
 * loadAnnotations, which runs the annotation loader on the usable entries; a markup annotation's
 * popup goes back through that loader, while a link's action waits until GetAction asks for it.
 * Both loaders register the base record before filling it in, and its state tells a later load of
 * the same dictionary how the first one ended. They return an error, a null pointer for an unknown
 * subtype, or the record.
 */
#include "doriziveze/model/annotation.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "doriziveze/common/logger.h"
#include "doriziveze/model/page.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::model {

using common::Log;
using namespace core;

namespace {

using makeAnnotation = std::function<std::shared_ptr<PdfAnnotationSubtype>()>;
// Gives a table row a way to create its concrete class. The class matters even where it adds no
// members, because later code recognises links, popups and widgets by their type.
template <class T>
makeAnnotation annotationMaker() {
  return [] { return std::make_shared<T>(); };
}

struct annotationRow {
  annotationKind kind;
  makeAnnotation make;
};

// Built on first use and not changed afterwards. Subtype records keep a pointer to their row's
// kind, so the rows must stay at the same address for as long as any record lives. The order of a
// row's keys is also the order of the record's values.
const std::vector<annotationRow>& annotationTable() {
  static const std::vector<annotationRow> table = {
      {{"Text", true, {"Open", "Name", "State", "StateModel"}}, annotationMaker<PdfAnnotationText>()},
      {{"Link", false, {"A", "Dest", "H", "PA", "QuadPoints", "BS"}}, annotationMaker<PdfAnnotationLink>()},
      {{"FreeText", true, {"DA", "Q", "RC", "DS", "CL", "IT", "BE", "RD", "BS", "LE"}},
       annotationMaker<PdfAnnotationFreeText>()},
      {{"Line", true, {"L", "BS", "LE", "IC", "LL", "LLE", "Cap", "IT", "LLO", "CP", "Measure", "CO"}},
       annotationMaker<PdfAnnotationLine>()},
      {{"Square", true, {"BS", "IC", "BE", "RD"}}, annotationMaker<PdfAnnotationSquare>()},
      {{"Circle", true, {"BS", "IC", "BE", "RD"}}, annotationMaker<PdfAnnotationCircle>()},
      {{"Polygon", true, {"Vertices", "LE", "BS", "IC", "BE", "IT", "Measure"}}, annotationMaker<PdfAnnotationPolygon>()},
      {{"PolyLine", true, {"Vertices", "LE", "BS", "IC", "BE", "IT", "Measure"}},
       annotationMaker<PdfAnnotationPolyLine>()},
      {{"Highlight", true, {"QuadPoints"}}, annotationMaker<PdfAnnotationHighlight>()},
      {{"Underline", true, {"QuadPoints"}}, annotationMaker<PdfAnnotationUnderline>()},
      {{"Squiggly", true, {"QuadPoints"}}, annotationMaker<PdfAnnotationSquiggly>()},
      {{"StrikeOut", true, {"QuadPoints"}}, annotationMaker<PdfAnnotationStrikeOut>()},
      {{"Caret", true, {"RD", "Sy"}}, annotationMaker<PdfAnnotationCaret>()},
      {{"Stamp", true, {"Name"}}, annotationMaker<PdfAnnotationStamp>()},
      {{"Ink", true, {"InkList", "BS"}}, annotationMaker<PdfAnnotationInk>()},
      {{"Popup", false, {"Parent", "Open"}}, annotationMaker<PdfAnnotationPopup>()},
      {{"FileAttachment", true, {"FS", "Name"}}, annotationMaker<PdfAnnotationFileAttachment>()},
      {{"Sound", true, {"Sound", "Name"}}, annotationMaker<PdfAnnotationSound>()},
      {{"RichMedia", false, {"RichMediaSettings", "RichMediaContent"}}, annotationMaker<PdfAnnotationRichMedia>()},
      {{"Movie", false, {"T", "Movie", "A"}}, annotationMaker<PdfAnnotationMovie>()},
      {{"Screen", false, {"T", "MK", "A", "AA"}}, annotationMaker<PdfAnnotationScreen>()},
      {{"Widget", false, {"H", "MK", "A", "AA", "BS", "Parent"}}, annotationMaker<PdfAnnotationWidget>()},
      {{"PrinterMark", false, {"MN"}}, annotationMaker<PdfAnnotationPrinterMark>()},
      {{"TrapNet", false, {}}, annotationMaker<PdfAnnotationTrapNet>()},
      {{"Watermark", false, {"FixedPrint"}}, annotationMaker<PdfAnnotationWatermark>()},
      {{"3D", false, {"3DD", "3DV", "3DA", "3DI", "3DB"}}, annotationMaker<PdfAnnotation3D>()},
      {{"Projection", true, {}}, annotationMaker<PdfAnnotationProjection>()},
      {{"Redact", true, {"QuadPoints", "IC", "RO", "OverlayText", "Repeat", "DA", "Q"}},
       annotationMaker<PdfAnnotationRedact>()},
  };
  return table;
}

using makeAction = std::function<std::shared_ptr<PdfActionSubtype>()>;
template <class T>
makeAction actionMaker() {
  return [] { return std::make_shared<T>(); };
}

struct actionRow {
  actionKind kind;
  makeAction make;
};

// The same arrangement as annotationTable, with the same need for rows that do not move. The key F
// is special: the action loader turns it into a file specification.
const std::vector<actionRow>& actionTable() {
  static const std::vector<actionRow> table = {
      {{"GoTo", {"D"}}, actionMaker<PdfActionGoTo>()},
      {{"GoToR", {"F", "D", "NewWindow"}}, actionMaker<PdfActionGoToR>()},
      {{"GoToE", {"F", "D", "NewWindow", "T"}}, actionMaker<PdfActionGoToE>()},
      {{"Launch", {"F", "Win", "Mac", "Unix", "NewWindow"}}, actionMaker<PdfActionLaunch>()},
      {{"Thread", {"F", "D", "B"}}, actionMaker<PdfActionThread>()},
      {{"URI", {"URI", "IsMap"}}, actionMaker<PdfActionURI>()},
      {{"Sound", {"Sound", "Volume", "Synchronous", "Repeat", "Mix"}}, actionMaker<PdfActionSound>()},
      {{"Movie", {"Annotation", "T", "Operation"}}, actionMaker<PdfActionMovie>()},
      {{"Hide", {"T", "H"}}, actionMaker<PdfActionHide>()},
      {{"Named", {"N"}}, actionMaker<PdfActionNamed>()},
      {{"SubmitForm", {"F", "Fields", "Flags"}}, actionMaker<PdfActionSubmitForm>()},
      {{"ResetForm", {"Fields", "Flags"}}, actionMaker<PdfActionResetForm>()},
      {{"ImportData", {"F"}}, actionMaker<PdfActionImportData>()},
      {{"SetOCGState", {"State", "PreserveRB"}}, actionMaker<PdfActionSetOCGState>()},
      {{"Rendition", {"R", "AN", "OP", "JS"}}, actionMaker<PdfActionRendition>()},
      {{"Trans", {"Trans"}}, actionMaker<PdfActionTrans>()},
      {{"GoTo3DView", {"TA", "V"}}, actionMaker<PdfActionGoTo3DView>()},
      {{"JavaScript", {"JS"}}, actionMaker<PdfActionJavaScript>()},
  };
  return table;
}

// Looks up the key's position in the row and reads the value at that position: for a Square, IC is
// key 1 and so values[1]. A key outside the row gives none, and so does a record whose values have
// not been filled in yet.
PdfObjectPtr valueOf(const std::vector<std::string_view>& keys, const std::vector<PdfObjectPtr>& values,
                     std::string_view key) {
  auto it = std::find(keys.begin(), keys.end(), key);
  if (it == keys.end()) return nullptr;
  auto i = static_cast<std::size_t>(it - keys.begin());
  return i < values.size() ? values[i] : nullptr;
}

// The result a registered record gives to a later load of the same dictionary.
template <class Rec>
Result<Rec*> again(Rec* rec) {
  // A record still in the loading state takes the default branch, so a dictionary that leads back
  // to itself gets its own unfinished record instead of being loaded without end. The error can be
  // dereferenced because failed() sets it together with the state.
  switch (rec->state) {
    case loadState::failed: return *rec->loadError;
    case loadState::unknownSubtype: return static_cast<Rec*>(nullptr);
    default: return rec;
  }
}

// The record stays registered after a failure, so the state and error stored here are what again()
// reports the next time. Returning the error without this call would leave the record looking as
// if it were still loading.
template <class Rec>
Result<Rec*> failed(Rec* rec, Error err) {
  rec->state = loadState::failed;
  rec->loadError = err;
  return err;
}

}  // namespace

PdfObjectPtr PdfAnnotationSubtype::Get(std::string_view key) const {
  return kind ? valueOf(kind->keys, values, key) : nullptr;
}

PdfObjectPtr PdfActionSubtype::Get(std::string_view key) const {
  return kind ? valueOf(kind->keys, values, key) : nullptr;
}

// The registry is keyed by the dictionary, not by its container. A dictionary that arrives in a
// second container therefore gives the existing record, which keeps the first container.
Result<PdfAnnotation*> PdfReader::newPdfAnnotationFromIndirectObject(const std::shared_ptr<PdfIndirectObject>& container) {
  auto d = container ? As<PdfObjectDictionary>(container->Inner) : nullptr;
  if (!d) return Error("annotation indirect object not containing a dictionary");
  if (auto cached = modelManager->GetModelFromPrimitive(d.get())) {
    // The same dictionary may already be registered as another kind of model, an action for
    // example; that is an error, not a cast to the wrong type.
    auto* annot = dynamic_cast<PdfAnnotation*>(cached.get());
    if (!annot) return Error("cached model not a PDF annotation");
    return again(annot);
  }
  auto annot = std::make_shared<PdfAnnotation>();
  annot->container = container;
  // Registration comes before the popup is loaded below, since that load can lead back to this
  // dictionary and must find this record. The registry also keeps the record alive once the local
  // shared pointer is gone.
  modelManager->Register(d, annot);
  PdfAnnotation* a = annot.get();

  // A wrong /Type is only logged and the load goes on; /Subtype alone decides what the annotation
  // is.
  if (auto t = d->Get("Type")) {
    auto name = As<PdfObjectName>(t);
    if (!name) {
      Log.Trace("Incompatibility! Invalid type of Type ({}) - should be Name", TypeName(t));
    } else if (name->val != "Annot") {
      Log.Trace("Unsuspected Type != Annot ({})", name->val);
    }
  }
  a->Rect = d->Get("Rect");
  a->Contents = d->Get("Contents");
  a->P = d->Get("P");
  a->NM = d->Get("NM");
  a->M = d->Get("M");
  a->F = d->Get("F");
  a->AP = d->Get("AP");
  a->AS = d->Get("AS");
  a->Border = d->Get("Border");
  a->C = d->Get("C");
  a->StructParent = d->Get("StructParent");
  a->OC = d->Get("OC");

  auto subtypeObj = d->Get("Subtype");
  // A missing subtype still gives a usable base record, without a context. A subtype that is
  // present but not a name fails the load.
  if (!subtypeObj) {
    Log.Debug("WARNING: Compatibility issue - annotation Subtype missing - assuming no subtype");
    a->state = loadState::loaded;
    return a;
  }
  auto subtype = As<PdfObjectName>(subtypeObj);
  if (!subtype) {
    Log.Debug("ERROR: Invalid Subtype object type != name ({})", TypeName(subtypeObj));
    return failed(a, Error(fmt::format("invalid Subtype object type != name ({})", TypeName(subtypeObj))));
  }
  const auto& table = annotationTable();
  auto row = std::find_if(table.begin(), table.end(), [&](const annotationRow& r) { return r.kind.subtype == subtype->val; });
  if (row == table.end()) {
    Log.Debug("ERROR: Ignoring unknown annotation: {}", subtype->val);
    a->state = loadState::unknownSubtype;
    // This null is a success, not an error, so callers have to test the pointer as well as the
    // result.
    return static_cast<PdfAnnotation*>(nullptr);
  }
  auto sub = row->make();
  sub->kind = &row->kind;
  // The markup part is read before SetContext, so an annotation whose popup fails is left without
  // a subtype record.
  if (row->kind.markup) {
    auto markup = newPdfAnnotationMarkupFromDict(d);
    if (!markup) return failed(a, markup.error());
    sub->markup = std::move(*markup);
  }
  sub->values.reserve(row->kind.keys.size());
  // A key the dictionary lacks still takes a slot, which keeps values in step with the row's keys
  // for valueOf.
  for (auto key : row->kind.keys) sub->values.push_back(d->Get(key));
  // A link loads its action on demand and needs the reader for that; without one GetAction returns
  // none.
  if (auto* link = dynamic_cast<PdfAnnotationLink*>(sub.get())) link->reader = this;
  a->SetContext(sub);
  a->state = loadState::loaded;
  return a;
}

Result<std::unique_ptr<PdfAnnotationMarkup>> PdfReader::newPdfAnnotationMarkupFromDict(
    const std::shared_ptr<PdfObjectDictionary>& d) {
  auto m = std::make_unique<PdfAnnotationMarkup>();
  m->T = d->Get("T");
  // An explicit PDF null counts as no popup at all.
  if (auto popup = d->Get("Popup"); popup && !As<PdfObjectNull>(popup)) {
    auto ind = As<PdfIndirectObject>(popup);
    if (!ind) return Error("popup should point to an indirect object");
    // A markup annotation's popup may itself name a markup annotation, and so on: the chain a
    // file controls is cut at the nesting limit.
    if (annotationDepth >= parser->limits().maxNodeDepth) return Error("popup chain nested too deep");
    // The counter holds the number of popup loads now in progress. With a limit of 3, three can be
    // nested and the fourth is refused.
    ++annotationDepth;
    auto loaded = newPdfAnnotationFromIndirectObject(ind);
    // Lowered before the result is tested, so that a failed popup does not leave the depth raised
    // for later annotations.
    --annotationDepth;
    if (!loaded) return loaded.error();
    // A popup of unknown subtype comes back as null and simply leaves Popup unset, whereas a known
    // annotation that is not a popup fails the whole markup annotation.
    if (*loaded) {
      auto* p = (*loaded)->GetContext<PdfAnnotationPopup>();
      if (!p) return Error("object not referring to a popup annotation");
      m->Popup = p;
    }
  }
  m->CA = d->Get("CA");
  m->RC = d->Get("RC");
  m->CreationDate = d->Get("CreationDate");
  m->IRT = d->Get("IRT");
  m->Subj = d->Get("Subj");
  m->RT = d->Get("RT");
  m->IT = d->Get("IT");
  m->ExData = d->Get("ExData");
  return m;
}

// Follows the same steps as the annotation loader: look in the registry, register, fill in, then
// pick the row.
Result<PdfAction*> PdfReader::newPdfActionFromIndirectObject(const std::shared_ptr<PdfIndirectObject>& container) {
  auto d = container ? As<PdfObjectDictionary>(container->Inner) : nullptr;
  if (!d) return Error("action indirect object not containing a dictionary");
  if (auto cached = modelManager->GetModelFromPrimitive(d.get())) {
    auto* action = dynamic_cast<PdfAction*>(cached.get());
    if (!action) return Error("cached model not a PDF action");
    return again(action);
  }
  auto action = std::make_shared<PdfAction>();
  action->container = container;
  modelManager->Register(d, action);
  PdfAction* a = action.get();

  if (auto t = d->Get("Type")) {
    if (auto name = As<PdfObjectName>(t)) {
      a->Type = name;
      if (name->val != "Action") Log.Trace("Unsuspected Type != Action ({})", name->val);
    } else {
      Log.Trace("Incompatibility! Invalid type of Type ({}) - should be Name", TypeName(t));
    }
  }
  a->Next = d->Get("Next");
  a->S = d->Get("S");
  auto s = As<PdfObjectName>(a->S);
  // A missing /S ends up here too, so an action without a type fails, unlike an annotation without
  // a subtype.
  if (!s) {
    Log.Debug("ERROR: Invalid S object type != name ({})", TypeName(a->S));
    return failed(a, Error(fmt::format("invalid S object type != name ({})", TypeName(a->S))));
  }
  const auto& table = actionTable();
  auto row = std::find_if(table.begin(), table.end(), [&](const actionRow& r) { return r.kind.type == s->val; });
  if (row == table.end()) {
    Log.Debug("ERROR: Ignoring unknown action: {}", s->val);
    a->state = loadState::unknownSubtype;
    return static_cast<PdfAction*>(nullptr);
  }
  auto sub = row->make();
  sub->kind = &row->kind;
  sub->values.reserve(row->kind.keys.size());
  for (auto key : row->kind.keys) {
    if (key == "F") {
      // The empty slot keeps the later keys in place: in a GoToR row F is key 0 and D is key 1, so
      // D must land in values[1]. The file specification itself goes to the F member, and one that
      // cannot be read fails the action.
      sub->values.emplace_back();
      if (auto f = d->Get("F")) {
        auto fs = NewPdfFilespecFromObj(f);
        if (!fs) return failed(a, fs.error());
        sub->F = *fs;
      }
      continue;
    }
    sub->values.push_back(d->Get(key));
  }
  a->SetContext(sub);
  a->state = loadState::loaded;
  return a;
}

Result<PdfAction*> PdfReader::loadAction(const PdfObjectPtr& obj) {
  PdfObjectPtr o = obj;
  // The reference is resolved to the indirect object, not down to the dictionary, because the
  // loader needs the container. A PDF null means no action, and a direct dictionary is an error
  // here, while loadAnnotations wraps one.
  if (auto ref = As<PdfObjectReference>(o)) o = ref->Resolve();
  if (auto ind = As<PdfIndirectObject>(o)) return newPdfActionFromIndirectObject(ind);
  if (As<PdfObjectNull>(TraceToDirectObject(o))) return static_cast<PdfAction*>(nullptr);
  return Error("action should point to an indirect object");
}

Result<PdfAction*> PdfAnnotationLink::GetAction() {
  // Only an action that was found is remembered. After an error or an unknown type the next call
  // asks the reader again, and for a registered dictionary the answer comes from the state of its
  // record.
  if (action) return action;
  auto a = Get("A");
  if (!a || !reader) return static_cast<PdfAction*>(nullptr);
  auto loaded = reader->loadAction(a);
  if (!loaded) return loaded.error();
  action = *loaded;
  return action;
}

// An entry that fails is left out (logged) like one of unknown subtype: annotations carry no
// text, and one bad entry should not hide the others.
Result<std::vector<PdfAnnotation*>> PdfReader::loadAnnotations(const PdfObjectPtr& annotsObj) {
  auto arr = As<PdfObjectArray>(TraceToDirectObject(annotsObj));
  // Unlike a bad entry, a value that is not an array fails the whole list.
  if (!arr) return Error("annots not an array");
  std::vector<PdfAnnotation*> out;
  // Entries keep their order and duplicates are kept: if the first and third entries name the same
  // object, both positions hold the same pointer.
  for (const auto& e : arr->Elements()) {
    PdfObjectPtr o = ResolveReference(e);
    if (!o || As<PdfObjectNull>(o)) continue;
    auto ind = As<PdfIndirectObject>(o);
    if (!ind) {
      if (!As<PdfObjectDictionary>(o)) {
        Log.Debug("annotation not in an indirect object ({}); left out", TypeName(o));
        continue;
      }
      // The loader wants a container, so a direct dictionary gets a new one. On a later pass the
      // registry finds the dictionary, and the record keeps its first container.
      ind = MakeIndirectObject(o);
    }
    auto annot = newPdfAnnotationFromIndirectObject(ind);
    if (!annot) {
      Log.Debug("annotation {} left out: {}", ind->ObjectNumber, annot.error().message());
      continue;
    }
    if (!*annot) continue;
    if (auto* w = (*annot)->GetContext<PdfAnnotationWidget>()) {
      // When no field is found, a parent set earlier stays as it is.
      if (auto* field = widgetField(w)) w->parent = field;
    }
    out.push_back(*annot);
  }
  return out;
}

namespace {

// The entries of /Annots (other than nulls) that are none of the loaded annotations.
std::vector<PdfObjectPtr> annotsNotIn(const PdfObjectPtr& annots, const std::vector<PdfAnnotation*>& list) {
  std::vector<PdfObjectPtr> out;
  auto arr = As<PdfObjectArray>(TraceToDirectObject(annots));
  if (!arr) return out;
  std::unordered_set<const PdfObject*> loaded;
  for (const auto* a : list) {
    if (!a->container) continue;
    // Both addresses are needed: an entry may resolve to the indirect object, or be a direct
    // dictionary whose container was made during loading and does not occur in the array.
    loaded.insert(a->container.get());
    loaded.insert(a->container->Inner.get());
  }
  for (const auto& e : arr->Elements()) {
    auto o = ResolveReference(e);
    if (!o || As<PdfObjectNull>(o) || loaded.count(o.get())) continue;
    // The entry is kept as it stands in the array, so a reference remains a reference.
    out.push_back(e);
  }
  return out;
}

}  // namespace

Result<std::vector<PdfAnnotation*>> PdfPage::GetAnnotations() {
  if (annotations) return *annotations;
  // With nothing to load from, the empty list is remembered and later calls return at once.
  if (!Annots || !reader) {
    annotations.emplace();
    return *annotations;
  }
  auto list = reader->loadAnnotations(Annots);
  if (!list) return list.error();
  // With five entries, one of them null and one of unknown subtype, the list holds three
  // annotations and annotsLeftOut holds one entry.
  annotsLeftOut = annotsNotIn(Annots, *list);
  // An empty result is not remembered, so the next call goes through the array again.
  if (!list->empty()) annotations = *list;
  return *list;
}

}  // namespace doriziveze::model
