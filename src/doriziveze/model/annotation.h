// Annotations and actions as loaded from a document: a base record with the keys common to the
// family, and one subtype record per known /Subtype (28) or /S (18), whose own keys a table
// lists. Values stay exactly as stored; nothing is interpreted, run or fetched (a URI, a
// JavaScript or Launch action is data only).
// Ownership: the reader's registry owns every annotation and action base record, and each base
// record its subtype record. Other links (popup, widget to field, link to reader and action)
// are non-owning.
// Thread safety: as the reader; one task at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/errors.h"
#include "doriziveze/model/filespec.h"
#include "doriziveze/model/model.h"

namespace doriziveze::model {

class PdfReader;
class PdfField;
class PdfAnnotationPopup;

// How a registered load ended, so that a later load of the same dictionary ends the same way.
enum class loadState { loading, loaded, failed, unknownSubtype };

class PdfAnnotation : public PdfModelBase {
 public:
  core::PdfObjectPtr GetContainingPdfObject() override { return container; }
  // The base writer: /Type /Annot and the base keys in their order, then the dictionary's
  // other entries as they were. Returns the container.
  core::PdfObjectPtr ToPdfObject() override;
  // The base writer, then "TYPE: DICT" with the subtype record's type name ("<nil>" without).
  std::string String();
  PdfModel* GetContext() const { return context.get(); }
  void SetContext(std::shared_ptr<PdfModel> ctx) { context = std::move(ctx); }
  using PdfModelBase::GetContext;
  using PdfModelBase::SetContext;
  // The dictionary inside the container, or none.
  std::shared_ptr<core::PdfObjectDictionary> containerDict() const;
  // The base keys into d, after /Type /Annot.
  void writeBaseKeys(core::PdfObjectDictionary& d) const;

  core::PdfObjectPtr Rect, Contents, P, NM, M, F, AP, AS, Border, C, StructParent, OC;
  std::shared_ptr<core::PdfIndirectObject> container;

  loadState state = loadState::loading;
  std::optional<Error> loadError;
};

// The keys the markup subtypes have in common.
struct PdfAnnotationMarkup {
  // T, the popup (its own writer runs) and the other markup keys, in their order.
  void appendToPdfDictionary(core::PdfObjectDictionary& d) const;

  core::PdfObjectPtr T;
  PdfAnnotationPopup* Popup = nullptr;  // non-owning; the registry owns it
  core::PdfObjectPtr CA, RC, CreationDate, IRT, Subj, RT, IT, ExData;
};

// One row of the subtype table: the /Subtype name, whether it is a markup annotation, and its
// own keys in reading order.
struct annotationKind {
  std::string_view subtype;
  bool markup;
  std::vector<std::string_view> keys;
};

// A subtype record: its own values, one per key of its row, in the row's order.
class PdfAnnotationSubtype : public PdfModelSubtype<PdfAnnotation> {
 public:
  // The subtype writer: the base keys, the markup part, /Subtype and the row's keys, then the
  // dictionary's other entries as they were. Returns the container.
  core::PdfObjectPtr ToPdfObject() override;
  std::string String() { return base ? base->String() : std::string(); }
  // Whether the writer of this record sets key.
  bool models(std::string_view key) const;
  // The value of one of the row's keys (as stored), or none.
  core::PdfObjectPtr Get(std::string_view key) const;
  PdfAnnotation* PdfAnnotationBase() const { return base; }

  const annotationKind* kind = nullptr;
  std::vector<core::PdfObjectPtr> values;
  std::unique_ptr<PdfAnnotationMarkup> markup;  // markup subtypes only
};

#define DZ_ANNOTATION_SUBTYPE(Name) \
  class Name final : public PdfAnnotationSubtype {};
DZ_ANNOTATION_SUBTYPE(PdfAnnotationText)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationFreeText)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationLine)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationSquare)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationCircle)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationPolygon)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationPolyLine)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationHighlight)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationUnderline)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationSquiggly)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationStrikeOut)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationCaret)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationStamp)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationInk)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationPopup)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationFileAttachment)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationSound)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationRichMedia)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationMovie)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationScreen)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationPrinterMark)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationTrapNet)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationWatermark)
DZ_ANNOTATION_SUBTYPE(PdfAnnotation3D)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationProjection)
DZ_ANNOTATION_SUBTYPE(PdfAnnotationRedact)
#undef DZ_ANNOTATION_SUBTYPE

