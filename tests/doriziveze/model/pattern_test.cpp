/*
 * Checks how a pattern is loaded from a PDF object, written back and given new content. Small
 * builders make a valid tiling or shading pattern, and the tests change its keys before passing it
 * to newPdfPatternFromPdfObject as a stream or inside an indirect object, because a bare
 * dictionary is refused. The loaded pattern keeps that same object as its container, so what the
 * tiling and shading records write is checked on the dictionary or stream the test still holds.
 */
#include "doriziveze/model/pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "doriziveze/core/errors.h"
#include "doriziveze/core/dct_encoder.h"
#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/model/resources.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using namespace core;
using testing::Dict;

// Each call builds new objects, so a test can alter the result without touching the next one.
// XStep is an integer and YStep a real, so a plain load covers both kinds of number. Matrix is
// left out because a pattern loads without it.
std::shared_ptr<PdfObjectDictionary> Tiling() {
  return Dict({{"PatternType", MakeInteger(1)},
               {"PaintType", MakeInteger(1)},
               {"TilingType", MakeInteger(1)},
               {"BBox", MakeArrayFromFloats({0, 0, 10, 10})},
               {"XStep", MakeInteger(10)},
               {"YStep", MakeFloat(12.5)},
               {"Resources", Dict({{"ProcSet", MakeArray({MakeName("PDF")})}})}});
}

// Length is set after Tiling has filled the dictionary, which puts it behind Resources in the key
// order that the writer test compares. It counts the content bytes, so "old" gives 3.
std::shared_ptr<PdfObjectStream> TilingStream(const std::string& content) {
  auto s = std::make_shared<PdfObjectStream>();
  s->Dict = Tiling();
  s->Stream.assign(content.begin(), content.end());
  s->Dict->Set("Length", MakeInteger(static_cast<std::int64_t>(content.size())));
  return s;
}

// The shading lies directly in the dictionary, not behind a reference. The writer test depends on
// this when it checks that the Shading entry stays the same object.
std::shared_ptr<PdfObjectDictionary> ShadingPattern() {
  return Dict({{"PatternType", MakeInteger(2)},
               {"Shading", Dict({{"ShadingType", MakeInteger(2)},
                                 {"ColorSpace", MakeName("DeviceGray")},
                                 {"Coords", MakeArrayFromFloats({0, 0, 1, 0})},
                                 {"Function", Dict({{"FunctionType", MakeInteger(2)},
                                                    {"Domain", MakeArrayFromFloats({0, 1})},
                                                    {"N", MakeInteger(1)}})}})}});
}

TEST(Pattern, TilingAndShadingPatternsLoadWithTheirRecords) {
  auto stream = TilingStream("0 0 10 10 re f");
  auto t = newPdfPatternFromPdfObject(stream);
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_TRUE((*t)->IsTiling());
  EXPECT_FALSE((*t)->IsShading());
  // The pattern keeps the very object it was loaded from, not a copy. The in-place writes tested
  // further down rest on this.
  EXPECT_EQ((*t)->container, stream);
  auto* tiling = (*t)->GetAsTilingPattern();
  ASSERT_NE(tiling, nullptr);
  EXPECT_EQ((*t)->GetAsShadingPattern(), nullptr);
  // The record points back to the pattern that owns it, which is how it can reach the shared
  // container.
  EXPECT_EQ(tiling->base, t->get());
  EXPECT_TRUE(tiling->IsTiling());
  // Comparing pointers shows that the record holds the dictionary's own PaintType object, where
  // comparing values would also accept a copy.
  EXPECT_EQ(tiling->PaintType.get(), stream->Dict->Get("PaintType").get());
  EXPECT_EQ(tiling->BBox.Urx, 10);
  EXPECT_EQ(tiling->XStep->val, 10);
  ASSERT_NE(tiling->Resources, nullptr);
  EXPECT_TRUE(tiling->Resources->ProcSet);
  EXPECT_TRUE(tiling->IsColored());

  // A shading pattern has no content of its own, so its container is an indirect object around the
  // dictionary instead of a stream.
  auto ind = MakeIndirectObject(ShadingPattern());
  auto s = newPdfPatternFromPdfObject(ind);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE((*s)->IsShading());
  EXPECT_EQ((*s)->GetAsTilingPattern(), nullptr);
  auto* sp = (*s)->GetAsShadingPattern();
  ASSERT_NE(sp, nullptr);
  ASSERT_NE(sp->Shading, nullptr);
  EXPECT_NE(sp->Shading->GetContext<PdfShadingType2>(), nullptr);
}

