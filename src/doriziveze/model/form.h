// The interactive form: the catalog's /AcroForm and the tree of fields below its /Fields, each
// field with its widget annotations and, for signature fields, the signature dictionary.
// Ownership: the reader owns the form, the form its top-level fields, each field its kids and
// its subtype record; Parent, widget and widget-to-field links are non-owning.
// Thread safety: as the reader; one task at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/annotation.h"
#include "doriziveze/model/errors.h"
#include "doriziveze/model/model.h"
#include "doriziveze/model/resources.h"
#include "doriziveze/model/signature.h"
#include "doriziveze/model/structures.h"
#include "doriziveze/model/xobject.h"

namespace doriziveze::model {

class PdfPage;

// A set of field flags; the operations give new values and leave the receiver as it is.
class FieldFlag {
 public:
  constexpr FieldFlag(std::uint32_t v = 0) : v_(v) {}  // NOLINT: flags convert from their bits
  constexpr std::uint32_t Mask() const { return v_; }
  constexpr FieldFlag Set(FieldFlag fl) const { return FieldFlag(v_ | fl.v_); }
  constexpr FieldFlag Clear(FieldFlag fl) const { return FieldFlag(v_ & ~fl.v_); }
  constexpr bool Has(FieldFlag fl) const { return (v_ & fl.v_) != 0; }
  // "Clear" for none; otherwise the names of the known bits joined by "|".
  std::string String() const;
  constexpr bool operator==(const FieldFlag& o) const { return v_ == o.v_; }

 private:
  std::uint32_t v_;
};

inline constexpr FieldFlag FieldFlagClear{0};
inline constexpr FieldFlag FieldFlagReadOnly{0x1};
inline constexpr FieldFlag FieldFlagRequired{0x2};
inline constexpr FieldFlag FieldFlagNoExport{0x4};
inline constexpr FieldFlag FieldFlagMultiline{0x1000};
inline constexpr FieldFlag FieldFlagPassword{0x2000};
inline constexpr FieldFlag FieldFlagNoToggleToOff{0x4000};
inline constexpr FieldFlag FieldFlagRadio{0x8000};
inline constexpr FieldFlag FieldFlagPushbutton{0x10000};
inline constexpr FieldFlag FieldFlagCombo{0x20000};
inline constexpr FieldFlag FieldFlagEdit{0x40000};
inline constexpr FieldFlag FieldFlagSort{0x80000};
inline constexpr FieldFlag FieldFlagFileSelect{0x100000};
inline constexpr FieldFlag FieldFlagMultiSelect{0x200000};
inline constexpr FieldFlag FieldFlagDoNotSpellCheck{0x400000};
inline constexpr FieldFlag FieldFlagDoNotScroll{0x800000};
inline constexpr FieldFlag FieldFlagComb{0x1000000};
inline constexpr FieldFlag FieldFlagRadiosInUnision{0x2000000};
inline constexpr FieldFlag FieldFlagRichText{0x2000000};
inline constexpr FieldFlag FieldFlagCommitOnSelChange{0x4000000};

enum ButtonType { ButtonTypeCheckbox = 0, ButtonTypePush = 1, ButtonTypeRadio = 2 };

class PdfField : public PdfModelBase {
 public:
  core::PdfObjectPtr GetContainingPdfObject() override { return container; }
  // The base writer of this field and of every descendant: /Parent, /Kids (the kids, the
  // widgets in dictionaries of their own written by their writer, then the kids the load left
  // out), /FT, /T, /TU, /TM, /Ff, /V, /DV, /AA when present. No key is removed. Returns the
  // container.
  core::PdfObjectPtr ToPdfObject() override;
  // The base writer, then "TYPE: DICT" with the subtype record's type name.
  std::string String();
  // Replaces the field's own /Ff by flag.
  void SetFlag(FieldFlag flag);
  // The base writer's keys of this field alone.
  void writeOwnKeys();
  PdfModel* GetContext() const { return context.get(); }
  void SetContext(std::shared_ptr<PdfModel> ctx) { context = std::move(ctx); }
  using PdfModelBase::GetContext;
  using PdfModelBase::SetContext;

