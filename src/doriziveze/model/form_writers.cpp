// The writers of the interactive form and its fields, and the repair of the field list. The
// field writers set keys and remove none.
#include <fmt/format.h>

#include <unordered_set>

#include "doriziveze/common/logger.h"
#include "doriziveze/model/form.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::model {

using common::Log;
using namespace core;

// Works in the dictionary the container already holds, so entries that no member stands for
// survive the write. Without a container or a dictionary inside it nothing is written.
void PdfField::writeOwnKeys() {
  auto d = container ? As<PdfObjectDictionary>(container->Inner) : nullptr;
  if (!d) return;
  auto kids = MakeArray();
  // Only the kid's container goes into the list; the kid's own keys are written at its turn in
  // ToPdfObject.
  for (const auto& kid : Kids) kids->Append(kid->container);
  for (PdfAnnotationWidget* w : Annotations) {
    // A widget that shares the field's container is the field's own dictionary, and listing it
    // would make the field a kid of itself.
    if (w && w->base && w->base->container != container) kids->Append(w->ToPdfObject());
  }
  // Kids that did not load are still the file's: they follow the ones written.
  for (const auto& e : leftOut) kids->Append(e);
  if (Parent) d->SetIfNotNil("Parent", Parent->container);
  if (kids->Len() > 0) d->Set("Kids", kids);
  d->SetIfNotNil("FT", FT);
  d->SetIfNotNil("T", T);
  d->SetIfNotNil("TU", TU);
  d->SetIfNotNil("TM", TM);
  d->SetIfNotNil("Ff", Ff);
  d->SetIfNotNil("V", V);
  d->SetIfNotNil("DV", DV);
  d->SetIfNotNil("AA", AA);
}

PdfObjectPtr PdfField::ToPdfObject() {
  // The whole subtree, one field at a time: a kid's entry in /Kids is its container, which
  // writing does not change, so no writer needs to call another's.
  for (PdfField* f : flattenFields(this)) f->writeOwnKeys();
  return container;
}

// Writes the subtree first, so the text shows the members as they are now; the call therefore
// changes the container's dictionary.
std::string PdfField::String() {
  ToPdfObject();
  std::string type = "<nil>";
  if (auto* sub = dynamic_cast<PdfFieldSubtype*>(context.get())) {
    static const std::pair<const char*, const char*> names[] = {
        {"Btn", "PdfFieldButton"}, {"Tx", "PdfFieldText"}, {"Ch", "PdfFieldChoice"}, {"Sig", "PdfFieldSignature"}};
    // The kind is matched by the subtype's /FT name; a field without a subtype record prints
    // "<nil>" as its type.
    for (const auto& [ft, name] : names) {
      if (std::string_view(sub->fieldType()) == ft) type = fmt::format("*model.{}", name);
    }
  }
  auto d = container ? As<PdfObjectDictionary>(container->Inner) : nullptr;
  return fmt::format("{}: {}", type, d ? d->String() : std::string("<nil>"));
}

// Changes the member only: the dictionary takes the new value at the next write.
void PdfField::SetFlag(FieldFlag flag) { Ff = MakeInteger(flag.Mask()); }

// The base writer must run first: /FT of the kind then replaces the base member's value, and a
// signature's own /V replaces the generic one.
PdfObjectPtr PdfFieldSubtype::ToPdfObject() {
  if (!base) return nullptr;
  base->ToPdfObject();
  auto d = base->container ? As<PdfObjectDictionary>(base->container->Inner) : nullptr;
  if (!d) return base->container;
  d->Set("FT", MakeName(fieldType()));
  writeOwnKeys(*d);
  return base->container;
}

void PdfFieldButton::writeOwnKeys(PdfObjectDictionary& d) { d.SetIfNotNil("Opt", Opt); }

void PdfFieldButton::SetType(ButtonType btype) {
  if (!base) return;
  // Goes through 64 unsigned bits before the cut, so a negative /Ff keeps its low 32 bits: -1
  // becomes 0xffffffff.
  std::uint32_t ff = base->Ff ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(base->Ff->val) & 0xffffffffu) : 0;
  // For example an own /Ff of 2 becomes 0x10002 here, so the required flag is kept.
  if (btype == ButtonTypePush) ff |= FieldFlagPushbutton.Mask();
  if (btype == ButtonTypeRadio) ff |= FieldFlagRadio.Mask();
  base->Ff = MakeInteger(ff);
}

void PdfFieldText::writeOwnKeys(PdfObjectDictionary& d) {
  d.SetIfNotNil("DA", DA);
  d.SetIfNotNil("Q", Q);
  d.SetIfNotNil("DS", DS);
  d.SetIfNotNil("RV", RV);
  d.SetIfNotNil("MaxLen", MaxLen);
}

void PdfFieldChoice::writeOwnKeys(PdfObjectDictionary& d) {
  d.SetIfNotNil("Opt", Opt);
  d.SetIfNotNil("TI", TI);
  d.SetIfNotNil("I", I);
}