// Each row breaks one key of an otherwise valid pattern, so a failure can only come from that key.
// The rows also fix which keys must be direct: PatternType, PaintType and YStep are rejected
// behind a reference even when the number there would be valid.
TEST(Pattern, LoadFailures) {
  struct Case {
    const char* name;
    bool tiling;
    std::string key;
    PdfObjectPtr value;  // null removes the key
    // Null asks only that the load fails, with no claim about the kind of error, as for the box of
    // three numbers.
    const ErrorId* id;
  } cases[] = {
      {"pattern type 3", true, "PatternType", MakeInteger(3), &ErrRangeError},
      {"pattern type a real", true, "PatternType", MakeFloat(2), &ErrTypeError},
      {"pattern type behind a reference", true, "PatternType", MakeIndirectObject(MakeInteger(1)), &ErrTypeError},
      {"no pattern type", false, "PatternType", nullptr, &ErrRequiredAttributeMissing},
      {"paint type behind a reference", true, "PaintType", MakeIndirectObject(MakeInteger(1)), &ErrTypeError},
      {"no paint type", true, "PaintType", nullptr, &ErrRequiredAttributeMissing},
      {"tiling type a real", true, "TilingType", MakeFloat(1), &ErrTypeError},
      {"no tiling type", true, "TilingType", nullptr, &ErrRequiredAttributeMissing},
      {"no bbox", true, "BBox", nullptr, &ErrRequiredAttributeMissing},
      {"bbox a name", true, "BBox", MakeName("X"), &ErrTypeError},
      {"bbox of three", true, "BBox", MakeArrayFromFloats({0, 0, 1}), nullptr},
      {"no xstep", true, "XStep", nullptr, &ErrRequiredAttributeMissing},
      {"xstep a name", true, "XStep", MakeName("X"), &ErrNotANumber},
      {"ystep behind a reference", true, "YStep", MakeIndirectObject(MakeInteger(1)), &ErrNotANumber},
      {"no resources", true, "Resources", nullptr, &ErrRequiredAttributeMissing},
      {"matrix a name", true, "Matrix", MakeName("X"), &ErrTypeError},
      {"no shading", false, "Shading", nullptr, &ErrRequiredAttributeMissing},
      {"bad shading", false, "Shading", Dict({{"ShadingType", MakeInteger(9)}}), &ErrTypeError},
      {"shading pattern matrix a name", false, "Matrix", MakeName("X"), &ErrTypeError},
  };
  for (const auto& c : cases) {
    // A new dictionary for every row keeps one row's change out of the next.
    auto d = c.tiling ? Tiling() : ShadingPattern();
    if (c.value) {
      d->Set(c.key, c.value);
    } else {
      d->Remove(c.key);
    }
    auto p = newPdfPatternFromPdfObject(MakeIndirectObject(d));
    ASSERT_FALSE(p) << c.name;
    if (c.id) {
      EXPECT_TRUE(common::Is(p.error(), *c.id)) << c.name << ": " << p.error().message();
    }
  }
  // Here the whole text is compared, because the message names the type of the object found in
  // place of the dictionary.
  auto d = Tiling();
  d->Set("Resources", MakeName("R"));
  EXPECT_EQ(newPdfPatternFromPdfObject(MakeIndirectObject(d)).error().message(),
            "invalid resource dictionary (*core.PdfObjectName)");
  // Neither an indirect object nor a stream.
  EXPECT_TRUE(common::Is(newPdfPatternFromPdfObject(Tiling()).error(), ErrTypeError));
  EXPECT_TRUE(common::Is(newPdfPatternFromPdfObject(MakeIndirectObject(MakeArray())).error(), ErrTypeError));
}

