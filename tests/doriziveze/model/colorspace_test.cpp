/*
 * Loads colour spaces from objects made directly in memory, without a parser or a document, and
 * checks the result or the kind of error. It also covers the pattern and shading loaders on empty
 * dictionaries.
 */
#include "doriziveze/model/colorspace.h"

#include <gtest/gtest.h>

#include "doriziveze/core/errors.h"
#include "doriziveze/model/pattern.h"

namespace doriziveze::model {
namespace {

using namespace core;

// A name, a one-element array and an indirect object around either lead to the same space, and
// each form is written back as the bare name.
TEST(Colorspace, DeviceSpacesFromNamesAndOneElementArrays) {
  struct Case {
    PdfObjectPtr obj;
    int components;
    const char* written;
  } cases[] = {
      {MakeName("DeviceGray"), 1, "/DeviceGray"},
      {MakeName("DeviceRGB"), 3, "/DeviceRGB"},
      {MakeName("DeviceCMYK"), 4, "/DeviceCMYK"},
      {MakeArray({MakeName("DeviceRGB")}), 3, "/DeviceRGB"},
      {MakeIndirectObject(MakeName("DeviceCMYK")), 4, "/DeviceCMYK"},
      {MakeArray({MakeIndirectObject(MakeName("DeviceGray"))}), 1, "/DeviceGray"},
  };
  for (const auto& c : cases) {
    auto cs = NewPdfColorspaceFromPdfObject(c.obj);
    ASSERT_TRUE(cs) << c.obj->String();
    EXPECT_EQ((*cs)->GetNumComponents(), c.components);
    EXPECT_EQ((*cs)->ToPdfObject()->WriteString(), c.written);
  }
  EXPECT_EQ(NewPdfColorspaceDeviceRGB(), NewPdfColorspaceDeviceRGB());  // one shared instance
}

TEST(Colorspace, LoaderRefusesObjectsThatNameNoSpace) {
  struct Case {
    PdfObjectPtr obj;
    const char* message;
    // A null id means that only the message is compared.
    const common::ErrorId* id;
  } cases[] = {
      {MakeName("CalRGB"), "range check error", &errRangeError},
      {MakeArray({MakeName("ICCBased"), MakeDict()}), "ICCBased stream invalid", nullptr},
      {MakeArray({MakeName("DeviceRGB"), MakeInteger(1)}), "type check", &ErrTypeCheck},
      {MakeArray(), "type check", &ErrTypeCheck},
      {MakeInteger(3), "type check", &ErrTypeCheck},
  };
  for (const auto& c : cases) {
    auto cs = NewPdfColorspaceFromPdfObject(c.obj);
    ASSERT_FALSE(cs);
    EXPECT_EQ(cs.error().message(), c.message);
    if (c.id) {
      // The identity is checked beside the text because callers can branch on it with common::Is.
      EXPECT_TRUE(common::Is(cs.error(), *c.id));
    }
  }
}

// Both loaders have to report the missing entry as an error they can be asked about, not just
// fail.
TEST(Colorspace, PatternAndShadingLoadersRejectAnEmptyDictionary) {
  auto p = newPdfPatternFromPdfObject(MakeIndirectObject(MakeDict()));
  ASSERT_FALSE(p);
  EXPECT_TRUE(common::Is(p.error(), ErrRequiredAttributeMissing));
  auto s = newPdfShadingFromPdfObject(MakeIndirectObject(MakeDict()));
  ASSERT_FALSE(s);
  EXPECT_TRUE(common::Is(s.error(), ErrRequiredAttributeMissing));
}

}  // namespace
}  // namespace doriziveze::model
