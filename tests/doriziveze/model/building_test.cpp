// Page building, form filling and flattening on small documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "doriziveze/model/reader.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using namespace testing;
using core::As;


// Puts an error into the returned text, so a failed read shows up in the comparison with its
// message.
std::string content(PdfPage& p) {
  auto c = p.GetAllContentStreams();
  return c ? *c : "error: " + c.error().message();
}

// Reads object n as it stands in the reader, so tests can see changes written to the dictionary.
// The object must exist and hold a dictionary, since nothing is checked on the way.
std::shared_ptr<core::PdfObjectDictionary> dictOf(PdfReader& r, int n) {
  return As<core::PdfObjectDictionary>(As<core::PdfIndirectObject>(*r.GetIndirectObjectByNumber(n))->Inner);
}

// An appearance of the given box (and matrix), with a font of its own.
std::string appearance(const std::string& box) {
  // F1 is named in the appearance's own resources, which lets a test see whether flattening
  // carries fonts over to the page.
  return Stream("BT ET", "/Type /XObject /Subtype /Form " + box + " /Resources <</Font <</F1 <</Type /Font>>>>>>");
}

TEST(Flatten, DrawsFieldsKeepsOtherAnnotationsAndDropsTheForm) {
  // Numbering starts at 4 with the form dictionary: 5 and 6 are the fields, 7 the link, 8 the page
  // content and 9 the appearance.
  auto o = FirstPage(WithAcroForm("/Annots [5 0 R 6 0 R 7 0 R] /Contents 8 0 R /Resources <<>>",
                             {"<</Fields [5 0 R 6 0 R]>>",
                              "<</FT /Tx /T (a) /V (hi) /Subtype /Widget /Rect [100 200 50 150] /AP <</N 9 0 R>>>>",
                              // No appearance for its state: removed without drawing.
                              "<</FT /Btn /T (c) /Subtype /Widget /Rect [0 0 9 9] /AS /Off /AP <</N <</Yes 9 0 R>>>>>>",
                              "<</Subtype /Link /Rect [0 0 5 5]>>", Stream("0 0 m"), appearance("/BBox [0 0 50 50]")}));
  ASSERT_NE(o.page, nullptr);
  // With false, widgets of the form are flattened and other annotations stay.
  ASSERT_TRUE(o.reader->FlattenFields(false, nullptr));
  // The rectangle's corners are given in reverse, so it is ordered first: its lower left is
  // (50,150) and its size 50 by 50. That equals the appearance box, hence scale 1 and a
  // translation by (50,150).
  EXPECT_EQ(content(*o.page), "q\n0 0 m\nQ\nq\n1.000000 0.000000 0.000000 1.000000 50.000000 150.000000 cm\n/XObj1 Do\nQ");
  ASSERT_TRUE(o.page->annotations);
  ASSERT_EQ(o.page->annotations->size(), 1u);
  EXPECT_NE((*o.page->annotations)[0]->GetContext<PdfAnnotationLink>(), nullptr);
  EXPECT_EQ(o.reader->AcroForm, nullptr);
  EXPECT_TRUE(o.page->Resources->HasXObjectByName("XObj1"));
  // The appearance's font is merged into the page's resources along with the new XObject.
  EXPECT_TRUE(o.page->Resources->HasFontByName("F1"));
  ASSERT_TRUE(o.reader->FlattenFields(true, nullptr));  // a link is dropped, never drawn
  EXPECT_TRUE(o.page->annotations->empty());
  // Nothing was drawn in the second pass, so the content is not wrapped in another q and Q.
  EXPECT_EQ(content(*o.page), "q\n0 0 m\nQ\nq\n1.000000 0.000000 0.000000 1.000000 50.000000 150.000000 cm\n/XObj1 Do\nQ");
}

