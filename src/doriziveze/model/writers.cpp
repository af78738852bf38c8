// The writers of annotations, actions, file specifications and signatures. Annotation, action
// and file-specification writers rebuild their dictionary: the record's keys in their order,
// then the entries the record does not model as they were.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "doriziveze/common/logger.h"
#include "doriziveze/model/annotation.h"
#include "doriziveze/model/dict_rewrite.h"
#include "doriziveze/model/form.h"
#include "doriziveze/model/signature.h"

namespace doriziveze::model {

using common::Log;
using namespace core;

namespace {

// These are the keys writeBaseKeys sets, and the two must agree. A key listed here belongs to the
// record, so its old entry is not put back after a rewrite; a key written there but missing here
// would count as foreign to the record.
const std::initializer_list<std::string_view> kAnnotationBaseKeys = {
    "Type", "Rect", "Contents", "P", "NM", "M", "F", "AP", "AS", "Border", "C", "StructParent", "OC"};
// The same pairing for appendToPdfDictionary. These count as modelled only for a subtype that has
// a markup part, see PdfAnnotationSubtype::models.
const std::initializer_list<std::string_view> kMarkupKeys = {"T",   "Popup", "CA", "RC", "CreationDate",
                                                                 "IRT", "Subj",  "RT", "IT", "ExData"};

bool rowHas(const std::vector<std::string_view>& keys, std::string_view k) {
  for (auto key : keys) {
    if (key == k) return true;
  }
  return false;
}

}  // namespace

// Null both without a container and when the container holds something other than a dictionary.
// The writers then return the container untouched.
std::shared_ptr<PdfObjectDictionary> PdfAnnotation::containerDict() const {
  return container ? As<PdfObjectDictionary>(container->Inner) : nullptr;
}

// Callers take the old entries out first, so a null field leaves its key out of the result instead
// of keeping the earlier value. Only Type is written whatever the record holds.
void PdfAnnotation::writeBaseKeys(PdfObjectDictionary& d) const {
  d.Set("Type", MakeName("Annot"));
  d.SetIfNotNil("Rect", Rect);
  d.SetIfNotNil("Contents", Contents);
  d.SetIfNotNil("P", P);
  d.SetIfNotNil("NM", NM);
  d.SetIfNotNil("M", M);
  d.SetIfNotNil("F", F);
  d.SetIfNotNil("AP", AP);
  d.SetIfNotNil("AS", AS);
  d.SetIfNotNil("Border", Border);
  d.SetIfNotNil("C", C);
  d.SetIfNotNil("StructParent", StructParent);
  d.SetIfNotNil("OC", OC);
}

// Subtype and the keys of the concrete annotation are not base keys, so this writer carries them
// over from the old dictionary unchanged. Changes held in the subtype's record need that record's
// own ToPdfObject.
PdfObjectPtr PdfAnnotation::ToPdfObject() {
  auto d = containerDict();
  if (!d) return container;
  auto old = takeEntries(*d);
  writeBaseKeys(*d);
  restoreEntries(*d, old, [](std::string_view k) { return oneOf(k, kAnnotationBaseKeys); });
  return container;
}

// Printing is not read-only: the base fields are written into the container first. The type name
// comes from the subtype's kind and is <nil> when context is absent or has no kind.
std::string PdfAnnotation::String() {
  ToPdfObject();
  auto* sub = dynamic_cast<PdfAnnotationSubtype*>(context.get());
  std::string type = sub && sub->kind ? fmt::format("*model.PdfAnnotation{}", sub->kind->subtype) : "<nil>";
  auto d = containerDict();
  return fmt::format("{}: {}", type, d ? d->String() : std::string("<nil>"));
}

void PdfAnnotationMarkup::appendToPdfDictionary(PdfObjectDictionary& d) const {
  d.SetIfNotNil("T", T);
  // Popup is a record, not a raw object, so its own writer runs here and what that returns becomes
  // the entry.
  if (Popup) d.SetIfNotNil("Popup", Popup->ToPdfObject());
  d.SetIfNotNil("CA", CA);
  d.SetIfNotNil("RC", RC);
  d.SetIfNotNil("CreationDate", CreationDate);
  d.SetIfNotNil("IRT", IRT);
  d.SetIfNotNil("Subj", Subj);
  d.SetIfNotNil("RT", RT);
  d.SetIfNotNil("IT", IT);
  d.SetIfNotNil("ExData", ExData);
}

// The answer depends on the instance: T in an annotation without a markup part is carried over as
// a foreign entry, unless the kind's row lists it.
bool PdfAnnotationSubtype::models(std::string_view key) const {
  if (oneOf(key, kAnnotationBaseKeys) || key == "Subtype") return true;
  if (markup && oneOf(key, kMarkupKeys)) return true;
  return kind && rowHas(kind->keys, key);
}

namespace {

// The frame of every subtype writer: the base keys, the markup part, /Subtype, then what
// writeOwn sets; the other old entries last.
PdfObjectPtr writeAnnotation(PdfAnnotationSubtype& sub, const std::function<void(PdfObjectDictionary&)>& writeOwn) {
  PdfAnnotation* a = sub.base;
  if (!a) return nullptr;
  auto d = a->containerDict();
  if (!d) return a->container;
  // The old entries must be out before the first Set, otherwise earlier values and new ones would
  // mix and the key order would not be the record's.
  auto old = takeEntries(*d);
  a->writeBaseKeys(*d);
  if (sub.markup) sub.markup->appendToPdfDictionary(*d);
  if (sub.kind) d->Set("Subtype", MakeName(sub.kind->subtype));
  writeOwn(*d);
  restoreEntries(*d, old, [&](std::string_view k) { return sub.models(k); });
  return a->container;
}

// keys[i] and values[i] belong together, and the shorter list ends the loop: with five keys and
// three values the last two keys are not written. skip names the keys a caller writes by its own
// rule.
void writeRowKeys(const PdfAnnotationSubtype& sub, PdfObjectDictionary& d, std::initializer_list<std::string_view> skip) {
  if (!sub.kind) return;
  for (std::size_t i = 0; i < sub.kind->keys.size() && i < sub.values.size(); ++i) {
    if (!oneOf(sub.kind->keys[i], skip)) d.SetIfNotNil(sub.kind->keys[i], sub.values[i]);
  }
}

}  // namespace

PdfObjectPtr PdfAnnotationSubtype::ToPdfObject() {
  return writeAnnotation(*this, [this](PdfObjectDictionary& d) { writeRowKeys(*this, d, {}); });
}

// Clearing the action must also clear the raw A value, because ToPdfObject falls back on it when
// there is no action and would bring the removed one back. Setting an action leaves the raw value
// alone.
void PdfAnnotationLink::SetAction(PdfAction* a) {
  action = a;
  if (a || !kind) return;
  for (std::size_t i = 0; i < kind->keys.size() && i < values.size(); ++i) {
    if (kind->keys[i] == "A") values[i] = nullptr;
  }
}

PdfObjectPtr PdfAnnotationLink::ToPdfObject() {
  return writeAnnotation(*this, [this](PdfObjectDictionary& d) {
    // An action record with a context wins over the raw A value, and its dictionary is brought up
    // to date on the way.
    if (action && action->context) {
      d.SetIfNotNil("A", action->context->ToPdfObject());
    } else {
      d.SetIfNotNil("A", Get("A"));
    }
    writeRowKeys(*this, d, {"A"});
  });
}

PdfObjectPtr PdfAnnotationWidget::ToPdfObject() {
  if (!base) return nullptr;
  // A call that arrives while this widget is already being written, for instance through its
  // field, writes just the base part. Without the flag such a cycle would not end.
  if (processing) return base->ToPdfObject();
  processing = true;
  auto out = writeAnnotation(*this, [this](PdfObjectDictionary& d) {
    writeRowKeys(*this, d, {"Parent"});
    PdfObjectPtr parentValue = Get("Parent");
    // The container of a linked field record replaces the raw Parent value.
    if (parent) {
      parentValue = parent->container;
      if (parentValue == base->container) {
        // One dictionary for field and widget: the field's own writer keeps its keys there.
        if (parent->context) {
          parent->context->ToPdfObject();
        } else {
          parent->ToPdfObject();
        }
      }
    }
    // In a merged dictionary the widget's Parent would point at the dictionary itself, so it is
    // not set here. The comparison also covers a raw value when no field is linked.
    if (parentValue != base->container) d.SetIfNotNil("Parent", parentValue);
  });
  processing = false;
  return out;
}

// Actions -------------------------------------------------------------------------------------

namespace {

// S is the raw value as read; PdfActionSubtype::ToPdfObject overwrites it with the name of its
// kind.
void writeActionBase(const PdfAction& a, PdfObjectDictionary& d) {
  d.Set("Type", MakeName("Action"));
  d.SetIfNotNil("S", a.S);
  d.SetIfNotNil("Next", a.Next);
}

std::shared_ptr<PdfObjectDictionary> actionDict(const PdfAction& a) {
  return a.container ? As<PdfObjectDictionary>(a.container->Inner) : nullptr;
}

}  // namespace

// Keys of the concrete action, such as a target, are carried over as they were; only the subtype's
// writer updates them.
PdfObjectPtr PdfAction::ToPdfObject() {
  auto d = actionDict(*this);
  if (!d) return container;
  auto old = takeEntries(*d);
  writeActionBase(*this, *d);
  restoreEntries(*d, old, [](std::string_view k) { return oneOf(k, {"Type", "S", "Next"}); });
  return container;
}

std::string PdfAction::String() {
  ToPdfObject();
  auto* sub = dynamic_cast<PdfActionSubtype*>(context.get());
  std::string type = sub && sub->kind ? fmt::format("*model.PdfAction{}", sub->kind->type) : "<nil>";
  auto d = actionDict(*this);
  return fmt::format("{}: {}", type, d ? d->String() : std::string("<nil>"));
}

PdfObjectPtr PdfActionSubtype::ToPdfObject() {
  if (!base) return nullptr;
  auto d = actionDict(*base);
  if (!d) return base->container;
  auto old = takeEntries(*d);
  writeActionBase(*base, *d);
  if (kind) {
    d->SetIfNotNil("S", MakeName(kind->type));
    for (std::size_t i = 0; i < kind->keys.size(); ++i) {
      // F is held as a file specification record, so its slot in values is not consulted. The
      // index still advances: in a row F, D the key D reads values[1].
      if (kind->keys[i] == "F") {
        if (F) d->SetIfNotNil("F", F->ToPdfObject());
      } else if (i < values.size()) {
        d->SetIfNotNil(kind->keys[i], values[i]);
      }
    }
  }
  restoreEntries(*d, old, [this](std::string_view k) {
    return oneOf(k, {"Type", "S", "Next"}) || (kind && rowHas(kind->keys, k));
  });
  return base->container;
}

// File specifications ------------------------------------------------------------------------

Result<PdfObjectPtr> PdfFilespec::writeDict() {
  auto d = getDict();
  // Returned before any entry is taken out, so the container is unchanged after this error.
  if (!d) return Error(fmt::format("file specification container holds no dictionary ({})", TypeName(container)));
  auto old = takeEntries(*d);
  d->Set("Type", MakeName("Filespec"));
  // One table of pointers to the fields serves both the writing and the test below, so the two key
  // lists cannot drift apart.
  const std::pair<const char*, const PdfObjectPtr*> keys[] = {{"FS", &FS},   {"F", &F},     {"UF", &UF},
                                                              {"DOS", &DOS}, {"Mac", &Mac}, {"Unix", &Unix},
                                                              {"ID", &ID},   {"V", &V},     {"EF", &EF},
                                                              {"RF", &RF},   {"Desc", &Desc}, {"CI", &CI}};
  for (const auto& [k, v] : keys) d->SetIfNotNil(k, *v);
  restoreEntries(*d, old, [&](std::string_view k) {
    if (k == "Type") return true;
    for (const auto& [key, v] : keys) {
      if (k == key) return true;
    }
    return false;
  });
  return container;
}

// Gives callers that cannot take an error the unchanged container and a debug line.
PdfObjectPtr PdfFilespec::ToPdfObject() {
  auto r = writeDict();
  if (!r) {
    Log.Debug("file specification left as it was: {}", r.error().message());
    return container;
  }
  return *r;
}

// Signatures -----------------------------------------------------------------------------------

PdfObjectPtr PdfSignature::ToPdfObject() {
  auto d = container ? As<PdfObjectDictionary>(container->Inner) : nullptr;
  if (!d) return container;
  // Unlike the writers above, this one updates the dictionary in place: existing keys keep their
  // position, and a null field leaves an earlier entry standing instead of removing it.
  d->SetIfNotNil("Type", Type);
  d->SetIfNotNil("Filter", Filter);
  d->SetIfNotNil("SubFilter", SubFilter);
  d->SetIfNotNil("ByteRange", ByteRange);
  d->SetIfNotNil("Contents", Contents);
  d->SetIfNotNil("Cert", Cert);
  d->SetIfNotNil("Name", Name);
  d->SetIfNotNil("Reason", Reason);
  d->SetIfNotNil("M", M);
  d->SetIfNotNil("Reference", Reference);
  d->SetIfNotNil("Changes", Changes);
  d->SetIfNotNil("ContactInfo", ContactInfo);
  // Every value the record holds is written, also those only a setter may have changed.
  d->SetIfNotNil("Location", Location);
  d->SetIfNotNil("R", R);
  d->SetIfNotNil("V", V);
  d->SetIfNotNil("Prop_Build", PropBuild);
  d->SetIfNotNil("Prop_AuthTime", PropAuthTime);
  d->SetIfNotNil("Prop_AuthType", PropAuthType);
  return container;
}

// The setters change the record alone; the dictionary follows at the next ToPdfObject.
void PdfSignature::SetName(std::string_view name) { Name = MakeString(name); }
void PdfSignature::SetReason(std::string_view reason) { Reason = MakeString(reason); }
void PdfSignature::SetLocation(std::string_view location) { Location = MakeString(location); }

void PdfSignature::SetDate(const FixedZoneTime& date, std::string_view format) {
  if (format.empty()) {
    // The sign is split off first so that hours and minutes come from the magnitude: -12600 gives
    // '-', 12600 / 3600 = 3 and 210 % 60 = 30, written -03'30'. Seconds of the offset are dropped.
    std::int64_t off = date.OffsetSeconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    M = MakeString(fmt::format("D:{:04d}{:02d}{:02d}{:02d}{:02d}{:02d}{}{:02d}'{:02d}'", date.Year, date.Month, date.Day,
                               date.Hour, date.Minute, date.Second, sign, off / 3600, off / 60 % 60));
    return;
  }
  std::tm tm{};
  // tm_year counts from 1900, so 2024 becomes 124. The clamp keeps the narrowing to int in range
  // for extreme years.
  tm.tm_year = static_cast<int>(std::clamp<std::int64_t>(date.Year, -100000, 100000) - 1900);
  tm.tm_mon = date.Month - 1;
  tm.tm_mday = date.Day;
  tm.tm_hour = date.Hour;
  tm.tm_min = date.Minute;
  tm.tm_sec = date.Second;
  tm.tm_gmtoff = static_cast<long>(date.OffsetSeconds);
  // Borrowed from date, which outlives the strftime call below.
  tm.tm_zone = date.ZoneName.c_str();
  std::string pattern(format);
  // strftime returns 0 when the result does not fit, and M then becomes an empty string. The room
  // grows with the pattern: 8 characters get 256 + 64 = 320 bytes.
  std::string out(256 + pattern.size() * 8, '\0');
  std::size_t n = std::strftime(out.data(), out.size(), pattern.c_str(), &tm);
  out.resize(n);
  M = MakeString(out);
}

// The handler works on this very signature, and its status is passed on unchanged.
Status PdfSignature::Initialize() {
  if (!Handler) return Error("signature handler cannot be nil");
  return Handler->InitSignature(*this);
}

}  // namespace doriziveze::model
