/*
 * Loads a document's interactive form into a tree of fields and answers questions about it.
 * loadForms resolves the form's references, newPdfAcroFormFromDict reads the form entries, and
 * newPdfFieldFromIndirectObject walks each top-level field with an explicit stack, calling
 * loadFieldNode for one field at a time. A parent owns its kids through shared pointers, while the
 * links back to parents are plain pointers. The field count and the flags for messages already
 * logged belong to the reader and carry over from one top-level field to the next. Entries that
 * cannot be loaded as fields are mostly kept raw in leftOut so the rest of the form still opens.
 */
#include "doriziveze/model/form.h"

#include <fmt/format.h>

#include <unordered_set>

#include "doriziveze/common/logger.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::model {

using common::Log;
using namespace core;

// Joins the names of the set flags in table order, for example ReadOnly|Required. A nonzero value
// that matches no entry gives an empty string, not Clear.
std::string FieldFlag::String() const {
  if (v_ == 0) return "Clear";
  static const std::pair<FieldFlag, const char*> names[] = {
      {FieldFlagReadOnly, "ReadOnly"},
      {FieldFlagRequired, "Required"},
      {FieldFlagNoExport, "NoExport"},
      {FieldFlagNoToggleToOff, "NoToggleToOff"},
      {FieldFlagRadio, "Radio"},
      {FieldFlagPushbutton, "Pushbutton"},
      {FieldFlagRadiosInUnision, "RadiosInUnision"},
      {FieldFlagMultiline, "Multiline"},
      {FieldFlagPassword, "Password"},
      {FieldFlagFileSelect, "FileSelect"},
      {FieldFlagDoNotScroll, "DoNotScroll"},
      {FieldFlagComb, "Comb"},
      {FieldFlagRichText, "RichText"},
      {FieldFlagDoNotSpellCheck, "DoNotSpellCheck"},
      {FieldFlagCombo, "Combo"},
      {FieldFlagEdit, "Edit"},
      {FieldFlagSort, "Sort"},
      {FieldFlagMultiSelect, "MultiSelect"},
      {FieldFlagCommitOnSelChange, "CommitOnSelChange"},
  };
  std::string out;
  for (const auto& [flag, name] : names) {
    if (!Has(flag)) continue;
    if (!out.empty()) out += '|';
    out += name;
  }
  return out;
}

// A missing name gives an empty string here, whereas FullName treats it as an error.
std::string PdfField::PartialName() const {
  if (!T) {
    Log.Debug("Field missing T field (incompatible)");
    return {};
  }
  return T->Decoded();
}

// Collects the names from this field up to the root and joins them in reverse, so a field city
// under address under person gives person.address.city. One unnamed ancestor fails the whole name,
// and a parent met twice ends the walk with an error.
Result<std::string> PdfField::FullName() const {
  if (!T) return Error("field partial name (T) not specified");
  std::vector<std::string> names{T->Decoded()};
  std::unordered_set<const PdfField*> seen{this};
  for (const PdfField* p = Parent; p; p = p->Parent) {
    if (!seen.insert(p).second) return Error("recursive traversal");
    if (!p->T) return Error("field partial name (T) not specified");
    names.push_back(p->T->Decoded());
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += '.';
    out += *it;
  }
  return out;
}

// Offers this field and then its ancestors to eval until one accepts. True means accepted, false
// means the root was passed, and an error means the parent links form a loop. Callers take the
// value itself out through what eval captures.
Result<bool> PdfField::inherit(const std::function<bool(const PdfField&)>& eval) const {
  std::unordered_set<const PdfField*> seen;
  for (const PdfField* f = this; f; f = f->Parent) {
    if (!seen.insert(f).second) return Error("recursive traversal");
    if (eval(*f)) return true;
  }
  return false;
}

// The nearest Ff wins, starting with the field's own, and flags are not merged across levels: an
// Ff of 0 hides a parent's set bits. A loop in the parents is logged and read as no flags.
FieldFlag PdfField::Flags() const {
  std::shared_ptr<PdfObjectInteger> ff;
  auto found = inherit([&](const PdfField& f) {
    if (!f.Ff) return false;
    ff = f.Ff;
    return true;
  });
  if (!found) {
    Log.Debug("Error evaluating flags via inheritance: {}", found.error().message());
    return FieldFlagClear;
  }
  if (!*found) {
    Log.Trace("No field flags found - assume clear");
    return FieldFlagClear;
  }
  // Keeps the low 32 bits, so a value written as a negative number keeps its bit pattern: -1
  // becomes 0xffffffff.
  return FieldFlag(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ff->val) & 0xffffffffu));
}

