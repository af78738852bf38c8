/*
 * Opens small documents with an interactive form and checks the field tree, the flags, the widgets
 * shared with pages, signature validation and the lifetime of the records. Rows flattens a form
 * into names and flags for comparison, while Keep and KeepHandler stand in for a real digest and
 * signature handler and record the bytes they are fed. Bad form entries are expected to disappear
 * without stopping the document from opening, so several tests also call the loaders directly to
 * see the errors. The reader owns the form and its fields; pointers taken from them are valid as
 * long as it lives.
 */
#include "doriziveze/model/form.h"

#include <gtest/gtest.h>


#include "doriziveze/model/annotation.h"
#include "doriziveze/model/signature.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using namespace testing;

struct Row {
  std::string name;  // full name or "error: ..."
  std::uint32_t flags;
};
// Keeps the order of AllFields, where a parent comes before its kids. A missing form and a form
// without fields both give an empty list, so a test that must tell them apart has to look at
// AcroForm itself.
std::vector<Row> Rows(const PdfReader& r) {
  std::vector<Row> out;
  if (!r.AcroForm) return out;
  for (auto* f : r.AcroForm->AllFields()) {
    // A field without a name stays in the list with its error as text, so the positions of the
    // later fields do not shift.
    auto n = f->FullName();
    out.push_back({n ? *n : "error: " + n.error().message(), f->Flags().Mask()});
  }
  return out;
}
// gtest finds these two through the namespace of Row: the first compares the vectors, the second
// makes a failure readable.
bool operator==(const Row& a, const Row& b) { return a.name == b.name && a.flags == b.flags; }
std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name << "/" << r.flags; }

TEST(Forms, FieldTreeNamesAndInheritedFlags) {
  // Objects 4 to 8 follow in order: a holds b, which holds c and an unnamed widget, and object 8
  // stands alone. The null and the missing object 99 in /Fields have to be skipped.
  auto r = Open(FormDoc("<</Fields [4 0 R null 99 0 R 8 0 R] /DA (/Helv 0 Tf) /DR 5 /NeedAppearances 3>>",
                        {"<</T (a) /Ff 32768 /Kids [5 0 R]>>", "<</T (b) /Kids [6 0 R 7 0 R]>>",
                         "<</T (c) /FT /Tx /MaxLen 4>>", "<</FT /Btn /Subtype /Widget /Parent 5 0 R>>",
                         "<</T <FEFF00E9> /FT /Ch /Ff 3 /Opt [(x)]>>"}));
  ASSERT_TRUE(r);
  ASSERT_NE((*r)->AcroForm, nullptr);
  auto& form = *(*r)->AcroForm;
  EXPECT_EQ(form.DA->Str(), "/Helv 0 Tf");
  // /DR and /NeedAppearances have the wrong type. They are left null, and the form and its other
  // entries still load.
  EXPECT_EQ(form.DR, nullptr);
  EXPECT_EQ(form.NeedAppearances, nullptr);
  // The 32768 set on a is 0x8000 and reaches the three records below it, while the last field has
  // its own 3. Its name is UTF-16 with a byte order mark and comes out as UTF-8.
  EXPECT_EQ(Rows(**r), (std::vector<Row>{{"a", 0x8000},
                                         {"a.b", 0x8000},
                                         {"a.b.c", 0x8000},
                                         {"error: field partial name (T) not specified", 0x8000},
                                         {"\xc3\xa9", 3}}));
  auto all = form.AllFields();
  EXPECT_EQ(all[2]->GetContext<PdfFieldText>()->MaxLen->val, 4);
  // The context leads back to the same field record, not to a copy.
  EXPECT_EQ(all[2]->GetContext<PdfFieldText>()->PdfFieldBase(), all[2]);
  EXPECT_EQ(all[1]->GetContext(), nullptr);  // the type is not inherited
  // A field that is its own widget: one annotation, whose /Parent is the field itself.
  ASSERT_EQ(all[3]->Annotations.size(), 1u);
  EXPECT_EQ(all[3]->Annotations[0]->Field(), all[3]);
  EXPECT_EQ(all[3]->Annotations[0]->Get("Parent"), all[3]->container);
  EXPECT_TRUE(all[3]->GetContext<PdfFieldButton>()->IsCheckbox());
  // b has kids that are fields, so it is not terminal; c has none.
  EXPECT_FALSE(all[1]->IsTerminal());
  EXPECT_TRUE(all[2]->IsTerminal());
}