// A page whose content leaves a cm in force: the content is wrapped in q ... Q (across its
// streams) before the appearances, which therefore stay in the page's default space.
TEST(Flatten, PageContentLeftTransformedIsWrappedBeforeTheAppearances) {
  auto o = FirstPage(WithAcroForm("/Annots [5 0 R] /Contents [6 0 R 7 0 R] /Resources <<>>",
                             {"<</Fields [5 0 R]>>",
                              "<</FT /Tx /T (a) /V (hi) /Subtype /Widget /Rect [10 20 60 40] /AP <</N 8 0 R>>>>",
                              Stream("1 0 0 1 5000 5000 cm"), Stream("0 0 m"), appearance("/BBox [0 0 50 20]")}));
  ASSERT_NE(o.page, nullptr);
  ASSERT_TRUE(o.reader->FlattenFields(false, nullptr));
  auto streams = o.page->GetContentStreams();
  ASSERT_TRUE(streams);
  // The page still has two streams: q goes in front of the first, and Q with the drawing goes
  // behind the last. The leftover cm ends at that Q, so the appearance lands at (10,20).
  EXPECT_THAT(*streams, ::testing::ElementsAre(
                            "q\n1 0 0 1 5000 5000 cm",
                            "0 0 m\nQ\nq\n1.000000 0.000000 0.000000 1.000000 10.000000 20.000000 cm\n/XObj1 Do\nQ"));
}

TEST(Flatten, AppearanceBoxAndMatrixMapOntoTheRectangle) {
  auto o = FirstPage(WithAcroForm("/Annots [5 0 R 6 0 R]",
                             {"<</Fields [5 0 R 6 0 R]>>",
                              "<</FT /Tx /T (a) /Subtype /Widget /Rect [0 0 20 40] /AP <</N 7 0 R>>>>",
                              "<</FT /Tx /T (b) /Subtype /Widget /Rect [100 100 110 110] /AP <</N 8 0 R>>>>",
                              appearance("/BBox [0 0 10 10]"), appearance("/BBox [5 5 15 15] /Matrix [0 1 -1 0 0 0]")}));
  ASSERT_NE(o.page, nullptr);
  ASSERT_TRUE(o.reader->FlattenFields(false, nullptr));
  // The first box is stretched by 20/10 = 2 and 40/10 = 4. The second matrix sends (x,y) to
  // (-y,x), so its box covers -15 to -5 across and 5 to 15 up. The size already fits, and moving
  // the corner (-15,5) to (100,100) takes a translation by (115,95).
  EXPECT_EQ(content(*o.page),
            "q\n2.000000 0.000000 0.000000 4.000000 0.000000 0.000000 cm\n/XObj1 Do\nQ\n"
            "q\n1.000000 0.000000 0.000000 1.000000 115.000000 95.000000 cm\n/XObj2 Do\nQ");
}

TEST(Flatten, AnXObjectThatCannotBeStoredFailsBeforeTheContentChanges) {
  // /XObject is a number, so there is no dictionary to store the appearance in.
  auto o = FirstPage(WithAcroForm("/Annots [5 0 R] /Contents 6 0 R /Resources <</XObject 3>>",
                             {"<</Fields [5 0 R]>>", "<</FT /Tx /T (a) /Subtype /Widget /Rect [0 0 9 9] /AP <</N 7 0 R>>>>",
                              Stream("0 0 m"), appearance("/BBox [0 0 9 9]")}));
  ASSERT_NE(o.page, nullptr);
  auto st = o.reader->FlattenFields(false, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "type check error");
  // The content is not even wrapped in q and Q, so a failed call leaves the page drawing as
  // before.
  EXPECT_EQ(content(*o.page), "0 0 m");
}

// Hands the form a fixed set of values, keyed by full or partial field name.
class MapProvider : public FieldValueProvider {
 public:
  explicit MapProvider(std::map<std::string, core::PdfObjectPtr> m) : m_(std::move(m)) {}
  Result<std::map<std::string, core::PdfObjectPtr>> FieldValues() override { return m_; }

 private:
  std::map<std::string, core::PdfObjectPtr> m_;
};

// Gives widgets a fixed stream as their normal appearance and counts the calls, so a test can tell
// how many widgets were regenerated.
class BoxGenerator : public FieldAppearanceGenerator {
 public:
  Result<std::shared_ptr<core::PdfObjectDictionary>> GenerateAppearanceDict(PdfAcroForm&, PdfField&,
                                                                            PdfAnnotationWidget&) override {
    ++made;
    auto d = core::MakeDict();
    d->Set("N", *core::MakeStream(common::ByteView(std::string_view("0 0 1 1 re f")), nullptr));
    return d;
  }
  // Succeeds without touching the page, leaving the appearance dictionaries as the one effect to
  // check.
  Status WrapContentStream(PdfPage&) override { return {}; }
  int made = 0;
};

