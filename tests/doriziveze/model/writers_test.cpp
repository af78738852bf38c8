// The model's writers: what they write, in which order, and what they keep of the file.
#include <gtest/gtest.h>

#include "../../../tools/pdfprobe/document_writer.h"
#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/model/reader.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using namespace testing;
using core::As;
using core::PdfIndirectObject;
using core::PdfObjectDictionary;

// Joins the keys with single spaces in their stored order, so one string comparison checks both
// which keys are there and their order. The dictionary must not be null.
std::string keysOf(const std::shared_ptr<PdfObjectDictionary>& d) {
  std::string out;
  for (const auto& k : d->Keys()) out += (out.empty() ? "" : " ") + k;
  return out;
}

// Looks through one indirect object, whose inner object is then taken as a dictionary and not as a
// stream. A stream passed directly gives its Dict, and anything else that is no dictionary gives
// null.
std::shared_ptr<PdfObjectDictionary> dictOf(const core::PdfObjectPtr& o) {
  if (auto ind = As<PdfIndirectObject>(o)) return As<PdfObjectDictionary>(ind->Inner);
  if (auto s = As<core::PdfObjectStream>(o)) return s->Dict;
  return As<PdfObjectDictionary>(o);
}

// The lookup result is dereferenced unchecked, so the number must be one that loads. Streams are
// fetched without this helper, as PdfObjectStream.
std::shared_ptr<PdfIndirectObject> object(PdfReader& r, int n) {
  return As<PdfIndirectObject>(*r.GetIndirectObjectByNumber(n));
}


// The document written and opened again.
std::unique_ptr<PdfReader> reopen(PdfReader& r) {
  // The checks are EXPECT and not ASSERT because a failing ASSERT returns without a value, which
  // this function cannot do. After a failed write an empty string is opened instead, and the
  // caller gets null if opening fails, so callers test the result.
  auto bytes = pdfprobe::SerializeDocument(r.root);
  EXPECT_TRUE(bytes);
  auto again = Open(bytes ? *bytes : std::string());
  EXPECT_TRUE(again) << (again ? "" : again.error().message());
  return again ? std::move(*again) : nullptr;
}

// CropBox comes out before MediaBox although the source has them the other way round: entries the
// page has a field for follow the writer's order. Foo has none, so it goes behind them with its
// value unchanged.
TEST(PageWriter, WritesFieldsInOrderThenKeepsTheRest) {
  auto o = FirstPage(OnePage("/Foo 7 /MediaBox [0 0 10 10] /CropBox [0 0 5 5] /Rotate 90 /Resources <</Font <<>>>> "
                             "/LastModified 12"));
  ASSERT_NE(o.page, nullptr);
  auto d = o.page->GetPageDict();
  // A /LastModified that is no date stays as the file had it.
  EXPECT_EQ(keysOf(d), "Type Parent Resources CropBox MediaBox Rotate Foo LastModified");
  EXPECT_EQ(d->Get("Foo")->WriteString(), "7");
  // The page writes into the indirect object it was loaded from, so that references to it stay
  // good.
  EXPECT_EQ(o.page->ToPdfObject(), o.page->GetPageAsIndirectObject());

  auto built = NewPdfPage();
  EXPECT_EQ(keysOf(built->GetPageDict()), "Type Resources");  // no /Parent without a parent
}