TEST(Forms, BadFieldsAreLeftOutAndTheDocumentOpens) {
  struct Case {
    std::string form;
    std::vector<std::string> more;
    std::vector<std::string> names;  // of AllFields; {"<none>"} for no form
  };
  // A null form, a number and a /Fields that is no array give no form, but an empty dictionary
  // gives a form with no fields. A field of unknown type goes and its sibling y stays. Under p
  // just the indirect dictionary k survives: null, a number, a direct dictionary and a stream are
  // left out. The field s stays although its signature value cannot be loaded.
  const Case cases[] = {
      {"null", {}, {"<none>"}},
      {"5", {}, {"<none>"}},
      {"<</Fields 3>>", {}, {"<none>"}},
      {"<<>>", {}, {}},
      {"<</Fields [4 0 R 5 0 R]>>", {"<</T (x) /FT /Xyz>>", "<</T (y)>>"}, {"y"}},
      {"<</Fields [4 0 R]>>", {"<</T (p) /Kids [null 5 0 R 6 0 R <</T (d)>> 7 0 R]>>", "<</T (k)>>", "7",
                               "<</Type /Metadata /Length 0>>\nstream\n\nendstream"},
       {"p", "p.k"}},
      {"<</Fields [4 0 R]>>", {"<</T (s) /FT /Sig /V 5 0 R>>", "<</Type /Sig /Contents <00>>>"}, {"s"}},
      // a /Kids cycle: the kid leading back is left out
      {"<</Fields [4 0 R]>>", {"<</T (a) /Kids [5 0 R]>>", "<</T (b) /Kids [4 0 R 6 0 R]>>", "<</T (c)>>"},
       {"a", "a.b", "a.b.c"}},
  };
  for (const auto& c : cases) {
    // Whatever the form looks like, opening has to succeed; the damage may show in the list of
    // names alone.
    auto r = Open(FormDoc(c.form, c.more));
    ASSERT_TRUE(r) << c.form;
    std::vector<std::string> names;
    if (!(*r)->AcroForm) {
      names.push_back("<none>");
    } else {
      for (auto& row : Rows(**r)) names.push_back(row.name);
    }
    EXPECT_EQ(names, c.names) << c.form;
  }
  // The loaders still report what went wrong to a direct caller.
  auto r = Open(FormDoc("<</Fields [4 0 R]>>", {"<</T (x) /FT /Xyz>>", "<</Type /Sig /Contents <00>>>"}));
  ASSERT_TRUE(r);
  // The loaders take the indirect object itself, not the dictionary inside it, so the lookup
  // result is cast and not unwrapped.
  auto ind = [&](int n) { return core::As<core::PdfIndirectObject>(*(*r)->GetIndirectObjectByNumber(n)); };
  auto f = (*r)->newPdfFieldFromIndirectObject(ind(4), nullptr);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "unsupported field type");
  auto sig = (*r)->newPdfSignatureFromIndirect(ind(5));
  ASSERT_FALSE(sig);
  EXPECT_TRUE(common::Is(sig.error(), ErrInvalidAttribute));
  // The same broken form that opens without complaint gives an error when it is loaded directly.
  auto bad = Open(FormDoc("5", {}));
  auto direct = (*bad)->loadForms();
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message(), "invalid acroform entry *core.PdfObjectInteger");
}

TEST(Forms, DoublingTreeStopsAtTheFieldLimit) {
  // Every level lists the next twice: 2^40 records if each listing loaded.
  std::vector<std::string> more;
  const int levels = 40;
  for (int i = 0; i < levels; ++i) {
    // Level i is object 4 + i and points to object 5 + i, so the last level, object 43, points to
    // the leaf, object 44.
    const std::string next = std::to_string(5 + i) + " 0 R";
    more.push_back("<</T (n) /Kids [" + next + " " + next + "]>>");
  }
  more.push_back("<</T (leaf)>>");
  auto limits = common::Limits::Default();
  limits.maxFormFields = 5000;
  auto r = Open(FormDoc("<</Fields [4 0 R]>>", more), limits);
  ASSERT_TRUE(r);
  ASSERT_NE((*r)->AcroForm, nullptr);
  // The count is exact: loading stops at the limit, keeps what was read until then and does not
  // turn into an error.
  EXPECT_EQ((*r)->AcroForm->AllFields().size(), 5000u);
}