class PdfAction;

class PdfAnnotationLink final : public PdfAnnotationSubtype {
 public:
  // The action behind /A, loaded once through the reader; none without /A.
  [[nodiscard]] Result<PdfAction*> GetAction();
  // Attaches an action (not owned); none also empties /A.
  void SetAction(PdfAction* a);
  // /A from the attached action's writer when it has a type record, else the raw /A.
  core::PdfObjectPtr ToPdfObject() override;

  PdfAction* action = nullptr;  // non-owning; the registry owns it
  PdfReader* reader = nullptr;  // set by the loader
};

class PdfAnnotationWidget final : public PdfAnnotationSubtype {
 public:
  PdfField* Field() const { return parent; }
  // /Parent from the field; a field in the widget's own dictionary is written there by its
  // own subtype writer (so its /DA, /Opt, ... stay), and no /Parent is set from this side.
  core::PdfObjectPtr ToPdfObject() override;

  PdfField* parent = nullptr;  // non-owning; set by the form's loader or the page's list
  bool processing = false;
};

// Actions ------------------------------------------------------------------------------------

class PdfAction : public PdfModelBase {
 public:
  core::PdfObjectPtr GetContainingPdfObject() override { return container; }
  // The base writer: /Type /Action, /S and /Next, then the dictionary's other entries.
  core::PdfObjectPtr ToPdfObject() override;
  // The base writer, then "TYPE: DICT" with the type record's type name ("<nil>" without).
  std::string String();
  PdfModel* GetContext() const { return context.get(); }
  void SetContext(std::shared_ptr<PdfModel> ctx) { context = std::move(ctx); }
  using PdfModelBase::GetContext;
  using PdfModelBase::SetContext;

  core::PdfObjectPtr Type, S, Next;  // Next is never followed
  std::shared_ptr<core::PdfIndirectObject> container;

  loadState state = loadState::loading;
  std::optional<Error> loadError;
};

// One row of the action table: the /S name and its own keys in reading order; F, where a row
// has it, holds a file specification rather than a raw value.
struct actionKind {
  std::string_view type;
  std::vector<std::string_view> keys;
};

class PdfActionSubtype : public PdfModelSubtype<PdfAction> {
 public:
  // The type writer: the base keys, /S of the type and the row's keys (F by the file
  // specification's writer), then the dictionary's other entries as they were.
  core::PdfObjectPtr ToPdfObject() override;
  std::string String() { return base ? base->String() : std::string(); }
  // The raw value of one of the row's keys other than F, or none.
  core::PdfObjectPtr Get(std::string_view key) const;
  PdfAction* PdfActionBase() const { return base; }

  const actionKind* kind = nullptr;
  std::vector<core::PdfObjectPtr> values;  // by key; F's slot stays empty
  std::shared_ptr<PdfFilespec> F;
};

#define DZ_ACTION_TYPE(Name) \
  class Name final : public PdfActionSubtype {};
DZ_ACTION_TYPE(PdfActionGoTo)
DZ_ACTION_TYPE(PdfActionGoToR)
DZ_ACTION_TYPE(PdfActionGoToE)
DZ_ACTION_TYPE(PdfActionLaunch)
DZ_ACTION_TYPE(PdfActionThread)
DZ_ACTION_TYPE(PdfActionURI)
DZ_ACTION_TYPE(PdfActionSound)
DZ_ACTION_TYPE(PdfActionMovie)
DZ_ACTION_TYPE(PdfActionHide)
DZ_ACTION_TYPE(PdfActionNamed)
DZ_ACTION_TYPE(PdfActionSubmitForm)
DZ_ACTION_TYPE(PdfActionResetForm)
DZ_ACTION_TYPE(PdfActionImportData)
DZ_ACTION_TYPE(PdfActionSetOCGState)
DZ_ACTION_TYPE(PdfActionRendition)
DZ_ACTION_TYPE(PdfActionTrans)
DZ_ACTION_TYPE(PdfActionGoTo3DView)
DZ_ACTION_TYPE(PdfActionJavaScript)
#undef DZ_ACTION_TYPE

using PdfActionType = std::string;

}  // namespace doriziveze::model