  // The decoded /T, or empty.
  std::string PartialName() const;
  // The partial names from the top-level field down, joined by ".": "field partial name (T)
  // not specified" when one is missing, "recursive traversal" on a Parent loop.
  [[nodiscard]] Result<std::string> FullName() const;
  // Walks from this field up the Parent chain until eval answers true.
  [[nodiscard]] Result<bool> inherit(const std::function<bool(const PdfField&)>& eval) const;
  // The first own /Ff up the chain, cut to 32 bits; clear when none.
  FieldFlag Flags() const;
  bool IsTerminal() const { return Kids.empty(); }

  std::shared_ptr<core::PdfIndirectObject> container;
  std::optional<bool> isTerminal;
  PdfField* Parent = nullptr;  // non-owning
  std::vector<PdfAnnotationWidget*> Annotations;  // non-owning; the registry owns them
  std::vector<std::shared_ptr<PdfField>> Kids;
  std::shared_ptr<core::PdfObjectName> FT;
  std::shared_ptr<core::PdfObjectString> T, TU, TM;
  std::shared_ptr<core::PdfObjectInteger> Ff;
  core::PdfObjectPtr V, DV, AA;
  // /Kids elements that did not load, in order, kept for writing back.
  std::vector<core::PdfObjectPtr> leftOut;
};

class PdfFieldSubtype : public PdfModelSubtype<PdfField> {
 public:
  // The base writer, /FT of the kind, then the kind's own keys when present.
  core::PdfObjectPtr ToPdfObject() override;
  PdfField* PdfFieldBase() const { return base; }
  std::string String() { return base ? base->String() : std::string(); }
  // The kind's /FT name and its own keys.
  virtual const char* fieldType() const = 0;
  virtual void writeOwnKeys(core::PdfObjectDictionary& d) = 0;
};

class PdfFieldButton final : public PdfFieldSubtype {
 public:
  // From the button's own /Ff only: push button, else radio, else check box.
  ButtonType GetType() const;
  bool IsPush() const { return GetType() == ButtonTypePush; }
  bool IsCheckbox() const { return GetType() == ButtonTypeCheckbox; }
  bool IsRadio() const { return GetType() == ButtonTypeRadio; }
  // Adds the push-button (1) or radio (2) bit to the own /Ff; no bit is cleared.
  void SetType(ButtonType btype);
  const char* fieldType() const override { return "Btn"; }
  void writeOwnKeys(core::PdfObjectDictionary& d) override;

  std::shared_ptr<core::PdfObjectArray> Opt;
};

class PdfFieldText final : public PdfFieldSubtype {
 public:
  const char* fieldType() const override { return "Tx"; }
  void writeOwnKeys(core::PdfObjectDictionary& d) override;
  std::shared_ptr<core::PdfObjectString> DA;
  std::shared_ptr<core::PdfObjectInteger> Q;
  std::shared_ptr<core::PdfObjectString> DS;
  core::PdfObjectPtr RV;
  std::shared_ptr<core::PdfObjectInteger> MaxLen;
};

class PdfFieldChoice final : public PdfFieldSubtype {
 public:
  const char* fieldType() const override { return "Ch"; }
  void writeOwnKeys(core::PdfObjectDictionary& d) override;
  std::shared_ptr<core::PdfObjectArray> Opt;
  std::shared_ptr<core::PdfObjectInteger> TI;
  std::shared_ptr<core::PdfObjectArray> I;
};

class PdfFieldSignature final : public PdfFieldSubtype {
 public:
  // Its widget record first when it has one, then the base writer, /FT /Sig, /Lock, /SV, /V.
  core::PdfObjectPtr ToPdfObject() override;
  const char* fieldType() const override { return "Sig"; }
  void writeOwnKeys(core::PdfObjectDictionary& d) override;
  PdfAnnotationWidget* widget = nullptr;  // left empty by the loader
  std::shared_ptr<PdfSignature> V;
  std::shared_ptr<core::PdfIndirectObject> Lock, SV;
};

class FieldValueProvider;
class FieldAppearanceGenerator;

class PdfAcroForm : public PdfModel {
 public:
  core::PdfObjectPtr GetContainingPdfObject() override { return container; }
  // /Fields (each top-level field by its subtype writer, then the entries the load left out)
  // when the list exists, then /NeedAppearances, /SigFlags, /CO, /DR, /DA, /Q, /XFA.
  core::PdfObjectPtr ToPdfObject() override;
  // Sets the fields' values from the provider (by partial name, else full name); with a
  // generator each widget also takes a new appearance. The provider's or generator's error
  // stops it; fields already filled stay filled.
  [[nodiscard]] Status Fill(FieldValueProvider& provider);
  [[nodiscard]] Status FillWithAppearance(FieldValueProvider& provider, FieldAppearanceGenerator& appGen);
  [[nodiscard]] Status fill(FieldValueProvider& provider, FieldAppearanceGenerator* appGen);
  // Every field, each before its kids, in list order.
  std::vector<PdfField*> AllFields() const;