TEST(FieldFlags, TextsAndButtonKinds) {
  struct FlagCase {
    std::uint32_t v;
    const char* text;
  };
  // 0 has a text of its own, and 0x8, which has no name, gives an empty string. 0x2000000 has two
  // names because the bit is shared between button and text fields. 0x18000 is 0x8000 and 0x10000
  // together.
  for (auto c : {FlagCase{0, "Clear"}, FlagCase{0x3, "ReadOnly|Required"}, FlagCase{0x2000000, "RadiosInUnision|RichText"},
                 FlagCase{0x8, ""}, FlagCase{0x18000, "Radio|Pushbutton"}}) {
    EXPECT_EQ(FieldFlag(c.v).String(), c.text);
  }
  // Set and Clear return the new mask, so they can be chained and leave the constants as they are.
  EXPECT_EQ(FieldFlagReadOnly.Set(FieldFlagComb).Clear(FieldFlagReadOnly), FieldFlagComb);
  EXPECT_TRUE(FieldFlag(0x3).Has(FieldFlagRequired));

  struct ButtonCase {
    const char* ff;
    ButtonType type;
  };
  // 98304 is 0x18000, radio and pushbutton together, and the push bit wins; 32768 is the radio bit
  // alone. With neither bit, as for 4096 or no /Ff, the button is a checkbox.
  for (auto c : {ButtonCase{"", ButtonTypeCheckbox}, ButtonCase{"/Ff 98304", ButtonTypePush},
                 ButtonCase{"/Ff 32768", ButtonTypeRadio}, ButtonCase{"/Ff 4096", ButtonTypeCheckbox}}) {
    auto r = Open(FormDoc("<</Fields [4 0 R]>>", {std::string("<</T (b) /FT /Btn ") + c.ff + ">>"}));
    ASSERT_TRUE(r);
    auto* b = (*r)->AcroForm->AllFields()[0]->GetContext<PdfFieldButton>();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetType(), c.type) << c.ff;
  }
}

TEST(Forms, PageWidgetsFindTheirFields) {
  // Object 5 is both a kid of the field and an annotation of the page. Object 6 names a parent
  // that does not exist.
  auto r = Open(FormDoc("<</Fields [4 0 R]>>",
                        {"<</T (f) /FT /Tx /Kids [5 0 R]>>", "<</Subtype /Widget /Parent 4 0 R>>",
                         "<</Subtype /Widget /Parent 99 0 R>>"},
                        "/Annots [5 0 R 6 0 R]"));
  ASSERT_TRUE(r);
  auto page = (*r)->GetPage(1);
  auto list = (*page)->GetAnnotations();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  auto* field = (*r)->AcroForm->AllFields()[0];
  auto* w = (*list)[0]->GetContext<PdfAnnotationWidget>();
  EXPECT_EQ(w->Field(), field);
  ASSERT_EQ(field->Annotations.size(), 1u);
  EXPECT_EQ(field->Annotations[0], w);  // one record for the field and the page
  // The unresolved parent leaves the widget in the page's list with no field, so callers have to
  // expect null here.
  EXPECT_EQ((*list)[1]->GetContext<PdfAnnotationWidget>()->Field(), nullptr);
  auto repair = (*r)->AcroFormNeedsRepair();
  // The first check is that the question could be answered, the second that the answer is yes.
  ASSERT_TRUE(repair);
  EXPECT_TRUE(*repair);
}

// A digest that keeps what it was fed; the handler accepts every signature.
class Keep final : public Hasher {
 public:
  // Appends, so several signed ranges fed one after the other end up as one run of bytes.
  Result<std::size_t> Write(common::ByteView p) override {
    bytes.append(reinterpret_cast<const char*>(p.data()), p.size());
    return p.size();
  }
  std::string bytes;
};
class KeepHandler final : public SignatureHandler {
 public:
  Status InitSignature(PdfSignature&) override { return {}; }
  bool IsApplicable(const PdfSignature&) override { return true; }
  // A new digest for each call keeps the bytes of one signature from running into the next.
  Result<std::unique_ptr<Hasher>> NewDigest(const PdfSignature&) override { return std::unique_ptr<Hasher>(new Keep()); }
  Status Sign(PdfSignature&, Hasher&) override { return {}; }
  Result<SignatureValidationResult> Validate(const PdfSignature&, Hasher& digest) override {
    // The unchecked cast relies on the digest being one that NewDigest of this handler made.
    fed.push_back(static_cast<Keep&>(digest).bytes);
    SignatureValidationResult r;
    r.IsSigned = true;
    r.IsVerified = true;
    return r;
  }
  // Holds one entry per Validate call, so its size also shows how many signatures got as far as
  // the handler.
  std::vector<std::string> fed;
};