TEST(PageWriter, AnnotationsTheLoadLeftOutFollowTheWrittenOnes) {
  // 5 has an unknown subtype, 6 fails to load; both stay after the Text annotation 4.
  auto o = FirstPage(OnePage("/Annots [5 0 R 4 0 R 6 0 R null]",
                             {"<</Type /Annot /Subtype /Text /Rect [0 0 1 1] /Zzz 1>>", "<</Subtype /Foo>>",
                              "<</Subtype 5>>"}));
  ASSERT_NE(o.page, nullptr);
  // This call matters for the checks below. Once loaded, the list is written from the records;
  // while it is not loaded, the raw entry is kept.
  auto annots = o.page->GetAnnotations();
  ASSERT_TRUE(annots);
  ASSERT_EQ(annots->size(), 1u);
  auto arr = As<core::PdfObjectArray>(o.page->GetPageDict()->Get("Annots"));
  ASSERT_NE(arr, nullptr);
  // Four entries went in and three come out: the null is dropped, 4 moves to the front as the
  // loaded one, and 5 and 6 follow in their source order.
  ASSERT_EQ(arr->Len(), 3);
  EXPECT_EQ(arr->Get(0), object(*o.reader, 4));
  EXPECT_EQ(arr->Get(1)->WriteString(), "5 0 R");
  EXPECT_EQ(arr->Get(2)->WriteString(), "6 0 R");
  // The annotation's own writer keeps its unknown key after the known ones.
  EXPECT_EQ(keysOf(dictOf(object(*o.reader, 4))), "Type Rect Subtype Zzz");

  // Setting a list replaces the whole entry, so the references to 5 and 6 that the load had left
  // out go as well, and the length falls from 3 to 1.
  o.page->SetAnnotations(*annots);
  EXPECT_EQ(As<core::PdfObjectArray>(o.page->GetPageDict()->Get("Annots"))->Len(), 1);
  // An empty list and no list are different states. The empty one removes the key, while nullopt
  // brings the raw entry back, even after this removal.
  o.page->SetAnnotations(std::vector<PdfAnnotation*>{});
  EXPECT_EQ(o.page->GetPageDict()->Get("Annots"), nullptr);
  o.page->SetAnnotations(std::nullopt);  // not loaded: the raw entry as the file had it
  EXPECT_NE(o.page->GetPageDict()->Get("Annots"), nullptr);
}

// Unlike the page writer, this one does not write into the dictionary it was loaded from. It fills
// one of its own and returns that same one on each call, so src is not the place to look for
// changes.
TEST(ResourcesWriter, WritesPresentCategoriesIntoItsOwnDictionary) {
  auto src = core::MakeDict();
  src->Set("XObject", core::MakeDict());
  src->Set("Font", core::MakeDict());
  auto res = *NewPdfPageResourcesFromDict(src);
  auto out = res->ToPdfObject();
  EXPECT_NE(out, src);
  EXPECT_EQ(keysOf(out), "XObject Font");
  EXPECT_EQ(res->ToPdfObject(), out);

  auto cs = NewPdfPageResourcesColorspaces();
  cs->Set("CS0", NewPdfColorspaceDeviceRGB());
  res->SetColorSpace(cs);
  auto written = As<PdfIndirectObject>(res->ToPdfObject()->Get("ColorSpace"));
  // The resources must hold the very object that is the container of the colour spaces, not a copy
  // of it.
  ASSERT_EQ(written, cs->container);
  EXPECT_EQ(written->Inner->WriteString(), "<</CS0 /DeviceRGB>>");
}

TEST(ResourcesWriter, SettersAndNames) {
  auto res = NewPdfPageResources();
  // Generating a name does not reserve it: XObj1 is free until an object is set under it. With
  // XObj1 and XObj2 taken, the next name is XObj3.
  EXPECT_EQ(res->GenerateXObjectName(), "XObj1");
  auto form = std::make_shared<core::PdfObjectStream>();
  form->Dict = core::MakeDict();
  form->Dict->Set("Subtype", core::MakeName("Form"));
  ASSERT_TRUE(res->SetXObjectByName("XObj1", form));
  ASSERT_TRUE(res->SetXObjectByName("XObj2", form));
  EXPECT_EQ(res->GenerateXObjectName(), "XObj3");
  ASSERT_TRUE(res->SetFontByName("F1", core::MakeName("x")));
  EXPECT_TRUE(res->HasFontByName("F1"));
  // An existing category that is not a dictionary is reported as a type error and not replaced by
  // a new one.
  res->Pattern = core::MakeInteger(3);
  EXPECT_TRUE(common::Is(res->SetPatternByName("P", core::MakeDict()).error(), core::ErrTypeError));
}

