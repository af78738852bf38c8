/*
 * Checks how a page's resources answer lookups by name. A helper opens a one-page PDF with the
 * resource dictionary as object 4, and the tests query the Resources object that the page carries.
 * Fonts are searched in the raw category, XObjects are sorted by their subtype, and colour spaces
 * are loaded into a map that later lookups share. A name that is absent or unusable gives not
 * found or null, while the typed getters and the whole colour space map can also report an error.
 */
#include "doriziveze/model/resources.h"

#include <gtest/gtest.h>

#include "doriziveze/core/errors.h"
#include "doriziveze/model/xobject.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using namespace testing;

// A page whose /Resources is object 4; `more` are objects 5, 6, ...
OpenedPage withResources(const std::string& resources, std::vector<std::string> more = {}) {
  // Goes in front so that it becomes object 4, the number the page's /Resources refers to.
  more.insert(more.begin(), resources);
  auto o = FirstPage(OnePage("/Resources 4 0 R", more));
  // EXPECT, because the ASSERT macros return without a value and do not compile in a function that
  // returns one.
  EXPECT_TRUE(o.page) << resources;
  return o;
}

TEST(Resources, KeepsTheCategoriesRaw) {
  // The bodies end at object 6, so /ColorSpace 9 0 R points at nothing.
  auto o = withResources("<</Font 5 0 R /XObject <<>> /ProcSet [/PDF] /ColorSpace 9 0 R /Shading <<>>>>",
                         {"<</F1 6 0 R>>", "<</Type /Font>>"});
  auto& res = *o.page->Resources;
  // The Font category given by reference is found inside its indirect object.
  ASSERT_TRUE(core::As<core::PdfIndirectObject>(res.Font));
  auto [font, found] = res.GetFontByName("F1");
  ASSERT_TRUE(found);
  // The value comes back as the indirect object itself, not as the font dictionary inside it.
  EXPECT_EQ(core::As<core::PdfIndirectObject>(font)->ObjectNumber, 6);
  EXPECT_FALSE(res.HasFontByName("F2"));
  EXPECT_EQ(res.ColorSpace, nullptr);  // resolves to null
  EXPECT_TRUE(res.ProcSet);
  EXPECT_NE(res.GetContainingPdfObject(), o.page->pageDict->Get("Resources"));
  // A dictionary of its own, still empty: the categories read from the file sit in the fields.
  EXPECT_EQ(res.GetContainingPdfObject()->Size(), 0u);
  // Nothing to load: no map, no error, not found.
  auto map = res.GetColorspaces();
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, nullptr);
  EXPECT_FALSE(res.HasColorspaceByName("CS0"));
  EXPECT_FALSE(res.GetExtGState("GS0").second);
  EXPECT_FALSE(res.GetShadingByName("Sh0").second);
}

TEST(Resources, CategoryThatIsNoDictionaryFindsNothing) {
  auto o = withResources("<</Font [1] /ExtGState 7 /XObject (x) /Pattern [] /ColorSpace [/DeviceRGB]>>");
  auto& res = *o.page->Resources;
  EXPECT_FALSE(res.HasFontByName("F1"));
  EXPECT_FALSE(res.HasExtGState("G"));
  EXPECT_FALSE(res.HasXObjectByName("X"));
  EXPECT_FALSE(res.GetPatternByName("P").second);
  // Loading the map reports the wrong type, while the lookup by name below turns the same failure
  // into not found.
  EXPECT_EQ(res.GetColorspaces().error().message(), "CS attribute type error");
  EXPECT_FALSE(res.HasColorspaceByName("DeviceRGB"));
}