// BBox and Resources are followed through references, unlike the keys rejected above. A negative
// step, an empty Matrix array and paint types outside 1 and 2 load without complaint, so code that
// uses a loaded pattern can't assume these were checked.
TEST(Pattern, FollowedKeysAndUncheckedValuesLoad) {
  auto d = Tiling();
  d->Set("BBox", MakeIndirectObject(MakeArrayFromFloats({0, 0, 1, 1})));
  d->Set("Resources", MakeIndirectObject(MakeDict()));
  d->Set("XStep", MakeInteger(-3));
  d->Set("Matrix", MakeArray());
  for (std::int64_t paint : {0, 1, 2, 5}) {
    d->Set("PaintType", MakeInteger(paint));
    auto p = newPdfPatternFromPdfObject(MakeIndirectObject(d));
    ASSERT_TRUE(p) << p.error().message();
    // Only paint type 1 counts as colored; 0, 2 and 5 all give false.
    EXPECT_EQ((*p)->GetAsTilingPattern()->IsColored(), paint == 1);
  }
}

TEST(Pattern, WritersSetTheirKeysInPlaceAndKeepTheRest) {
  auto stream = TilingStream("x");
  // The loader has no use for this key, so it shows whether writing keeps entries it doesn't know.
  stream->Dict->Set("Private", MakeName("Mine"));
  auto p = newPdfPatternFromPdfObject(stream);
  ASSERT_TRUE(p) << p.error().message();
  auto* tiling = (*p)->GetAsTilingPattern();
  EXPECT_EQ(tiling->ToPdfObject(), stream);
  // Keys already present keep their places and are only given new values. Type was missing from
  // the dictionary, so it lands at the end, after Length and Private.
  EXPECT_EQ(stream->Dict->Keys(), (std::vector<std::string>{"PatternType", "PaintType", "TilingType", "BBox", "XStep",
                                                           "YStep", "Resources", "Length", "Private", "Type"}));
  EXPECT_TRUE(As<PdfObjectFloat>(stream->Dict->Get("XStep")));  // the integer step becomes a real
  EXPECT_EQ(stream->Dict->Get("Type")->WriteString(), "/Pattern");
  EXPECT_TRUE(As<PdfObjectDictionary>(stream->Dict->Get("Resources")));
  // A resource added through the record is written into the pattern's Resources.
  ASSERT_TRUE(tiling->Resources->SetFontByName("F1", MakeDict()));
  tiling->ToPdfObject();
  // Resources is fetched again after the write, so the checks apply to whatever object the
  // dictionary holds now.
  auto res = As<PdfObjectDictionary>(stream->Dict->Get("Resources"));
  ASSERT_TRUE(res);
  auto fonts = As<PdfObjectDictionary>(res->Get("Font"));
  ASSERT_TRUE(fonts);
  EXPECT_TRUE(fonts->Get("F1"));
  EXPECT_TRUE(res->Get("ProcSet"));

  auto d = ShadingPattern();
  d->Set("ExtGState", MakeName("GS0"));
  auto ind = MakeIndirectObject(d);
  auto s = newPdfPatternFromPdfObject(ind);
  ASSERT_TRUE(s) << s.error().message();
  auto shadingDict = d->Get("Shading");
  EXPECT_EQ((*s)->GetAsShadingPattern()->ToPdfObject(), ind);
  EXPECT_EQ(d->Get("Shading"), shadingDict);  // a direct shading is written into itself
  EXPECT_EQ(d->Keys(), (std::vector<std::string>{"PatternType", "Shading", "ExtGState", "Type"}));

  (*s)->container = MakeName("X");
  // A name is neither a stream nor an indirect object, so there is no dictionary to write into,
  // and both the pattern and its record return null.
  EXPECT_EQ((*s)->ToPdfObject(), nullptr);
  EXPECT_EQ((*s)->GetAsShadingPattern()->ToPdfObject(), nullptr);
}


