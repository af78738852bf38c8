/*
 * Loads form and image XObjects from one-page PDFs and checks the decoded bytes, the parsed
 * parameters and the errors. A test gives its stream to withXObject, which makes it object 4 under
 * the resource name X, with helper objects from number 5 on for the dictionaries to refer to. The
 * form table hands object 4 straight to the loader, while the other checks go through the page's
 * resources. Errors are compared by exact text in the tables, so rewording a message in the
 * library breaks rows here.
 */
#include "doriziveze/model/xobject.h"

#include <gtest/gtest.h>

#include "doriziveze/core/errors.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using namespace testing;

// The XObject "X" of a one-page document: object 4 is that stream, `more` objects 5, 6, ...
OpenedPage withXObject(const std::string& stream, std::vector<std::string> more = {}) {
  more.insert(more.begin(), stream);
  auto o = FirstPage(OnePage("/Resources <</XObject <</X 4 0 R>> >>", more));
  // A non-fatal check, because ASSERT_TRUE can stand only in a function that returns void and this
  // one returns the page.
  EXPECT_TRUE(o.page) << stream;
  return o;
}

std::shared_ptr<core::PdfObjectStream> streamOf(const OpenedPage& o) {
  return o.page->Resources->GetXObjectByName("X").first;
}

TEST(XObjectForm, LoadsAndDecodes) {
  struct Case {
    const char* name;
    std::string stream;
    const char* error;  // nullptr: loads
  } cases[] = {
      {"no subtype", Stream("BT ET"), nullptr},
      {"subtype by reference", Stream("BT ET", "/Subtype 5 0 R"), nullptr},
      {"subtype image", Stream("BT ET", "/Subtype /Image"), "invalid form subtype"},
      {"subtype not a name", Stream("BT ET", "/Subtype 3"), "type error"},
      {"resources array", Stream("BT ET", "/Resources [1]"), "type check error"},
      {"unknown filter", Stream("BT ET", "/Filter /Nope"), "unsupported encoding method (Nope)"},
  };
  for (const auto& c : cases) {
    // The name /Form becomes object 5, the target of "/Subtype 5 0 R"; the other rows do not refer
    // to it.
    auto o = withXObject(c.stream, {"/Form"});
    auto s = o.reader->parser->LookupByNumber(4);
    ASSERT_TRUE(s) << c.name;
    auto form = NewXObjectFormFromStream(core::As<core::PdfObjectStream>(*s));
    if (c.error) {
      ASSERT_FALSE(form) << c.name;
      EXPECT_EQ(form.error().message(), c.error) << c.name;
    } else {
      // The streamed operands are evaluated only when the assertion fails, so error() is not asked
      // of a form that loaded.
      ASSERT_TRUE(form) << c.name << ": " << form.error().message();
      // Neither row that loads has a /Resources entry: the pointer must stay null, not point to an
      // empty set.
      EXPECT_EQ((*form)->Resources, nullptr) << c.name;
      EXPECT_EQ(common::ToString((*form)->Stream), "BT ET") << c.name;
    }
  }
  auto o = withXObject(Stream("BT ET", "/Subtype /Form /Resources [1]"));
  EXPECT_TRUE(common::Is(o.page->Resources->GetXObjectFormByName("X").error(), core::ErrTypeError));
}

TEST(XObjectForm, ResourcesAndContent) {
  // Resources are reached over two references: object 5 is the dictionary, and its font F1 is
  // object 6. The content is compressed, so the text compared below is right only if the filter
  // was applied.
  auto o = withXObject(FlateStream("0 0 m 1 1 l S", "/Subtype /Form /Resources 5 0 R /BBox [0 0 1 1] /Name /Fm0"),
                       {"<</Font <</F1 6 0 R>> >>", "<</Type /Font>>"});
  auto form = o.page->Resources->GetXObjectFormByName("X");
  ASSERT_TRUE(form);
  ASSERT_TRUE((*form)->Resources);
  EXPECT_TRUE((*form)->Resources->HasFontByName("F1"));
  EXPECT_EQ(common::ToString(*(*form)->GetContentStream()), "0 0 m 1 1 l S");
  EXPECT_EQ((*form)->Filter->GetFilterName(), "FlateDecode");
  EXPECT_EQ((*form)->Name->WriteString(), "/Fm0");
  EXPECT_EQ((*form)->GetContainingPdfObject(), streamOf(o));
}

TEST(XObjectImage, LoadsItsParameters) {
  struct Case {
    const char* name;
    std::string dict;
    const char* error;
    // Stays 0 in the rows that expect an error, where it is not read.
    int components;
    // Whether a depth must be present; its value is not compared.
    bool bpc;
  } cases[] = {
      {"empty image", "/Width 0 /Height 0", nullptr, 1, false},
      {"rgb", "/Width 2 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8", nullptr, 3, true},
      {"space by reference", "/Width 2 /Height 3 /ColorSpace 5 0 R", nullptr, 4, false},
      {"real width", "/Width 100.0 /Height 1", "invalid image width object", 0, false},
      {"no width", "/Height 1", "width missing", 0, false},
      {"no height", "/Width 1", "height missing", 0, false},
      {"bad height", "/Width 1 /Height /H", "invalid image height object", 0, false},
      {"real depth", "/Width 1 /Height 1 /BitsPerComponent 8.0", "invalid image bits per component object", 0, false},
      {"indexed", "/Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>]", nullptr, 1, false},
      {"unknown space", "/Width 1 /Height 1 /ColorSpace [/Unknown]", "type check", 0, false},
  };
  for (const auto& c : cases) {
    // Object 5 is a colour space array of one name, which "space by reference" must resolve to get
    // 4 components.
    auto o = withXObject(Stream("abc", "/Subtype /Image " + c.dict), {"[/DeviceCMYK]"});
    auto img = o.page->Resources->GetXObjectImageByName("X");
    if (c.error) {
      ASSERT_FALSE(img) << c.name;
      EXPECT_EQ(img.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(img) << c.name << ": " << img.error().message();
    // Without /ColorSpace an image still gets a space, of one component. An indexed image counts 1
    // as well, for its index, although its base DeviceRGB has 3.
    EXPECT_EQ((*img)->ColorSpace->GetNumComponents(), c.components) << c.name;
    EXPECT_EQ((*img)->BitsPerComponent.has_value(), c.bpc) << c.name;
    // Set even though no row names a filter.
    EXPECT_TRUE((*img)->Filter) << c.name;
    EXPECT_EQ(common::ToString((*img)->Stream), "abc") << c.name;
  }
}

}  // namespace
}  // namespace doriziveze::model
