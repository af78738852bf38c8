/*
 * Loads annotations and actions from small generated documents and checks the records built for
 * them. The reader keeps one record per dictionary, so repeated loads return the same pointer or
 * fail the same way. An unknown subtype is a success with a null result, which callers must tell
 * apart from an error. Listing a page drops entries that fail to load, while a link's action is
 * loaded when GetAction is called, so its errors appear there.
 */
#include "doriziveze/model/annotation.h"

#include <gtest/gtest.h>

#include "doriziveze/core/errors.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using namespace testing;

// One page whose /Annots is `annots`; `more` are objects 4, 5, ...
OpenedPage PageWith(const std::string& annots, const std::vector<std::string>& more) {
  // The fixture's own objects come first, so the entries of `more` can refer to each other by
  // numbers counted from 4.
  return FirstPage(OnePage("/Annots " + annots, more));
}

std::vector<std::string> Subtypes(const std::vector<PdfAnnotation*>& list) {
  std::vector<std::string> out;
  for (auto* a : list) {
    // The context is null for an annotation without /Subtype, and the cast then gives null as
    // well, shown as "-".
    auto* sub = dynamic_cast<PdfAnnotationSubtype*>(a->GetContext());
    out.push_back(sub ? std::string(sub->kind->subtype) : "-");
  }
  return out;
}

TEST(Annotations, PageListKeepsKnownEntriesInOrder) {
  // The list mixes references with a null, an inline dictionary and the number 99, which no object
  // has. Objects 4 to 10 are the strings below in order, so 7 has the string subtype and 10 is no
  // dictionary.
  auto o = PageWith("[4 0 R null 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R <</Subtype /Square>> 99 0 R 10 0 R]",
                    {"<</Type /Annot /Subtype /Text /Open true /T (me)>>", "<</Subtype /Foo>>", "<</Subtype /link>>",
                     "<</Subtype (Text)>>", "<</Rect [0 0 1 1]>>", "<</Subtype /3D /3DD 5>>", "(not a dict)"});
  ASSERT_NE(o.page, nullptr);
  auto list = o.page->GetAnnotations();
  ASSERT_TRUE(list) << list.error().message();
  // Unknown and lower-case subtypes are left out, so is the string subtype (an error) and the
  // non-dictionary; an annotation without /Subtype stays, as a base record.
  EXPECT_EQ(Subtypes(*list), (std::vector<std::string>{"Text", "-", "3D", "Square"}));
  auto* text = (*list)[0]->GetContext<PdfAnnotationText>();
  ASSERT_NE(text, nullptr);
  // The specific record and its base annotation point at each other, so code can go from either to
  // the other.
  EXPECT_EQ(text->PdfAnnotationBase(), (*list)[0]);
  EXPECT_EQ(text->Get("Open")->String(), "true");
  ASSERT_NE(text->markup, nullptr);
  EXPECT_EQ(text->markup->T->String(), "me");
  EXPECT_EQ((*list)[2]->GetContext<PdfAnnotation3D>()->Get("3DD")->String(), "5");

  // The same dictionaries give the same records, the same failure and again nothing.
  auto& r = *o.reader;
  auto obj = [&](int n) { return core::As<core::PdfIndirectObject>(*r.GetIndirectObjectByNumber(n)); };
  auto again = r.newPdfAnnotationFromIndirectObject(obj(4));
  ASSERT_TRUE(again);
  // Pointer equality: the page listing and this direct load share one record.
  EXPECT_EQ(*again, (*list)[0]);
  auto unknown = r.newPdfAnnotationFromIndirectObject(obj(5));
  ASSERT_TRUE(unknown);
  // A null result without an error is how an unsupported subtype is reported.
  EXPECT_EQ(*unknown, nullptr);
  // Loaded twice so that a failed first attempt cannot leave a partly built record that a second
  // call would return as a success.
  for (int i = 0; i < 2; ++i) {
    auto bad = r.newPdfAnnotationFromIndirectObject(obj(7));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid Subtype object type != name (*core.PdfObjectString)");
  }
  // An indirect object wrapped around another one: the loader looks at the immediate content and
  // does not unwrap further.
  auto notDict = r.newPdfAnnotationFromIndirectObject(core::MakeIndirectObject(obj(4)));
  ASSERT_FALSE(notDict);
  EXPECT_EQ(notDict.error().message(), "annotation indirect object not containing a dictionary");
}