ButtonType PdfFieldButton::GetType() const {
  if (!base || !base->Ff) return ButtonTypeCheckbox;
  FieldFlag f(static_cast<std::uint32_t>(static_cast<std::uint64_t>(base->Ff->val) & 0xffffffffu));
  // Pushbutton is tested before Radio, so a field with both flags is a push button.
  if (f.Has(FieldFlagPushbutton)) return ButtonTypePush;
  if (f.Has(FieldFlagRadio)) return ButtonTypeRadio;
  return ButtonTypeCheckbox;
}

// Lists a field and its descendants, each parent before its kids. There is no loop check, so Kids
// must form a true tree without null entries, which the loader below ensures. The pointers do not
// own the fields.
std::vector<PdfField*> flattenFields(PdfField* field) {
  std::vector<PdfField*> out;
  std::vector<PdfField*> stack;
  if (field) stack.push_back(field);
  while (!stack.empty()) {
    PdfField* f = stack.back();
    stack.pop_back();
    out.push_back(f);
    // Pushed in reverse so that the first kid is popped first: A with kids B and C, where B has
    // kid D, gives A, B, D, C.
    for (auto it = f->Kids.rbegin(); it != f->Kids.rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

// Joins the lists of the top-level fields in form order. The pointers hold only while the form
// keeps those fields.
std::vector<PdfField*> PdfAcroForm::AllFields() const {
  std::vector<PdfField*> out;
  if (!Fields) return out;
  for (const auto& f : *Fields) {
    auto sub = flattenFields(f.get());
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

namespace {

// Follows references and gives null when the object is of another type, so a damaged optional
// entry reads like a missing one.
template <class T>
std::shared_ptr<T> traced(const std::shared_ptr<PdfObjectDictionary>& d, const char* key) {
  return As<T>(TraceToDirectObject(d->Get(key)));
}

bool tracedNameIs(const PdfObjectPtr& o, std::string_view name) {
  auto n = As<PdfObjectName>(TraceToDirectObject(o));
  return n && n->val == name;
}

}  // namespace

// Has no failing path, as with the choice and button makers below; loadFieldNode relies on this
// when it takes their results without a test.
Result<std::shared_ptr<PdfFieldText>> newPdfFieldTextFromDict(const std::shared_ptr<PdfObjectDictionary>& d) {
  auto t = std::make_shared<PdfFieldText>();
  t->DA = traced<PdfObjectString>(d, "DA");
  t->Q = traced<PdfObjectInteger>(d, "Q");
  t->DS = traced<PdfObjectString>(d, "DS");
  // Kept as it stands because rich text may be either a string or a stream.
  t->RV = d->Get("RV");
  t->MaxLen = traced<PdfObjectInteger>(d, "MaxLen");
  return t;
}

Result<std::shared_ptr<PdfFieldChoice>> newPdfFieldChoiceFromDict(const std::shared_ptr<PdfObjectDictionary>& d) {
  auto c = std::make_shared<PdfFieldChoice>();
  c->Opt = traced<PdfObjectArray>(d, "Opt");
  c->TI = traced<PdfObjectInteger>(d, "TI");
  c->I = traced<PdfObjectArray>(d, "I");
  return c;
}

Result<std::shared_ptr<PdfFieldButton>> newPdfFieldButtonFromDict(const std::shared_ptr<PdfObjectDictionary>& d) {
  auto b = std::make_shared<PdfFieldButton>();
  b->Opt = traced<PdfObjectArray>(d, "Opt");
  return b;
}

// Returns the field together with any error instead of one or the other. loadFieldNode can then
// keep the field without its signature value, while newPdfFieldSignatureFromDict turns the same
// error into a failure. A V that is not an indirect object leaves the value empty without an
// error.
PdfReader::signatureFieldLoad PdfReader::loadSignatureField(const std::shared_ptr<PdfObjectDictionary>& d) {
  signatureFieldLoad out;
  out.field = std::make_shared<PdfFieldSignature>();
  if (auto v = As<PdfIndirectObject>(ResolveReference(d->Get("V")))) {
    auto sig = newPdfSignatureFromIndirect(v);
    if (sig) {
      out.field->V = *sig;
    } else {
      out.error = sig.error();
    }
  }
  out.field->Lock = As<PdfIndirectObject>(ResolveReference(d->Get("Lock")));
  out.field->SV = As<PdfIndirectObject>(ResolveReference(d->Get("SV")));
  return out;
}

Result<std::shared_ptr<PdfFieldSignature>> PdfReader::newPdfFieldSignatureFromDict(const std::shared_ptr<PdfObjectDictionary>& d) {
  auto loaded = loadSignatureField(d);
  if (loaded.error) return *loaded.error;
  return loaded.field;
}

// One field without its kids: gives the field and the /Kids array still to walk, if any.
Result<PdfReader::fieldNode> PdfReader::loadFieldNode(const std::shared_ptr<PdfIndirectObject>& container,
                                                     PdfField* parent) {
  auto d = container ? As<PdfObjectDictionary>(TraceToDirectObject(container)) : nullptr;
  if (!d) return Error("PdfField indirect object not containing a dictionary");
  auto field = std::make_shared<PdfField>();
  field->container = container;
  // Makes the container hold the dictionary itself. The walk below tells fields apart by the
  // address of this Inner object.
  container->Inner = d;
  // Counted before the rest is read, so fields that fail later also use up the document's limit.
  ++fieldCount;
  if (auto ft = traced<PdfObjectName>(d, "FT")) {
    field->FT = ft;
    field->isTerminal = true;
  }
  field->T = As<PdfObjectString>(d->Get("T"));
  field->TU = As<PdfObjectString>(d->Get("TU"));
  field->TM = As<PdfObjectString>(d->Get("TM"));
  field->Ff = As<PdfObjectInteger>(d->Get("Ff"));
  field->V = d->Get("V");
  field->DV = d->Get("DV");
  field->AA = d->Get("AA");
  if (field->FT) {
    const std::string& ft = field->FT->val;
    if (ft == "Ch") {
      field->SetContext(*newPdfFieldChoiceFromDict(d));
    } else if (ft == "Tx") {
      field->SetContext(*newPdfFieldTextFromDict(d));
    } else if (ft == "Btn") {
      field->SetContext(*newPdfFieldButtonFromDict(d));
    } else if (ft == "Sig") {
      // The document opens without the signature rather than without its text.
      auto sig = loadSignatureField(d);
      if (sig.error) Log.Debug("signature of field {} left empty: {}", container->ObjectNumber, sig.error->message());
      field->SetContext(sig.field);
    } else {
      Log.Debug("ERROR: Unsupported field type {}", ft);
      // Fails this field, and its kids are then never read; the callers keep the raw entry in
      // leftOut.
      return Error("unsupported field type");
    }
  }
  field->Parent = parent;
  fieldNode node{field, nullptr};
  // Here one dictionary is both field and widget. Each return in this branch leaves kids null, so
  // a Kids array in such a dictionary is not walked.
  if (tracedNameIs(d->Get("Subtype"), "Widget")) {
    auto annot = newPdfAnnotationFromIndirectObject(container);
    if (!annot) {
      Log.Debug("widget of field {} left out: {}", container->ObjectNumber, annot.error().message());
      // The field itself survives a widget that cannot be read.
      return node;
    }
    auto* w = *annot ? (*annot)->GetContext<PdfAnnotationWidget>() : nullptr;
    if (!w) return Error("invalid widget annotation");
    w->parent = field.get();
    if (w->kind) {
      // The keys and values run in parallel. Parent is pointed at the field's own container, the
      // object under which widgetField files the field.
      for (std::size_t i = 0; i < w->kind->keys.size(); ++i) {
        if (w->kind->keys[i] == "Parent") w->values[i] = container;
      }
    }
    field->Annotations.push_back(w);
    return node;
  }
  node.kids = traced<PdfObjectArray>(d, "Kids");
  return node;
}

// The field tree below container on a work stack. A kid that fails is left out of its
// parent's list (kept raw in leftOut, logged); so is one that leads back to a field on the
// path, one nested past the depth limit, and every field past the document's count limit.
Result<std::shared_ptr<PdfField>> PdfReader::newPdfFieldFromIndirectObject(const std::shared_ptr<PdfIndirectObject>& container,
                                                                          PdfField* parent) {
  const auto& limits = parser->limits();
  if (fieldCount >= limits.maxFormFields) return Error("too many form fields");
  // A failure of the top field is returned to the caller; failures further down only shorten the
  // tree.
  auto top = loadFieldNode(container, parent);
  if (!top) return top.error();

  struct Frame {
    PdfField* field;
    std::shared_ptr<PdfObjectArray> kids;
    std::size_t next;
    int depth;
  };
  // Holds the dictionaries of the fields from the root down to the one being walked, not of all
  // fields seen. Only a kid leading back to its own ancestor is refused, while the same dictionary
  // in two separate branches is loaded twice.
  std::unordered_set<const PdfObject*> path;
  int depth0 = 0;
  {
    std::unordered_set<const PdfField*> seen;
    // When the walk starts below an existing field, its ancestors count towards both the loop
    // check and the depth. The seen set ends this climb if the parent links loop.
    for (PdfField* p = parent; p && seen.insert(p).second; p = p->Parent) {
      if (p->container) path.insert(p->container->Inner.get());
      ++depth0;
    }
  }
  std::vector<Frame> stack;
  if (top->kids) {
    path.insert(top->field->container->Inner.get());
    stack.push_back({top->field.get(), top->kids, 0, depth0});
  }
  auto leaveOut = [&](PdfField* f, const PdfObjectPtr& raw, std::string_view why) {
    Log.Debug("form field kid of {} left out: {}", f->container ? f->container->ObjectNumber : 0, why);
    f->leftOut.push_back(raw);
  };
  while (!stack.empty()) {
    Frame& fr = stack.back();
    if (fr.next >= fr.kids->Elements().size()) {
      // Once its kids are done, the field leaves the path, or a later branch holding the same
      // dictionary would be refused as a loop.
      path.erase(fr.field->container->Inner.get());
      stack.pop_back();
      continue;
    }
    // Field and depth are copied out because the push at the end of the loop may move the stack's
    // storage and leave fr dangling. The index is advanced before the kid is examined, so each
    // continue below goes on to the next one.
    PdfField* field = fr.field;
    const int depth = fr.depth;
    PdfObjectPtr raw = fr.kids->Elements()[fr.next++];
    PdfObjectPtr o = ResolveReference(raw);
    auto ind = As<PdfIndirectObject>(o);
    if (!ind) {
      auto s = As<PdfObjectStream>(o);
      if (s && s->Dict && tracedNameIs(s->Get("Type"), "Metadata")) {
        Log.Debug("ERROR: form field Kids array contains invalid Metadata stream. Skipping.");
        // Such a stream is dropped altogether and not kept in leftOut.
        continue;
      }
      leaveOut(field, raw, "not an indirect object (form field)");
      continue;
    }
    auto d = As<PdfObjectDictionary>(ind->Inner);
    if (!d) {
      leaveOut(field, raw, ErrTypeCheck.text);
      continue;
    }
    // A widget without its own FT is an appearance of the current field, not a field below it. It
    // joins Annotations and is handled before the limits, so it neither counts as a field nor is
    // lost when the field count is used up. A widget with its own FT goes on to loadFieldNode as a
    // kid.
    if (!traced<PdfObjectName>(d, "FT") && tracedNameIs(d->Get("Subtype"), "Widget")) {
      auto annot = newPdfAnnotationFromIndirectObject(ind);
      if (!annot) {
        leaveOut(field, raw, annot.error().message());
        continue;
      }
      auto* w = *annot ? (*annot)->GetContext<PdfAnnotationWidget>() : nullptr;
      if (!w) {
        leaveOut(field, raw, ErrTypeCheck.text);
        continue;
      }
      w->parent = field;
      field->Annotations.push_back(w);
      continue;
    }
    // Without this test a field A with kid B whose Kids name A again would repeat until a limit
    // stopped it.
    if (path.count(d.get())) {
      leaveOut(field, raw, "kid leads back to a field on its path");
      continue;
    }
    // A top-level field has depth 0. With a limit of 2 its kids and grandkids are loaded, and the
    // level below them is left out. The message is logged once per reader, though each such kid is
    // still kept in leftOut.
    if (depth + 1 > limits.maxNodeDepth) {
      if (!fieldDepthLogged) Log.Debug("form fields nested deeper than {}; the rest left out", limits.maxNodeDepth);
      fieldDepthLogged = true;
      field->leftOut.push_back(raw);
      continue;
    }
    if (fieldCount >= limits.maxFormFields) {
      if (!fieldCountLogged) Log.Debug("more than {} form fields; the rest left out", limits.maxFormFields);
      fieldCountLogged = true;
      field->leftOut.push_back(raw);
      continue;
    }
    auto kid = loadFieldNode(ind, field);
    if (!kid) {
      Log.Debug("Error loading child field: {}", kid.error().message());
      leaveOut(field, raw, kid.error().message());
      continue;
    }
    // Attached before its frame is pushed, since the frame holds a plain pointer and the parent's
    // list is what keeps the kid alive.
    field->Kids.push_back(kid->field);
    if (kid->kids) {
      // The same pointer as the kid container's Inner, which is what gets erased when the frame
      // ends. Kids without a Kids array never enter the path, having nothing that could lead back.
      path.insert(d.get());
      stack.push_back({kid->field.get(), kid->kids, 0, depth + 1});
    }
  }
  return top->field;
}

// Builds the form from d. A Fields entry that is not an array fails the whole form, while a wrong
// type in the simpler entries is logged and leaves that member empty.
Result<std::shared_ptr<PdfAcroForm>> PdfReader::newPdfAcroFormFromDict(const std::shared_ptr<PdfIndirectObject>& container,
                                                                      const std::shared_ptr<PdfObjectDictionary>& d) {
  auto form = std::make_shared<PdfAcroForm>();
  form->Fields = std::make_shared<std::vector<std::shared_ptr<PdfField>>>();
  form->container = MakeIndirectObject(MakeDict());
  if (container) {
    form->container = container;
    // The container lets go of its old dictionary here, so the caller must hold d for as long as
    // it is read below.
    container->Inner = MakeDict();
  }
  if (auto fieldsObj = d->Get("Fields")) {
    auto arr = As<PdfObjectArray>(TraceToDirectObject(fieldsObj));
    if (!arr) return Error(fmt::format("fields not an array ({})", TypeName(TraceToDirectObject(fieldsObj))));
    for (const auto& raw : arr->Elements()) {
      auto o = ResolveReference(raw);
      // Three outcomes: an indirect object is loaded as a field, a null is skipped, and anything
      // else, such as a dictionary written directly in the array, is kept in leftOut.
      if (auto ind = As<PdfIndirectObject>(o)) {
        auto field = newPdfFieldFromIndirectObject(ind, nullptr);
        if (!field) {
          Log.Debug("form field {} left out: {}", ind->ObjectNumber, field.error().message());
          form->leftOut.push_back(raw);
          continue;
        }
        form->Fields->push_back(*field);
      } else if (!o || As<PdfObjectNull>(o)) {
        Log.Trace("Skipping over null field");
      } else {
        Log.Debug("form field left out: field not in an indirect object");
        form->leftOut.push_back(raw);
      }
    }
  }
  if (auto v = d->Get("NeedAppearances")) {
    form->NeedAppearances = As<PdfObjectBool>(TraceToDirectObject(v));
    if (!form->NeedAppearances) Log.Debug("ERROR: NeedAppearances invalid (got {})", TypeName(v));
  }
  if (auto v = d->Get("SigFlags")) {
    form->SigFlags = As<PdfObjectInteger>(TraceToDirectObject(v));
    if (!form->SigFlags) Log.Debug("ERROR: SigFlags invalid (got {})", TypeName(v));
  }
  if (auto v = d->Get("CO")) {
    form->CO = As<PdfObjectArray>(TraceToDirectObject(v));
    if (!form->CO) Log.Debug("ERROR: CO invalid (got {})", TypeName(v));
  }
  if (auto v = d->Get("DR")) {
    if (auto dr = As<PdfObjectDictionary>(TraceToDirectObject(v))) {
      auto res = NewPdfPageResourcesFromDict(dr);
      if (res) form->DR = *res;
    } else {
      Log.Debug("ERROR: DR invalid (got {})", TypeName(v));
    }
  }
  if (auto v = d->Get("DA")) {
    form->DA = As<PdfObjectString>(TraceToDirectObject(v));
    if (!form->DA) Log.Debug("ERROR: DA invalid (got {})", TypeName(v));
  }
  if (auto v = d->Get("Q")) {
    form->Q = As<PdfObjectInteger>(TraceToDirectObject(v));
    if (!form->Q) Log.Debug("ERROR: Q invalid (got {})", TypeName(v));
  }
  // Kept untyped because XFA may be a stream or an array.
  form->XFA = d->Get("XFA");
  return form;
}

// A null form returned as success means the document has none; an error means it is still locked
// or the entry is damaged.
Result<std::shared_ptr<PdfAcroForm>> PdfReader::loadForms() {
  if (locked()) return Error("file need to be decrypted first");
  auto entry = catalog ? catalog->Get("AcroForm") : nullptr;
  if (!entry) return std::shared_ptr<PdfAcroForm>();
  // The indirect object around the form is found directly or through a reference. A dictionary
  // written straight into the catalog has none, and newPdfAcroFormFromDict then makes a new one.
  auto container = As<PdfIndirectObject>(entry);
  if (!container) {
    if (auto ref = As<PdfObjectReference>(entry)) container = As<PdfIndirectObject>(ref->Resolve());
  }
  auto obj = TraceToDirectObject(entry);
  if (As<PdfObjectNull>(obj)) return std::shared_ptr<PdfAcroForm>();
  auto d = As<PdfObjectDictionary>(obj);
  if (!d) return Error(fmt::format("invalid acroform entry {}", TypeName(obj)));
  // Must come before the form is built, because field entries such as T, Ff and V are then read
  // without following references.
  auto st = ResolveReferencesDeep(d, &traversed);
  if (!st) {
    Log.Debug("ERROR: Unable to traverse AcroForms ({})", st.error().message());
    return st.error();
  }
  return newPdfAcroFormFromDict(container, d);
}

// Finds a widget's field through its Parent entry, matching the indirect object by address against
// the containers of the loaded fields. Null means there is no form, no indirect parent, or a
// parent that is not among those fields.
PdfField* PdfReader::widgetField(const PdfAnnotationWidget* widget) {
  if (!AcroForm || !widget) return nullptr;
  auto parent = As<PdfIndirectObject>(ResolveReference(widget->Get("Parent")));
  if (!parent) return nullptr;
  // Made once, and again when the form's field list is another or has changed size.
  const auto* list = AcroForm->Fields.get();
  const std::size_t size = list ? list->size() : 0;
  if (!fieldMap || fieldMapList != list || fieldMapSize != size) {
    fieldMap.emplace();
    for (PdfField* f : AcroForm->AllFields()) {
      // If two fields share a container, emplace keeps the one that comes first in AllFields
      // order.
      if (f->container) fieldMap->emplace(f->container.get(), f);
    }
    fieldMapList = list;
    fieldMapSize = size;
  }
  auto it = fieldMap->find(parent.get());
  return it == fieldMap->end() ? nullptr : it->second;
}

// True as soon as a page shows a widget with no field, or with a field that is not in the form's
// tree. Without a form the set is empty, so a single widget is enough. A page whose annotations
// cannot be read gives an error instead of an answer.
Result<bool> PdfReader::AcroFormNeedsRepair() {
  std::unordered_set<const PdfField*> fields;
  if (AcroForm) {
    for (PdfField* f : AcroForm->AllFields()) fields.insert(f);
  }
  for (auto& page : PageList) {
    auto annots = page->GetAnnotations();
    if (!annots) return annots.error();
    for (PdfAnnotation* a : *annots) {
      auto* w = a->GetContext<PdfAnnotationWidget>();
      if (w && (!w->parent || !fields.count(w->parent))) return true;
    }
  }
  return false;
}

}  // namespace doriziveze::model