// The stream first holds "0 0 m", whose decoded length is the 5 in DL. The new content has 8
// bytes, so a DL left over would be wrong, and the expected keys no longer have it. Foo says
// nothing about the data and stays at the end.
TEST(XObjectWriter, FilterDecidesTheStreamKeysAndTheRestStays) {
  auto o = FirstPage(OnePage("", {FlateStream("0 0 m", "/Type /XObject /Subtype /Form /DL 5 /Foo 1 /BBox [0 0 1 1]")}));
  ASSERT_NE(o.page, nullptr);
  auto stream = As<core::PdfObjectStream>(*o.reader->GetIndirectObjectByNumber(4));
  auto form = NewXObjectFormFromStream(stream);
  ASSERT_TRUE(form);
  ASSERT_TRUE((*form)->SetContentStream(common::ToBytes(std::string("1 0 0 RG")), nullptr));
  auto written = (*form)->ToPdfObject();
  EXPECT_EQ(keysOf(written->Dict), "Filter Type Subtype BBox Length Foo");
  // Reading the content back shows that the Filter entry and the encoded bytes still fit each
  // other after the change.
  auto decoded = (*form)->GetContentStream();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), "1 0 0 RG");
}

// Object 5 is a widget and a form field in one dictionary, with object 6 as the field's parent.
// The widget's writer works on keys that belong to both, so it must not drop the field's entries
// or the unknown Zzz.
TEST(AnnotationWriter, WidgetOfItsOwnFieldKeepsTheFieldsKeys) {
  auto o = FirstPage(WithAcroForm("/Annots [5 0 R]",
                              {"<</Fields [6 0 R]>>",
                               "<</FT /Tx /T (a) /V (x) /DA (/Helv 0 Tf) /MaxLen 9 /Subtype /Widget /Rect [0 0 9 9] "
                               "/Parent 6 0 R /Zzz 1>>",
                               "<</T (top) /Kids [5 0 R]>>"}));
  ASSERT_NE(o.page, nullptr);
  auto annots = o.page->GetAnnotations();
  ASSERT_TRUE(annots && annots->size() == 1);
  auto* w = (*annots)[0]->GetContext<PdfAnnotationWidget>();
  ASSERT_NE(w, nullptr);
  w->ToPdfObject();
  auto d = dictOf(object(*o.reader, 5));
  for (const char* key : {"DA", "MaxLen", "FT", "T", "V", "Zzz"}) EXPECT_NE(d->Get(key), nullptr) << key;
  EXPECT_EQ(d->Get("Parent"), object(*o.reader, 6));  // the field's parent, set by the field's writer
  // The source has no Type, so this entry comes from the writer.
  EXPECT_EQ(d->Get("Type")->WriteString(), "/Annot");
}

// The wrong Type of the source is overwritten. URI and IsMap then change places to follow the
// writer's order, and the unknown Zzz comes last.
TEST(ActionAndFilespecWriters, TypeFirstThenTheRowThenTheRest) {
  auto o = FirstPage(OnePage("", {"<</Type /Foo /S /URI /Zzz 1 /IsMap true /URI (http://x)>>",
                                  "<</Type /Foo /S /Launch /F <</Type /Foo /F (a.txt) /Extra 1>>>>"}));
  ASSERT_NE(o.page, nullptr);
  auto uri = o.reader->newPdfActionFromIndirectObject(object(*o.reader, 4));
  ASSERT_TRUE(uri && *uri);
  (*uri)->context->ToPdfObject();
  EXPECT_EQ(dictOf(object(*o.reader, 4))->WriteString(), "<</Type /Action/S /URI/URI (http://x)/IsMap true/Zzz 1>>");
  // 24 characters cover the type name, the colon and the first three letters of the dictionary's
  // text.
  EXPECT_EQ((*uri)->String().substr(0, 24), "*model.PdfActionURI: Dic");

  auto launch = o.reader->newPdfActionFromIndirectObject(object(*o.reader, 5));
  ASSERT_TRUE(launch && *launch);
  (*launch)->context->ToPdfObject();
  // The file specification is a direct dictionary inside the action, and writing the action writes
  // it too: its own Type is corrected and Extra is kept.
  auto fs = dictOf(dictOf(object(*o.reader, 5))->Get("F"));
  EXPECT_EQ(fs->WriteString(), "<</Type /Filespec/F (a.txt)/Extra 1>>");

  PdfFilespec nested;
  // Two indirect objects, one in the other. The writer looks through only one of them, so it finds
  // no dictionary to fill, but ToPdfObject still returns the container.
  nested.container = core::MakeIndirectObject(core::MakeIndirectObject(core::MakeDict()));
  EXPECT_FALSE(nested.writeDict());
  EXPECT_EQ(nested.ToPdfObject(), nested.container);
}