TEST(Annotations, Popups) {
  struct Case {
    std::string text;  // object 4, a Text annotation's extra keys
    std::vector<std::string> more;
    std::string error;  // empty: loads
    bool hasPopup;
  };
  // An absent, null or unknown popup is accepted and leaves the field empty. A direct dictionary
  // is refused, and so is a reference to any other kind of annotation. The last two rows are
  // loops, object 4 to itself and 4 to 5 and back, which have to end in an error instead of
  // endless loading.
  const Case cases[] = {
      {"/Popup null", {}, "", false},
      {"/Popup 5 0 R", {"<</Subtype /Popup /Parent 4 0 R /Open false>>"}, "", true},
      {"/Popup 5 0 R", {"<</Subtype /Unknown>>"}, "", false},
      {"/Popup <</Subtype /Popup>>", {}, "popup should point to an indirect object", false},
      {"/Popup 4 0 R", {}, "object not referring to a popup annotation", false},
      {"/Popup 5 0 R", {"<</Subtype /Text /Popup 4 0 R>>"}, "object not referring to a popup annotation", false},
  };
  for (const auto& c : cases) {
    // Listed on the page, so the open resolves its references as it does for every annotation.
    auto o = FirstPage(OnePage("/Annots [4 0 R]", [&] {
      // Becomes object 4, so the rows' own objects start at 5.
      std::vector<std::string> m{"<</Subtype /Text " + c.text + ">>"};
      m.insert(m.end(), c.more.begin(), c.more.end());
      return m;
    }()));
    ASSERT_NE(o.page, nullptr);
    auto ind = core::As<core::PdfIndirectObject>(*o.reader->GetIndirectObjectByNumber(4));
    auto a = o.reader->newPdfAnnotationFromIndirectObject(ind);
    if (!c.error.empty()) {
      ASSERT_FALSE(a) << c.text;
      EXPECT_EQ(a.error().message(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(a) << c.text << ": " << a.error().message();
    auto* text = (*a)->GetContext<PdfAnnotationText>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->markup->Popup != nullptr, c.hasPopup) << c.text;
  }
}

TEST(Annotations, LongPopupChainEndsWithoutExhaustingTheStack) {
  std::vector<std::string> more;
  const int n = 5000;
  // Object 4 points to 5, 5 to 6 and so on up to 5003, which points to the real popup 5004.
  for (int i = 0; i < n; ++i) more.push_back("<</Subtype /Text /Popup " + std::to_string(5 + i) + " 0 R>>");
  more.push_back("<</Subtype /Popup>>");
  auto o = FirstPage(OnePage("/Annots [4 0 R]", more));
  ASSERT_NE(o.page, nullptr);
  auto list = o.page->GetAnnotations();
  ASSERT_TRUE(list);
  // Object 4 names a Text annotation as its popup, which is an error, so the page's single entry
  // is left out.
  EXPECT_TRUE(list->empty());
}

TEST(Actions, LinkLoadsItsActionOnce) {
  // Odd places in the list are explained by the numbering: links are 4, 5, 6, 8 and 10, their
  // actions 7, 9 and 11.
  auto o = PageWith("[4 0 R 5 0 R 6 0 R 8 0 R 10 0 R]",
                    {"<</Subtype /Link /A 7 0 R>>", "<</Subtype /Link>>", "<</Subtype /Link /A <</S /URI>>>>",
                     "<</Type /Foo /S /URI /URI (http://example.invalid/) /Next [7 0 R] /IsMap false>>",
                     "<</Subtype /Link /A 9 0 R>>", "<</S /Launch /F (calc.exe)>>", "<</Subtype /Link /A 11 0 R>>",
                     "<</S /GoToR /F <</Type /Filespec /F (other.pdf)>> /D [0 /Fit]>>"});
  ASSERT_NE(o.page, nullptr);
  auto list = o.page->GetAnnotations();
  ASSERT_TRUE(list);
  // Links with a bad action are listed too, since listing does not load actions.
  ASSERT_EQ(list->size(), 5u);
  auto link = [&](std::size_t i) { return (*list)[i]->GetContext<PdfAnnotationLink>(); };
  auto uri = link(0)->GetAction();
  ASSERT_TRUE(uri);
  auto* u = (*uri)->GetContext<PdfActionURI>();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->Get("URI")->String(), "http://example.invalid/");
  EXPECT_EQ((*uri)->Type->String(), "Foo");
  EXPECT_NE((*uri)->Next, nullptr);  // kept, not followed
  auto same = link(0)->GetAction();
  // The second call returns the same record, not a new one built from the dictionary.
  EXPECT_EQ(*same, *uri);

  auto none = link(1)->GetAction();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  auto direct = link(2)->GetAction();
  ASSERT_FALSE(direct);
  // The inline action is refused before its contents matter; actions are identified by their
  // indirect object.
  EXPECT_EQ(direct.error().message(), "action should point to an indirect object");
  auto launch = link(3)->GetAction();
  ASSERT_FALSE(launch);
  // The /F of this launch action is a plain string, while the file specification loader accepts
  // the dictionary form used by object 11.
  EXPECT_EQ(launch.error().message(), "type check error");
  // A failed load leaves the link's cached action unset, so a later call does not mistake it for a
  // loaded one.
  EXPECT_EQ(link(3)->action, nullptr);
  auto gotor = link(4)->GetAction();
  ASSERT_TRUE(gotor);
  auto* g = (*gotor)->GetContext<PdfActionGoToR>();
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->F, nullptr);
  EXPECT_EQ(g->F->F->String(), "other.pdf");

  // One dictionary is one kind of record.
  auto& r = *o.reader;
  auto ind = [&](int n) { return core::As<core::PdfIndirectObject>(*r.GetIndirectObjectByNumber(n)); };
  // Object 4 is already recorded as an annotation, so asking for it as an action fails instead of
  // returning a record of the wrong type. Object 7 shows the reverse.
  auto asAction = r.newPdfActionFromIndirectObject(ind(4));
  ASSERT_FALSE(asAction);
  EXPECT_EQ(asAction.error().message(), "cached model not a PDF action");
  auto asAnnot = r.newPdfAnnotationFromIndirectObject(ind(7));
  ASSERT_FALSE(asAnnot);
  EXPECT_EQ(asAnnot.error().message(), "cached model not a PDF annotation");
}