TEST(Fill, ValuesByKindAndNames) {
  // Object 4 is the form, 5 the text field, 6 the parent named a with child 10, 7 the checkbox, 8
  // the choice and 9 the signature.
  const std::string doc = WithAcroForm(
      "/Annots [5 0 R 7 0 R 8 0 R]",
      {"<</Fields [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R]>>",
       "<</FT /Tx /T (name) /DA (/Helv 0 Tf) /MaxLen 20 /Subtype /Widget /Rect [0 0 9 9]>>",
       "<</T (a) /Kids [10 0 R]>>", "<</FT /Btn /T (cb) /Subtype /Widget /Rect [0 0 9 9] /AS /Off>>",
       "<</FT /Ch /T (ch) /Opt [(A) (B)] /Subtype /Widget /Rect [0 0 9 9]>>", "<</FT /Sig /T (sig)>>",
       "<</FT /Tx /T (b) /Parent 6 0 R>>"});
  auto o = FirstPage(doc);
  ASSERT_NE(o.page, nullptr);
  ASSERT_TRUE(o.reader->AcroForm);
  // Value types are mixed on purpose: a name for the text field and the choice, a string for the
  // checkbox. Object 10 can be found both as a.b and as b.
  MapProvider values({{"name", core::MakeName("John")},
                      {"a.b", core::MakeString("full")},
                      {"b", core::MakeString("partial")},
                      {"cb", core::MakeString("Yes")},
                      {"ch", core::MakeName("B")},
                      {"sig", core::MakeString("s")}});
  ASSERT_TRUE(o.reader->AcroForm->Fill(values));
  auto fields = o.reader->AcroForm->AllFields();
  // Returns null for an unknown name, and the callers below use the result directly, so the names
  // must exist in the document.
  auto byName = [&](const std::string& n) {
    for (auto* f : fields) {
      if (f->PartialName() == n) return f;
    }
    return static_cast<PdfField*>(nullptr);
  };
  auto name = As<core::PdfObjectString>(byName("name")->V);
  ASSERT_NE(name, nullptr);
  // Text is stored as UTF-16, high byte first after the mark FE FF: 2 + 4*2 = 10 bytes. The
  // explicit length is needed because the literal contains zero bytes.
  EXPECT_EQ(name->Str(), std::string("\xFE\xFF\0J\0o\0h\0n", 10));
  EXPECT_TRUE(name->IsHexadecimal());
  // When both names have a value, the partial name wins over the full one.
  EXPECT_EQ(As<core::PdfObjectString>(byName("b")->V)->Decoded(), "partial");
  // The string becomes a name, because a button's value selects one of its appearance states. /AS
  // in the widget follows it.
  EXPECT_EQ(byName("cb")->V->WriteString(), "/Yes");
  EXPECT_EQ(dictOf(*o.reader, 7)->Get("AS")->WriteString(), "/Yes");
  // For a choice the conversion goes the other way, from a name to a string, while /AS still gets
  // a name.
  EXPECT_EQ(byName("ch")->V->WriteString(), "(B)");
  EXPECT_EQ(dictOf(*o.reader, 8)->Get("AS")->WriteString(), "/B");
  // Filling passes over signature fields even when a value is supplied.
  EXPECT_EQ(byName("sig")->V, nullptr);
  // The widget's writer ran on the field's own dictionary; the field's keys are still there.
  auto d5 = dictOf(*o.reader, 5);
  EXPECT_NE(d5->Get("DA"), nullptr);
  EXPECT_NE(d5->Get("MaxLen"), nullptr);
  EXPECT_NE(dictOf(*o.reader, 8)->Get("Opt"), nullptr);

  BoxGenerator gen;
  MapProvider empty({{"cb", core::MakeString("")}});
  ASSERT_TRUE(o.reader->AcroForm->FillWithAppearance(empty, gen));
  // The page has three widgets, but the provider names just cb, and one appearance is made. It is
  // made although the value itself stays the same.
  EXPECT_EQ(gen.made, 1);
  EXPECT_EQ(byName("cb")->V->WriteString(), "/Yes");  // an empty value changes nothing
  EXPECT_NE(As<core::PdfObjectDictionary>(dictOf(*o.reader, 7)->Get("AP")), nullptr);
}