// The location is set before the date, yet M is written before Location, as the writer's order
// decides. Values that were not set leave no key.
TEST(SignatureWriter, WritesEveryValueItHolds) {
  PdfSignature sig;
  sig.container = core::MakeIndirectObject(core::MakeDict());
  sig.Filter = core::MakeName("Adobe.PPKLite");
  sig.SetLocation("Rome");
  // An empty format gives the PDF date form, with 7200 seconds written as +02'00'. The second call
  // below passes a pattern of its own, where offset 0 becomes +0000.
  sig.SetDate(FixedZoneTime{2024, 9, 20, 14, 5, 9, 7200, "UTC+0200"}, "");
  sig.ToPdfObject();
  EXPECT_EQ(dictOf(sig.container)->WriteString(), "<</Filter /Adobe.PPKLite/M (D:20240920140509+02'00')/Location (Rome)>>");
  sig.SetDate(FixedZoneTime{2024, 9, 20, 14, 5, 9, 0, "UTC"}, "%Y/%m/%d %z");
  EXPECT_EQ(sig.M->Str(), "2024/09/20 +0000");
  EXPECT_EQ(sig.Initialize().error().message(), "signature handler cannot be nil");
}

// Object 8 in Fields and object 7 in Kids have the unknown field type Xyz and do not load. Both
// stand first in their arrays, so the expected output shows them moved behind the loaded entries
// and not lost.
TEST(FieldWriters, KidsAndFieldsLeftOutAtLoadStayAfterTheLoadedOnes) {
  auto o = FirstPage(WithAcroForm("/Annots [6 0 R]",
                             {"<</Fields [8 0 R 5 0 R]>>", "<</FT /Btn /T (b) /Kids [7 0 R 6 0 R] /Ff 0>>",
                              "<</Subtype /Widget /Parent 5 0 R /Rect [0 0 1 1]>>", "<</FT /Xyz /T (bad)>>",
                              "<</FT /Xyz /T (top)>>"}));
  ASSERT_NE(o.page, nullptr);
  ASSERT_TRUE(o.reader->AcroForm);
  auto& fields = *o.reader->AcroForm->Fields;
  ASSERT_EQ(fields.size(), 1u);
  auto* button = fields[0]->GetContext<PdfFieldButton>();
  ASSERT_NE(button, nullptr);
  // Ff starts at 0, and the radio type sets the flag 1 << 15, hence the 32768 below.
  button->SetType(ButtonTypeRadio);
  // This one call on the form also writes the button and its widget; the checks on objects 5 and 6
  // rely on it.
  o.reader->AcroForm->ToPdfObject();
  EXPECT_EQ(dictOf(object(*o.reader, 4))->Get("Fields")->WriteString(), "[5 0 R 8 0 R]");
  auto d = dictOf(object(*o.reader, 5));
  EXPECT_EQ(d->Get("Kids")->WriteString(), "[6 0 R 7 0 R]");
  EXPECT_EQ(d->Get("Ff")->WriteString(), "32768");
  EXPECT_EQ(dictOf(object(*o.reader, 6))->Get("Parent"), object(*o.reader, 5));
  EXPECT_EQ(fields[0]->String().substr(0, 22), "*model.PdfFieldButton:");
  // The flags are replaced, not added to: the radio flag set above is gone afterwards.
  fields[0]->SetFlag(FieldFlagReadOnly);
  EXPECT_EQ(fields[0]->Flags(), FieldFlagReadOnly);
}