  std::shared_ptr<std::vector<std::shared_ptr<PdfField>>> Fields;
  std::shared_ptr<core::PdfObjectBool> NeedAppearances;
  std::shared_ptr<core::PdfObjectInteger> SigFlags;
  std::shared_ptr<core::PdfObjectArray> CO;
  std::shared_ptr<PdfPageResources> DR;
  std::shared_ptr<core::PdfObjectString> DA;
  std::shared_ptr<core::PdfObjectInteger> Q;
  core::PdfObjectPtr XFA;
  std::shared_ptr<core::PdfIndirectObject> container;
  // /Fields elements that did not load, in order, kept for writing back.
  std::vector<core::PdfObjectPtr> leftOut;
};

// What a caller fills the form with: a value per field name (partial or full).
class FieldValueProvider {
 public:
  virtual ~FieldValueProvider() = default;
  [[nodiscard]] virtual Result<std::map<std::string, core::PdfObjectPtr>> FieldValues() = 0;
};

// What a caller draws the fields with.
class FieldAppearanceGenerator {
 public:
  virtual ~FieldAppearanceGenerator() = default;
  // A new appearance dictionary (/N, ...) for one widget of the field.
  [[nodiscard]] virtual Result<std::shared_ptr<core::PdfObjectDictionary>> GenerateAppearanceDict(
      PdfAcroForm& form, PdfField& field, PdfAnnotationWidget& wa) = 0;
  // Prepares a page's content before fields are drawn into it.
  [[nodiscard]] virtual Status WrapContentStream(PdfPage& page) = 0;
};

// The options of RepairAcroForm; none yet.
struct AcroFormRepairOptions {};

// Sets the field's value by its kind (text, button, choice); a signature field and a field
// without kind stay as they are. Never fails.
[[nodiscard]] Status fillFieldValue(PdfField& f, const core::PdfObjectPtr& val);

// The appearance an annotation shows now (/AP /N, or its /AS state) as a form XObject, with
// the annotation's /Rect; both none when there is no such state.
struct activeAppearance {
  std::unique_ptr<XObjectForm> form;
  std::optional<PdfRectangle> rect;
};
[[nodiscard]] Result<activeAppearance> getAnnotationActiveAppearance(const PdfAnnotation& annot);

// The field and all its descendants, each before its kids.
std::vector<PdfField*> flattenFields(PdfField* field);

// Subtype loaders; none fails.
[[nodiscard]] Result<std::shared_ptr<PdfFieldText>> newPdfFieldTextFromDict(const std::shared_ptr<core::PdfObjectDictionary>& d);
[[nodiscard]] Result<std::shared_ptr<PdfFieldChoice>> newPdfFieldChoiceFromDict(const std::shared_ptr<core::PdfObjectDictionary>& d);
[[nodiscard]] Result<std::shared_ptr<PdfFieldButton>> newPdfFieldButtonFromDict(const std::shared_ptr<core::PdfObjectDictionary>& d);

}  // namespace doriziveze::model