TEST(PageBuilding, WatermarkContentAndNames) {
  // Imw0 and GS0 are already taken, so the generated names have to start at 1 or they would
  // replace existing resources.
  auto o = FirstPage(OnePage("/Resources <</XObject <</Imw0 4 0 R>> /ExtGState <</GS0 <<>>>>>>",
                             {Stream("x", "/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8"),
                              Stream("xy", "/Subtype /Image /Width 306 /Height 396 /BitsPerComponent 8")}));
  ASSERT_NE(o.page, nullptr);
  auto ximg = NewXObjectImageFromStream(As<core::PdfObjectStream>(*o.reader->GetIndirectObjectByNumber(5)));
  ASSERT_TRUE(ximg);
  ASSERT_TRUE(o.page->AddWatermarkImage(**ximg, WatermarkImageOptions{0.5, false, false}));
  // The image keeps its width of 306 and takes the full page height of 792. It is centred across
  // the page: (612 - 306) / 2 = 153.
  EXPECT_EQ(content(*o.page), "q\n/GS1 gs\n306 0 0 792 153.0000 0.0000 cm\n/Imw1 Do\nQ");
  EXPECT_TRUE(o.page->HasExtGState("GS1"));
  EXPECT_TRUE(o.page->HasXObjectByName("Imw1"));
  ASSERT_TRUE(o.page->AddWatermarkImage(**ximg, WatermarkImageOptions{1, true, true}));
  // Scaled to the page width with its proportions kept: 612 * 396 / 306 = 792, which fills the
  // page. The search is for a part of the content because the first watermark is still there.
  EXPECT_NE(content(*o.page).find("612 0 0 792 0.0000 0.0000 cm\n/Imw2 Do"), std::string::npos);

  (*ximg)->Width = 0;
  // A width of 0 gives no ratio to scale by, so the call has to fail instead of dividing.
  EXPECT_FALSE(o.page->AddWatermarkImage(**ximg, WatermarkImageOptions{1, false, true}));
}

TEST(PageBuilding, ResourceAndContentEdits) {
  // Neither resource entry is a direct dictionary: /XObject is a reference to one and /Font is a
  // number.
  auto o = FirstPage(OnePage("/Contents 5 0 R /Resources <</XObject 4 0 R /Font 3>>", {"<<>>", Stream("0 0 m")}));
  ASSERT_NE(o.page, nullptr);
  XObjectImage ximg;
  // The reference is refused even though object 4 is a dictionary.
  EXPECT_EQ(o.page->AddImageResource("I", ximg).error().message(), "invalid xres dict type");
  EXPECT_EQ(o.page->AddFont("F", core::MakeDict()).error().message(), "type check error");

  ASSERT_TRUE(o.page->AddContentStreamByString("1 0 0 RG"));
  auto arr = As<core::PdfObjectArray>(o.page->Contents);
  ASSERT_NE(arr, nullptr);
  // The single stream became an array holding the old stream and the new one.
  EXPECT_EQ(arr->Len(), 2);
  EXPECT_EQ(content(*o.page), "0 0 m 1 0 0 RG");
  ASSERT_TRUE(o.page->AppendContentStream("S"));
  // Separate streams are joined with a space when read. The newline before S shows that appending
  // extends the last stream instead of adding one.
  EXPECT_EQ(content(*o.page), "0 0 m 1 0 0 RG\nS");

  ASSERT_TRUE(o.page->SetContentStreams({"a"}, nullptr));
  // A single stream is stored directly, without an array around it, and an empty list clears
  // /Contents.
  EXPECT_NE(As<core::PdfObjectStream>(o.page->Contents), nullptr);
  ASSERT_TRUE(o.page->SetContentStreams({}, nullptr));
  EXPECT_EQ(o.page->Contents, nullptr);

  auto copy = o.page->Duplicate();
  // The resources are shared by pointer, so changing them through the copy also changes the
  // original page.
  EXPECT_EQ(copy->Resources, o.page->Resources);
  EXPECT_NE(copy->GetPageAsIndirectObject(), o.page->GetPageAsIndirectObject());
  // The copy has its own indirect object with a dictionary that is still empty; the entries of the
  // original are not copied into it at this point.
  EXPECT_EQ(copy->pageDict->Size(), 0u);
}

}  // namespace
}  // namespace doriziveze::model