// Goes from the file to the plain outline, on to the linked records and a new file, and back to a
// plain outline, which must equal the first.
TEST(OutlineWriters, PlainOutlineWrittenAndReadBackIsTheSame) {
  auto o = FirstPage(Document({"<</Type /Catalog /Pages 2 0 R /Outlines 4 0 R>>",
                               "<</Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792]>>",
                               "<</Type /Page /Parent 2 0 R>>",
                               "<</Type /Outlines /First 5 0 R /Last 6 0 R /Count 4>>",
                               "<</Title (A) /Parent 4 0 R /Next 6 0 R /First 7 0 R /Last 8 0 R /Dest [3 0 R /XYZ 100 700 0]>>",
                               "<</Title <FEFF00E9> /Parent 4 0 R /Prev 5 0 R /Dest [3 0 R /FitH 500]>>",
                               "<</Title (A1) /Parent 5 0 R /Next 8 0 R>>",
                               "<</Title (A2) /Parent 5 0 R /Prev 7 0 R /Dest [0 /FitV 7]>>"}));
  ASSERT_NE(o.page, nullptr);
  auto plain = o.reader->GetOutlines();
  ASSERT_TRUE(plain);
  auto rec = plain->ToPdfOutline();
  // The outline counts every item below it, A, its two children and the second top item, which
  // makes 4. A counts its 2 children, and an item without children has no count at all.
  EXPECT_EQ(rec->Count, 4);
  auto* a = dynamic_cast<PdfOutlineItem*>(rec->First->context);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Count, 2);
  EXPECT_EQ(dynamic_cast<PdfOutlineItem*>(a->Next->context)->Count, std::nullopt);
  // The catalog has to point to the new outline before reopen, or the file would be written with
  // the old one and the comparison would prove nothing.
  o.reader->catalog->Set("Outlines", rec->ToPdfObject());
  auto again = reopen(*o.reader);
  ASSERT_NE(again, nullptr);
  auto back = again->GetOutlines();
  ASSERT_TRUE(back);
  // Lists the items depth first with a stack of its own. Siblings are pushed in reverse so that
  // the first is popped first: A at depth 0, then A1 and A2 at depth 1, then the second top item
  // at depth 0. The depth in each line makes a change of nesting visible.
  auto flat = [](const Outline& ol) {
    std::vector<std::string> out;
    std::vector<std::pair<const OutlineItem*, int>> stack;
    for (auto it = ol.Entries.rbegin(); it != ol.Entries.rend(); ++it) stack.push_back({&*it, 0});
    while (!stack.empty()) {
      auto [item, depth] = stack.back();
      stack.pop_back();
      out.push_back(fmt::format("{} {} {} {} {} {}", depth, item->Title, item->Dest.Page, item->Dest.Mode, item->Dest.X,
                                item->Dest.Y));
      for (auto it = item->Entries.rbegin(); it != item->Entries.rend(); ++it) stack.push_back({&*it, depth + 1});
    }
    return out;
  };
  EXPECT_EQ(flat(*back), flat(*plain));
  // Two empty lists would be equal as well, so the number is checked too.
  EXPECT_EQ(flat(*back).size(), 4u);
}