TEST(Signatures, ValidationFeedsTheSignedRanges) {
  // The second range is 2^62 bytes long, far beyond the file, the third starts before it, and the
  // fourth signature has no range and a date that is no PDF date. None of this may keep the
  // signature from being listed.
  const std::string sigs[] = {
      "<</Type /Sig /Filter /Adobe.PPKLite /Contents <00> /ByteRange [0 10 20 5] /Name (Ann) /Reason (ok) "
      "/M (D:20240920140509+02'00')>>",
      "<</Type /Sig /Filter /X /Contents <00> /ByteRange [0 4611686018427387904]>>",
      "<</Type /Sig /Filter /X /Contents <00> /ByteRange [-1 4]>>",
      "<</Type /Sig /Filter /X /Contents <00> /M (yesterday)>>",
  };
  // Fields and signatures alternate: field 4 has value 5, field 6 value 7, and so on up to 10 and
  // 11.
  auto doc = FormDoc("<</Fields [4 0 R 6 0 R 8 0 R 10 0 R]>>",
                     {"<</T (s1) /FT /Sig /V 5 0 R>>", sigs[0], "<</T (s2) /FT /Sig /V 7 0 R>>", sigs[1],
                      "<</T (s3) /FT /Sig /V 9 0 R>>", sigs[2], "<</T (s4) /FT /Sig /V 11 0 R>>", sigs[3]});
  // With junk in front the header moves, but range offsets still count from the first byte of the
  // file.
  for (const std::string prefix : {"", "junk before the header\n"}) {
    auto r = Open(prefix + doc);
    ASSERT_TRUE(r);
    // Without a handler there is still one result per signature, with the reason in its Errors;
    // the call itself does not fail.
    auto none = (*r)->ValidateSignatures({});
    ASSERT_TRUE(none);
    ASSERT_EQ(none->size(), 4u);
    EXPECT_EQ((*none)[0].Errors, std::vector<std::string>{"handler not set"});

    KeepHandler h;
    auto res = (*r)->ValidateSignatures({&h});
    ASSERT_TRUE(res) << res.error().message();
    ASSERT_EQ(res->size(), 4u);
    // The three signatures with bad or missing ranges are stopped before the handler sees them.
    ASSERT_EQ(h.fed.size(), 1u);
    const std::string file = prefix + doc;
    // [0 10 20 5] means 10 bytes from 0 and 5 bytes from 20; the bytes between are not fed.
    EXPECT_EQ(h.fed[0], file.substr(0, 10) + file.substr(20, 5));
    const auto& first = (*res)[0];
    EXPECT_EQ(first.Name, "Ann");
    EXPECT_EQ(first.Date.year, 2024);
    // The handler sets signed and verified but not trusted, which is why the last line reads as
    // untrusted.
    EXPECT_EQ(first.String(),
              "Name: Ann\nDate: 2024-09-20 14:05:09 +0200 UTC+0200\nReason: ok\nLocation not specified\n"
              "Contact info not specified\nFields: 1\nSigned: Document is signed\nSignature validation: Is valid\n"
              "Trusted: Untrusted certificate\n");
    EXPECT_EQ((*res)[1].Errors, std::vector<std::string>{"ByteRange out of range"});
    EXPECT_EQ((*res)[2].Errors, std::vector<std::string>{"ByteRange out of range"});
    EXPECT_EQ((*res)[3].Errors, std::vector<std::string>{"ByteRange not set"});
  }
  // A document without a form has no signatures, and that is an empty list, not an error.
  auto noForm = Open(OnePage(""));
  auto empty = (*noForm)->ValidateSignatures({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// A document whose records link to each other every way they can: popup and parent, link and
// reader, field and widget, outline items, a signature. The reader owns them all and the links
// back own nothing, so everything goes with the reader (the sanitized build also checks for
// leaks at exit).
TEST(Interactive, LinkedRecordsGoWithTheReader) {
  // The bodies are objects 4 to 15 in order: text note, popup, link, outline root, two outline
  // items, text field, its widget, signature field merged with its widget, signature, nested
  // outline item and the link's action.
  auto doc = FormDoc("<</Fields [10 0 R 12 0 R] /SigFlags 3>> /Outlines 7 0 R",
                     {"<</Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (note) /Popup 5 0 R>>",
                      "<</Type /Annot /Subtype /Popup /Rect [10 10 90 60] /Parent 4 0 R>>",
                      "<</Type /Annot /Subtype /Link /Rect [0 20 50 30] /A 15 0 R>>",
                      "<</Type /Outlines /First 8 0 R /Last 9 0 R /Count 3>>",
                      "<</Title (One) /Parent 7 0 R /Next 9 0 R /First 14 0 R /Last 14 0 R /Count 1 "
                      "/Dest [3 0 R /XYZ 0 792 0]>>",
                      "<</Title (Two) /Parent 7 0 R /Prev 8 0 R /A <</S /GoTo /D [3 0 R /Fit]>>>>",
                      "<</T (name) /FT /Tx /V (Ann) /Kids [11 0 R]>>",
                      "<</Type /Annot /Subtype /Widget /Rect [0 40 80 50] /Parent 10 0 R /P 3 0 R>>",
                      "<</T (sig) /FT /Sig /V 13 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R>>",
                      "<</Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 10 20 10] /Contents <00> /Name (Ann)>>",
                      "<</Title (One.a) /Parent 8 0 R /Dest [3 0 R /Fit]>>", "<</S /GoTo /D [3 0 R /Fit]>>"},
                     "/Annots [4 0 R 5 0 R 6 0 R 11 0 R 12 0 R]");
  auto r = Open(doc);
  ASSERT_TRUE(r) << r.error().message();
  auto page = (*r)->GetPage(1);
  ASSERT_TRUE(page);
  auto list = (*page)->GetAnnotations();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 5u);
  auto* text = (*list)[0]->GetContext<PdfAnnotationText>();
  ASSERT_NE(text, nullptr);
  // The popup reached through the note is the very record listed on the page, not a second one.
  EXPECT_EQ(text->markup->Popup, (*list)[1]->GetContext<PdfAnnotationPopup>());
  auto action = (*list)[2]->GetContext<PdfAnnotationLink>()->GetAction();
  ASSERT_TRUE(action);
  EXPECT_NE(*action, nullptr);
  auto fields = (*r)->AcroForm->AllFields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ((*list)[3]->GetContext<PdfAnnotationWidget>()->Field(), fields[0]);
  // The two top items and the one nested under the first make three.
  EXPECT_EQ((*r)->GetOutlinesFlattened().first.size(), 3u);
  KeepHandler h;
  auto res = (*r)->ValidateSignatures({&h});
  ASSERT_TRUE(res);
  EXPECT_EQ(h.fed, std::vector<std::string>{doc.substr(0, 10) + doc.substr(20, 10)});

  // Weak pointers watch the records without keeping them alive, so expiry shows that nothing else
  // owns them.
  std::weak_ptr<PdfAcroForm> form = (*r)->AcroForm;
  // An empty weak pointer counts as expired, so a field without kids passes the later check as
  // well.
  std::weak_ptr<PdfField> kid = fields[0]->Kids.empty() ? nullptr : fields[0]->Kids[0];
  auto* sigField = fields[1]->GetContext<PdfFieldSignature>();
  ASSERT_NE(sigField, nullptr);
  std::weak_ptr<PdfSignature> sig = sigField->V;
  // Being alive before the reset is what gives the later expiry its meaning.
  EXPECT_FALSE(sig.expired());
  // Destroys the reader inside the result. The raw pointers in fields and sigField dangle from
  // here on, so just the weak pointers may be looked at.
  r->reset();
  EXPECT_TRUE(form.expired());
  EXPECT_TRUE(kid.expired());
  EXPECT_TRUE(sig.expired());
}

}  // namespace
}  // namespace doriziveze::model