void PdfFieldSignature::writeOwnKeys(PdfObjectDictionary& d) {
  d.SetIfNotNil("Lock", Lock);
  d.SetIfNotNil("SV", SV);
  if (V) d.SetIfNotNil("V", V->ToPdfObject());
}

PdfObjectPtr PdfFieldSignature::ToPdfObject() {
  if (widget) widget->ToPdfObject();
  return PdfFieldSubtype::ToPdfObject();
}

PdfObjectPtr PdfAcroForm::ToPdfObject() {
  auto d = container ? As<PdfObjectDictionary>(container->Inner) : nullptr;
  if (!d) return container;
  if (Fields) {
    auto arr = MakeArray();
    // A field without a subtype record has no kind keys to add and goes through the base writer.
    for (const auto& f : *Fields) arr->Append(f->context ? f->context->ToPdfObject() : f->ToPdfObject());
    for (const auto& e : leftOut) arr->Append(e);
    // An empty Fields list still writes an empty array, while a null one leaves the dictionary's
    // /Fields alone.
    d->Set("Fields", arr);
  }
  d->SetIfNotNil("NeedAppearances", NeedAppearances);
  d->SetIfNotNil("SigFlags", SigFlags);
  d->SetIfNotNil("CO", CO);
  if (DR) d->SetIfNotNil("DR", DR->ToPdfObject());
  d->SetIfNotNil("DA", DA);
  d->SetIfNotNil("Q", Q);
  d->SetIfNotNil("XFA", XFA);
  return container;
}

void PdfReader::retireForm() {
  // The form is parked, not destroyed, because widgets hold plain pointers to its fields.
  if (AcroForm) retiredForms.push_back(std::move(AcroForm));
  AcroForm = nullptr;
}

// Rebuilds the top-level list from the widgets on the pages, in page and annotation order.
// AcroForm is touched only after all pages are read, so an annotation error leaves it as it was.
Status PdfReader::RepairAcroForm(const AcroFormRepairOptions&) {
  std::vector<std::shared_ptr<PdfField>> found;
  std::unordered_set<const PdfObject*> containers;
  // Fields of the current list are kept by shared handle; new ones are loaded here.
  std::unordered_map<const PdfField*, std::shared_ptr<PdfField>> owners;
  if (AcroForm && AcroForm->Fields) {
    // Widgets know their field by plain pointer only; this map leads from that pointer back to the
    // handle that shares ownership.
    for (const auto& f : *AcroForm->Fields) owners[f.get()] = f;
    for (PdfField* f : AcroForm->AllFields()) {
      for (const auto& kid : f->Kids) owners[kid.get()] = kid;
    }
  }
  for (auto& page : PageList) {
    auto annots = page->GetAnnotations();
    if (!annots) return annots.error();
    for (PdfAnnotation* a : *annots) {
      auto* w = a->GetContext<PdfAnnotationWidget>();
      if (!w) continue;
      std::shared_ptr<PdfField> field;
      if (w->parent) {
        auto it = owners.find(w->parent);
        if (it != owners.end()) field = it->second;
      }
      // A parent the current list does not hold (a retired form's) is loaded again.
      if (!field) {
        if (auto p = As<PdfIndirectObject>(ResolveReference(w->Get("Parent")))) {
          auto loaded = newPdfFieldFromIndirectObject(p, nullptr);
          if (loaded) {
            field = *loaded;
          } else {
            Log.Debug("WARN: could not parse form field {}: {}", p->ObjectNumber, loaded.error().message());
          }
        }
        // With no field found through /Parent, the widget's own object is tried, as one dictionary
        // can be both widget and field.
        if (!field && a->container) {
          auto loaded = newPdfFieldFromIndirectObject(a->container, nullptr);
          if (loaded) {
            field = *loaded;
          } else {
            Log.Debug("WARN: could not parse form field {}: {}", a->container->ObjectNumber, loaded.error().message());
          }
        }
      }
      if (!field || !field->container) continue;
      // Fields count as the same when their container is the same, so three radio widgets below
      // one field add one entry.
      if (containers.insert(field->container.get()).second) found.push_back(field);
    }
  }
  // With no field found the present form and its list stay unchanged.
  if (found.empty()) return {};
  if (!AcroForm) {
    AcroForm = std::make_shared<PdfAcroForm>();
    AcroForm->container = MakeIndirectObject(MakeDict());
  } else {
    // The old records stay alive: kept fields still name their old parents.
    auto keep = std::make_shared<PdfAcroForm>();
    // Shares the old list before it is replaced below, which would otherwise drop its last handle
    // here.
    keep->Fields = AcroForm->Fields;
    retiredForms.push_back(keep);
  }
  AcroForm->Fields = std::make_shared<std::vector<std::shared_ptr<PdfField>>>(std::move(found));
  return {};
}

}  // namespace doriziveze::model