// The written file has no encryption: /Crypt goes from every stream's filters, with its
// parameters, and the parameters of the other filters stay in their places.
TEST(DocumentWriter, StreamsLoseTheCryptFilter) {
  struct Case {
    const char* dict;
    const char* written;
  };
  // Filters and parameters are matched by position. In the row with two parameter dictionaries,
  // Crypt and the first one go, and the Predictor moves to index 0 together with FlateDecode.
  // Where only a null or Crypt's own parameters would be left, DecodeParms goes entirely.
  const Case cases[] = {
      {"<</Filter /Crypt /DecodeParms <</Name /Identity>>>>", "<<>>"},
      {"<</Filter [/Crypt] >>", "<<>>"},
      {"<</Filter [/Crypt /FlateDecode] /DecodeParms [<</Name /StdCF>> null]>>", "<</Filter [/FlateDecode]>>"},
      {"<</Filter [/Crypt /FlateDecode] /DecodeParms <</Name /StdCF>>>>", "<</Filter [/FlateDecode]>>"},
      {"<</Filter [/Crypt /FlateDecode] /DecodeParms [<</Name /StdCF>> <</Predictor 12>>]>>",
       "<</Filter [/FlateDecode]/DecodeParms [<</Predictor 12>>]>>"},
      {"<</Filter /FlateDecode /DecodeParms <</Predictor 12>>>>", "<</Filter /FlateDecode/DecodeParms <</Predictor 12>>>>"},
  };
  for (const auto& c : cases) {
    // Position 2 is just behind the opening <<. The length 2 matches the two bytes xx of the
    // stream.
    std::string body = std::string(c.dict).insert(2, "/Length 2 ") + "\nstream\nxx\nendstream";
    auto parsed = FirstPage(OnePage("/Contents 4 0 R", {body}));
    ASSERT_NE(parsed.page, nullptr) << c.dict;
    auto s = As<core::PdfObjectStream>(*parsed.reader->GetIndirectObjectByNumber(4));
    ASSERT_NE(s, nullptr) << c.dict;
    // Writing the document changes the loaded stream's dictionary in place, which is why s is
    // examined afterwards and not the written bytes. Length is then removed because the expected
    // texts leave it out.
    ASSERT_TRUE(pdfprobe::SerializeDocument(parsed.reader->root));
    s->Dict->Remove("Length");
    EXPECT_EQ(s->Dict->WriteString(), c.written) << c.dict;
  }
}

// 400,000 siblings: the writer links them (/Next, /Prev, /Parent), the document is written, and
// everything is released; none of it may cost stack per item (checked under the sanitizers).
TEST(OutlineWriters, FourHundredThousandSiblingsWriteAndRelease) {
  constexpr std::size_t kItems = 400000;
  Outline plain;
  plain.Entries.resize(kItems);
  for (std::size_t i = 0; i < kItems; ++i) plain.Entries[i].Title = std::to_string(i);
  // A weak pointer does not keep the last item alive, so it can tell after the block whether the
  // item was released.
  std::weak_ptr<core::PdfObject> last;
  {
    auto rec = plain.ToPdfOutline();
    auto catalog = core::MakeDict();
    catalog->Set("Type", core::MakeName("Catalog"));
    catalog->Set("Outlines", rec->ToPdfObject());
    last = rec->Last->GetContainingPdfObject();
    auto bytes = pdfprobe::SerializeDocument(catalog);
    ASSERT_TRUE(bytes);
    std::size_t objects = 0;
    // Counts the object headers in the file. The titles are plain digits, so they cannot add a
    // match.
    for (auto at = bytes->find(" 0 obj\n"); at != std::string::npos; at = bytes->find(" 0 obj\n", at + 1)) ++objects;
    EXPECT_EQ(objects, kItems + 2);  // the catalog, the outline and its items
  }
  // The records and the catalog ended with the block. Neighbours point at each other through /Next
  // and /Prev, so owning links in both directions would keep the items alive and fail here.
  EXPECT_TRUE(last.expired());
}

TEST(OutlineWriters, DestinationTable) {
  auto page = core::MakeIndirectObject(core::MakeDict());
  // Set by hand, since no reader or writer has numbered this object; the expected texts print it
  // as 3 0 R.
  page->ObjectNumber = 3;
  struct Case {
    OutlineDest dest;
    std::string want;
  };
  // A page object is written as a reference, and without one the page number is used, as in the
  // row with 4. FitH takes the Y value and FitBV the X value. FitR falls back to a plain Fit
  // without its numbers. With neither a page object nor a valid number, or with an empty mode, the
  // result is null.
  const Case cases[] = {
      {{page, 0, "FitH", 0, 300, 0}, "[3 0 R /FitH 300]"},
      {{page, 0, "FitR", 1, 2, 3}, "[3 0 R /Fit]"},
      {{page, 0, "XYZ", 1, 2, 0}, "[3 0 R /XYZ 1 2 0]"},
      {{nullptr, 4, "FitBV", 5, 0, 0}, "[4 /FitBV 5]"},
      {{nullptr, -1, "Fit", 0, 0, 0}, "null"},
      {{page, 0, "", 0, 0, 0}, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.dest.ToPdfObject()->WriteString(), c.want) << c.want;
}

}  // namespace
}  // namespace doriziveze::model