TEST(Pattern, ContentStreamRoundTrips) {
  const std::string content = "0 0 m 10 10 l S";
  const std::vector<std::uint8_t> bytes(content.begin(), content.end());
  // The null entry stands for storing the bytes as they are, without a filter.
  std::shared_ptr<StreamEncoder> encoders[] = {NewFlateEncoder(), nullptr};
  for (const auto& enc : encoders) {
    auto stream = TilingStream("old");
    // These two entries describe the old data. SetContentStream has to replace or remove them, or
    // reading back would decode the new bytes with the wrong filter.
    stream->Dict->Set("Filter", MakeName("ASCIIHexDecode"));
    stream->Dict->Set("DecodeParms", MakeDict());
    auto p = newPdfPatternFromPdfObject(stream);
    ASSERT_TRUE(p);
    auto* tiling = (*p)->GetAsTilingPattern();
    ASSERT_TRUE(tiling->SetContentStream(bytes, enc));
    auto back = tiling->GetContentStream();
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, bytes);
    // Length must follow the stored bytes, not the 15 bytes of plain content, since Flate output
    // can have another size.
    EXPECT_EQ(As<PdfObjectInteger>(stream->Dict->Get("Length"))->val, static_cast<std::int64_t>(stream->Stream.size()));
    if (enc) {
      EXPECT_EQ(stream->Dict->Get("Filter")->WriteString(), "/FlateDecode");
    } else {
      EXPECT_FALSE(stream->Dict->Get("Filter"));
      EXPECT_FALSE(stream->Dict->Get("DecodeParms"));
    }
    auto withEncoder = tiling->GetContentStreamWithEncoder();
    ASSERT_TRUE(withEncoder);
    // With no Filter entry the stream still yields an encoder, named "Raw", so callers don't have
    // to handle a missing one.
    EXPECT_EQ(withEncoder->second->GetFilterName(), enc ? "FlateDecode" : "Raw");
  }

  // A dictionary in an indirect object has no content stream.
  auto ind = newPdfPatternFromPdfObject(MakeIndirectObject(Tiling()));
  ASSERT_TRUE(ind);
  EXPECT_TRUE(common::Is(ind->get()->GetAsTilingPattern()->GetContentStream().error(), ErrTypeError));
  EXPECT_TRUE(common::Is(ind->get()->GetAsTilingPattern()->SetContentStream(bytes, nullptr).error(), ErrTypeError));
}

TEST(Pattern, FailedEncodingChangesNothing) {
  // DCT cannot encode data that is not a whole image.
  auto stream = TilingStream("old");
  auto p = newPdfPatternFromPdfObject(stream);
  ASSERT_TRUE(p);
  // The dictionary is saved as text because the pattern works on this same object, so a kept
  // pointer would show any change on both sides of the comparison.
  auto before = stream->Dict->WriteString();
  std::vector<std::uint8_t> odd = {1, 2, 3};
  auto enc = std::make_shared<DCTEncoder>();
  EXPECT_FALSE((*p)->GetAsTilingPattern()->SetContentStream(odd, enc));
  // Dictionary and bytes must both be as before. If Filter or Length changed while the old bytes
  // stayed, the stream could no longer be read.
  EXPECT_EQ(stream->Dict->WriteString(), before);
  EXPECT_EQ(std::string(stream->Stream.begin(), stream->Stream.end()), "old");
}

}  // namespace
}  // namespace doriziveze::model