TEST(Actions, TypesAndFailures) {
  struct Case {
    std::string dict;
    std::string error;  // empty: loads; "-" gives no action
  };
  // /S has to be a name, and a missing one is reported as <nil>. Action names are case-sensitive,
  // so /goto is unknown and gives null without an error. /F may be absent, but a number in its
  // place fails.
  const Case cases[] = {
      {"<<>>", "invalid S object type != name (<nil>)"},
      {"<</S (URI)>>", "invalid S object type != name (*core.PdfObjectString)"},
      {"<</S /goto>>", "-"},
      {"<</S /JavaScript /JS (app.alert(1))>>", ""},
      {"<</S /SubmitForm /F 5>>", "type check error"},
      {"<</S /Launch>>", ""},
  };
  for (const auto& c : cases) {
    auto o = FirstPage(OnePage("", {c.dict}));
    ASSERT_NE(o.page, nullptr);
    auto ind = core::As<core::PdfIndirectObject>(*o.reader->GetIndirectObjectByNumber(4));
    for (int i = 0; i < 2; ++i) {  // the second load ends as the first
      auto a = o.reader->newPdfActionFromIndirectObject(ind);
      if (c.error.empty()) {
        ASSERT_TRUE(a) << c.dict;
        ASSERT_NE(*a, nullptr);
        EXPECT_NE((*a)->GetContext(), nullptr);
      } else if (c.error == "-") {
        ASSERT_TRUE(a);
        EXPECT_EQ(*a, nullptr);
      } else {
        ASSERT_FALSE(a) << c.dict;
        EXPECT_EQ(a.error().message(), c.error);
      }
    }
  }
}

}  // namespace
}  // namespace doriziveze::model