TEST(Resources, XObjectKindsByTracedSubtype) {
  // The first seven names take objects 5 to 11 as ByRef is 7 and Dict 8; object 12 is the name
  // /Form that ByRef's /Subtype refers to. Dict has the right subtype but is no stream, and Odd
  // differs only in case.
  auto o = withResources(
      "<</XObject <</Im 5 0 R /Fm 6 0 R /ByRef 7 0 R /Dict 8 0 R /PS 9 0 R /Odd 10 0 R /NoSub 11 0 R /Missing 99 0 R>> >>",
      {Stream("x", "/Subtype /Image /Width 1 /Height 1"), Stream("BT ET", "/Subtype /Form"),
       Stream("q Q", "/Subtype 12 0 R"), "<</Subtype /Form>>", Stream("", "/Subtype /PS"),
       Stream("", "/Subtype /form"), Stream(""), "/Form"});
  auto& res = *o.page->Resources;
  struct Case {
    const char* name;
    XObjectType kind;
  } cases[] = {
      {"Im", XObjectTypeImage}, {"Fm", XObjectTypeForm},        {"ByRef", XObjectTypeForm},
      {"PS", XObjectTypePostScript}, {"Dict", XObjectTypeUndefined}, {"Odd", XObjectTypeUndefined},
      {"NoSub", XObjectTypeUndefined}, {"Missing", XObjectTypeUndefined}, {"Absent", XObjectTypeUndefined},
  };
  for (const auto& c : cases) {
    auto [stream, kind] = res.GetXObjectByName(c.name);
    EXPECT_EQ(kind, c.kind) << c.name;
    // A stream is handed out only together with a known kind.
    EXPECT_EQ(stream != nullptr, c.kind != XObjectTypeUndefined) << c.name;
  }

  EXPECT_EQ(res.GetXObjectFormByName("Im").error().message(), "not a form");
  EXPECT_EQ(res.GetXObjectImageByName("Fm").error().message(), "not an image");
  EXPECT_EQ(res.GetXObjectImageByName("PS").error().message(), "not an image");
  // An undefined kind gives null without an error, unlike a known kind that is not the one asked
  // for.
  auto none = res.GetXObjectFormByName("Dict");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  auto form = res.GetXObjectFormByName("ByRef");  // the form loader traces the Subtype too
  ASSERT_TRUE(form) << form.error().message();
  // The content of object 7, which shows that ByRef was loaded and not Fm with its BT ET.
  EXPECT_EQ(common::ToString(*(*form)->GetContentStream()), "q Q");
  auto img = res.GetXObjectImageByName("Im");
  ASSERT_TRUE(img);
  EXPECT_EQ((*img)->Width, 1);
}

TEST(Resources, ColourSpacesLoadOnceAndAnswerPerName) {
  auto o = withResources("<</ColorSpace 5 0 R>>",
                         {"<</CS0 /DeviceRGB /CS1 [/Lab <<>>] /CS2 [/DeviceCMYK] /CS3 6 0 R>>", "/DeviceGray"});
  auto& res = *o.page->Resources;
  // An entry that does not load hides none of the others.
  struct Case {
    const char* name;
    // CS1 is present but fails to load and CS4 is absent; a lookup by name does not tell them
    // apart.
    int components;  // 0: not found
  } cases[] = {{"CS0", 3}, {"CS1", 0}, {"CS2", 4}, {"CS3", 1}, {"CS4", 0}};
  // The second round must get the same answers once the map exists, also for the entry that
  // failed.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      auto [cs, found] = res.GetColorspaceByName(c.name);
      EXPECT_EQ(found, c.components != 0) << c.name;
      if (found) EXPECT_EQ(cs->GetNumComponents(), c.components) << c.name;
    }
  }
  auto map = res.GetColorspaces();
  ASSERT_FALSE(map);
  // Loads the same Lab array directly to get the expected message, so its text is not repeated
  // here.
  auto lab = NewPdfColorspaceFromPdfObject(core::MakeArray({core::MakeName("Lab"), core::MakeDict()}));
  ASSERT_FALSE(lab);  // the first entry that fails is the map's error
  EXPECT_EQ(map.error().message(), lab.error().message());
  ASSERT_TRUE(res.colorspace);
  // CS1 is left out, and the others keep the order of the dictionary.
  EXPECT_EQ(res.colorspace->Names, (std::vector<std::string>{"CS0", "CS2", "CS3"}));
  EXPECT_EQ(res.colorspace->container->ObjectNumber, 5);
}

TEST(Resources, ColourSpaceMapSetKeepsNamesUnique) {
  auto m = NewPdfPageResourcesColorspaces();
  ASSERT_TRUE(m->container);
  EXPECT_EQ(m->container->Inner, nullptr);
  m->Set("A", NewPdfColorspaceDeviceRGB());
  m->Set("B", NewPdfColorspaceDeviceGray());
  // Replaces the value under A and keeps its place in Names, so A goes from 3 components to 4.
  m->Set("A", NewPdfColorspaceDeviceCMYK());
  EXPECT_EQ(m->Names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(m->Colorspaces["A"]->GetNumComponents(), 4);
}

}  // namespace
}  // namespace doriziveze::model
