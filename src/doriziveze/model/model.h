// Package model: the document model over the object layer. A PdfReader opens a document and
// hands out its pages with their inherited attributes, resources and content; the records of
// the families (annotations, actions, fields, outlines, colour spaces, patterns, shadings)
// follow the PdfModel interface declared here.
//
// Ownership, for the whole package:
// - PDF objects stay the object layer's shared handles in the parser's store; records hold
//   those handles and lookups hand out the document's own objects, never copies.
// - The reader owns its parser, its registry and every record it builds (pages, registered
//   records). GetPage gives a non-owning pointer valid for the reader's life. Links between
//   records (a subtype to its base, a page to its reader, a record to another it names) are
//   non-owning; a base record owns its subtype record (`context`).
// - Records made on each lookup (XObjectForm, XObjectImage) are values owned by the caller.
// Thread safety: a reader and everything loaded through it serve one task at a time.
#pragma once

#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/errors.h"

namespace doriziveze::model {

// A model record that stands for a PDF object and can be written back into it.
class PdfModel {
 public:
  virtual ~PdfModel() = default;
  // The object (as a rule the indirect object) that holds the record.
  virtual core::PdfObjectPtr GetContainingPdfObject() = 0;
  // Writes the record's fields into that object and returns it.
  virtual core::PdfObjectPtr ToPdfObject() = 0;
};

// A family with subtypes: the base record holds the keys common to the family and owns the
// subtype record in `context`; the subtype links back to its base.
class PdfModelBase : public PdfModel {
 public:
  // Installs `sub` as this record's subtype record and links it back (null when this record
  // is not of the base type `sub` names).
  template <class Sub>
  void SetContext(std::shared_ptr<Sub> sub) {
    if (sub) sub->base = dynamic_cast<std::remove_reference_t<decltype(*sub->base)>*>(this);
    context = std::move(sub);
  }
  // The subtype record as Sub, or null when there is none or it is of another subtype.
  template <class Sub>
  Sub* GetContext() const {
    return dynamic_cast<Sub*>(context.get());
  }

  std::shared_ptr<PdfModel> context;
};

// The subtype side of the pattern: `base` is the record that owns this one.
template <class Base>
class PdfModelSubtype : public PdfModel {
 public:
  core::PdfObjectPtr GetContainingPdfObject() override { return base ? base->GetContainingPdfObject() : nullptr; }

  Base* base = nullptr;  // non-owning
};

// Two-way registry between PDF objects and the records built from them, so that loading the
// same object twice yields the same record. Keys are identities; the registry owns the
// records and keeps the objects alive while they are keys.
class modelManager {
 public:
  // A later call with the same primitive or model replaces that entry.
  void Register(core::PdfObjectPtr primitive, std::shared_ptr<PdfModel> model) {
    if (!primitive || !model) return;
    primitiveCache[model.get()] = {model, primitive};
    modelCache[primitive.get()] = {primitive, std::move(model)};
  }
  core::PdfObjectPtr GetPrimitiveFromModel(const PdfModel* model) const {
    auto it = primitiveCache.find(model);
    return it == primitiveCache.end() ? nullptr : it->second.second;
  }
  std::shared_ptr<PdfModel> GetModelFromPrimitive(const core::PdfObject* primitive) const {
    auto it = modelCache.find(primitive);
    return it == modelCache.end() ? nullptr : it->second.second;
  }

 private:
  std::unordered_map<const PdfModel*, std::pair<std::shared_ptr<PdfModel>, core::PdfObjectPtr>> primitiveCache;
  std::unordered_map<const core::PdfObject*, std::pair<core::PdfObjectPtr, std::shared_ptr<PdfModel>>> modelCache;
};

inline std::unique_ptr<modelManager> newModelManager() { return std::make_unique<modelManager>(); }

}  // namespace doriziveze::model
