/*
 * Loads shadings of types 1 to 7 with newPdfShadingFromPdfObject, checks the typed record that
 * comes out, and writes the records back. Valid builds a loadable dictionary for a type, and the
 * two tables of named cases each change one key of it, so that a result can be put down to that
 * key. The test keeps its own pointer to the dictionary it passes in. The writers fill that same
 * dictionary, so several checks look at d after a write and not at the returned object.
 */
#include "doriziveze/model/shading.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "doriziveze/core/errors.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using namespace core;
using testing::Dict;

PdfObjectPtr Nums(std::initializer_list<double> v) { return MakeArrayFromFloats(v); }

PdfObjectPtr Exponential() {
  return Dict({{"FunctionType", MakeInteger(2)},
               {"Domain", Nums({0, 1})},
               {"C0", Nums({0})},
               {"C1", Nums({1})},
               {"N", MakeInteger(1)}});
}

// A valid shading of the type, its keys in the order the loader reads them.
std::shared_ptr<PdfObjectDictionary> Valid(int type) {
  // The mesh branch below is the default one and takes types 4 to 7. The type is not checked here,
  // so the rows for types 0 and 8 start from a valid type 2 and overwrite ShadingType.
  auto d = Dict({{"ShadingType", MakeInteger(type)}, {"ColorSpace", MakeName("DeviceGray")}});
  switch (type) {
    case 1: d->Set("Function", Exponential()); break;
    case 2:
    case 3:
      // An axial shading runs between two points, four numbers, and a radial one between two
      // circles with their radii, six. LoadFailures gives type 2 five numbers and type 3 four to
      // see each count refused. The lists name their type because a bare braced list cannot be an
      // operand of the conditional operator.
      d->Set("Coords", Nums(type == 2 ? std::initializer_list<double>{0, 0, 1, 1}
                                       : std::initializer_list<double>{0, 0, 0, 1, 1, 1}));
      d->Set("Function", Exponential());
      break;
    default:
      d->Set("BitsPerCoordinate", MakeInteger(16));
      d->Set("BitsPerComponent", MakeInteger(8));
      // A lattice mesh (type 5) has no edge flags and gives its row length instead, here 2. Types
      // 4, 6 and 7 get BitsPerFlag 8 at the same place in the key order.
      d->Set(type == 5 ? "VerticesPerRow" : "BitsPerFlag", MakeInteger(type == 5 ? 2 : 8));
      // One minimum and maximum pair each for x, y and the single DeviceGray component, so six
      // numbers.
      d->Set("Decode", Nums({0, 1, 0, 1, 0, 1}));
      break;
  }
  return d;
}

// The links must agree in both directions: the record's context leads to the subtype, whose base
// is the record again, and both name the same container.
TEST(Shading, EveryTypeLoadsIntoItsRecordAndLinksBack) {
  for (int type = 1; type <= 7; ++type) {
    auto d = Valid(type);
    auto s = newPdfShadingFromPdfObject(MakeIndirectObject(d));
    ASSERT_TRUE(s) << type << ": " << s.error().message();
    EXPECT_EQ((*s)->ShadingType.get(), d->Get("ShadingType").get());  // shared, not copied
    PdfModel* ctx = (*s)->context.get();
    ASSERT_NE(ctx, nullptr);
    // The cast goes to the common template base, so one check of the back link serves all seven
    // record types.
    auto* sub = dynamic_cast<PdfModelSubtype<PdfShading>*>(ctx);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->base, s->get());
    EXPECT_EQ(sub->GetContainingPdfObject(), (*s)->container);
    // Stays false unless the branch for this type finds its own record. A switch is needed because
    // GetContext takes the expected type as a template argument.
    bool rightType = false;
    switch (type) {
      case 1: rightType = (*s)->GetContext<PdfShadingType1>() != nullptr; break;
      case 2: rightType = (*s)->GetContext<PdfShadingType2>() != nullptr; break;
      case 3: rightType = (*s)->GetContext<PdfShadingType3>() != nullptr; break;
      case 4: rightType = (*s)->GetContext<PdfShadingType4>() != nullptr; break;
      case 5: rightType = (*s)->GetContext<PdfShadingType5>() != nullptr; break;
      case 6: rightType = (*s)->GetContext<PdfShadingType6>() != nullptr; break;
      case 7: rightType = (*s)->GetContext<PdfShadingType7>() != nullptr; break;
    }
    EXPECT_TRUE(rightType) << type;
    // Written back, a complete dictionary keeps its keys and order.
    auto keys = d->Keys();
    // The writer changes d itself, so the keys have to be copied before this call; taken
    // afterwards, the comparison would hold whatever the writer did.
    EXPECT_EQ(ctx->ToPdfObject(), (*s)->container);
    EXPECT_EQ(d->Keys(), keys) << type;
  }
}

// A row with a value sets the key, and a row with a null value removes it. The rows with a
// reference cover Coords, BitsPerFlag and a Function array, which must be direct;
// FollowedKeysAndOptionalFunctionsLoad has the keys that may be indirect.
TEST(Shading, LoadFailures) {
  struct Case {
    const char* name;
    int type;
    std::string key;
    PdfObjectPtr value;  // null removes the key
    // Null where the load has to fail but the kind of error is left open.
    const ErrorId* id;
  } cases[] = {
      {"type 0", 2, "ShadingType", MakeInteger(0), &ErrTypeError},
      {"type 8", 2, "ShadingType", MakeInteger(8), &ErrTypeError},
      {"type a name", 2, "ShadingType", MakeName("Axial"), &ErrTypeError},
      {"no type", 2, "ShadingType", nullptr, &ErrRequiredAttributeMissing},
      {"no colour space", 2, "ColorSpace", nullptr, &ErrRequiredAttributeMissing},
      {"background a name", 2, "Background", MakeName("X"), &ErrTypeError},
      {"bbox a name", 2, "BBox", MakeName("X"), &ErrTypeError},
      {"bbox of three", 2, "BBox", Nums({0, 0, 1}), nullptr},
      {"antialias an integer", 2, "AntiAlias", MakeInteger(1), &ErrTypeError},
      {"axial coords of 5", 2, "Coords", Nums({0, 0, 1, 1, 1}), &ErrInvalidAttribute},
      {"radial coords of 4", 3, "Coords", Nums({0, 0, 1, 1}), &ErrInvalidAttribute},
      {"coords behind a reference", 2, "Coords", MakeIndirectObject(Nums({0, 0, 1, 1})), &ErrTypeError},
      {"no coords", 3, "Coords", nullptr, &ErrRequiredAttributeMissing},
      {"extend of one", 2, "Extend", MakeArray({MakeBool(true)}), &ErrInvalidAttribute},
      {"extend a bool", 2, "Extend", MakeBool(true), &ErrTypeError},
      {"domain a name", 1, "Domain", MakeName("X"), &ErrTypeError},
      {"matrix a name", 1, "Matrix", MakeName("X"), &ErrTypeError},
      {"function-based without function", 1, "Function", nullptr, &ErrRequiredAttributeMissing},
      {"axial without function", 2, "Function", nullptr, &ErrRequiredAttributeMissing},
      {"radial without function", 3, "Function", nullptr, &ErrRequiredAttributeMissing},
      {"bad function", 2, "Function", MakeInteger(3), nullptr},
      {"function array behind a reference", 2, "Function", MakeIndirectObject(MakeArray({Exponential()})),
       nullptr},
      {"no bits per coordinate", 4, "BitsPerCoordinate", nullptr, &ErrRequiredAttributeMissing},
      {"bits per component a real", 6, "BitsPerComponent", MakeFloat(8), &ErrTypeError},
      {"bits per flag behind a reference", 7, "BitsPerFlag", MakeIndirectObject(MakeInteger(8)), &ErrTypeError},
      {"no vertices per row", 5, "VerticesPerRow", nullptr, &ErrRequiredAttributeMissing},
      {"decode a name", 5, "Decode", MakeName("X"), &ErrTypeError},
      {"no decode", 4, "Decode", nullptr, &ErrRequiredAttributeMissing},
  };
  for (const auto& c : cases) {
    // A fresh dictionary per row, so that one row's change cannot reach the next.
    auto d = Valid(c.type);
    if (c.value) {
      d->Set(c.key, c.value);
    } else {
      d->Remove(c.key);
    }
    auto s = newPdfShadingFromPdfObject(MakeIndirectObject(d));
    ASSERT_FALSE(s) << c.name;
    if (c.id) {
      EXPECT_TRUE(common::Is(s.error(), *c.id)) << c.name << ": " << s.error().message();
    }
  }
  // Here the outer object itself is wrong: an array inside an indirect object, then a bare name.
  EXPECT_EQ(newPdfShadingFromPdfObject(MakeIndirectObject(MakeArray())).error().message(), "type check error");
  EXPECT_FALSE(newPdfShadingFromPdfObject(MakeName("Sh")));
}

TEST(Shading, FollowedKeysAndOptionalFunctionsLoad) {
  struct Case {
    const char* name;
    int type;
    std::string key;
    PdfObjectPtr value;
  } cases[] = {
      {"type behind a reference", 2, "ShadingType", MakeIndirectObject(MakeInteger(2))},
      {"domain behind a reference", 2, "Domain", MakeIndirectObject(Nums({0, 1}))},
      {"extend behind a reference", 3, "Extend", MakeIndirectObject(MakeArray({MakeBool(true), MakeBool(false)}))},
      {"bbox behind a reference", 2, "BBox", MakeIndirectObject(Nums({0, 0, 5, 5}))},
      {"antialias behind a reference", 2, "AntiAlias", MakeIndirectObject(MakeBool(true))},
      // Meshes carry their colours per vertex when they have no Function.
      {"free-form mesh without function", 4, "Function", nullptr},
      {"lattice mesh without function", 5, "Function", nullptr},
      {"coons mesh without function", 6, "Function", nullptr},
      {"tensor mesh without function", 7, "Function", nullptr},
  };
  for (const auto& c : cases) {
    auto d = Valid(c.type);
    if (c.value) {
      d->Set(c.key, c.value);
    } else {
      // Valid gives the mesh types no Function, so for these rows there is nothing to remove and
      // the call changes nothing.
      d->Remove(c.key);
    }
    auto s = newPdfShadingFromPdfObject(MakeIndirectObject(d));
    ASSERT_TRUE(s) << c.name << ": " << s.error().message();
    ASSERT_NE((*s)->context->ToPdfObject(), nullptr);
    // This has to come after the write above: the key was absent from the start, and the check is
    // that the writer does not add an empty one.
    if (!c.value) {
      EXPECT_FALSE(d->Get("Function")) << c.name;
    }
  }
}

// A single function and an array of functions both load into one list, yet the written form must
// match the source: one function comes back as a plain dictionary, not as an array of one. An
// empty array still counts as present, so Function is set with size 0 and is written as [].
TEST(Shading, FunctionListsWriteBackAsTheyCame) {
  struct Case {
    PdfObjectPtr function;
    std::size_t count;
    const char* written;
  } cases[] = {
      {Exponential(), 1, "<</FunctionType 2"},
      {MakeArray({Exponential(), Exponential(), Exponential()}), 3, "[<<"},
      {MakeArray(), 0, "[]"},
  };
  for (const auto& c : cases) {
    auto d = Valid(2);
    d->Set("Function", c.function);
    auto s = newPdfShadingFromPdfObject(MakeIndirectObject(d));
    ASSERT_TRUE(s) << s.error().message();
    auto* t2 = (*s)->GetContext<PdfShadingType2>();
    ASSERT_TRUE(t2->Function);
    EXPECT_EQ(t2->Function->size(), c.count);
    t2->ToPdfObject();
    auto w = d->Get("Function")->WriteString();
    // With start position 0, rfind can match only at the beginning, so this is a prefix test; a
    // mismatch gives npos.
    EXPECT_EQ(w.rfind(c.written, 0), 0U) << w;
    // Null for the single function, which has no length to compare.
    if (auto arr = As<PdfObjectArray>(d->Get("Function"))) {
      EXPECT_EQ(static_cast<std::size_t>(arr->Len()), c.count);
    }
  }
}

TEST(Shading, WritersKeepUnmodelledKeysAndWriteIntoTheContainer) {
  // A direct dictionary (as inside a shading pattern) is its own container.
  auto d = Dict({{"Private", MakeInteger(7)},
                 {"Coords", Nums({0, 0, 1, 1})},
                 {"ColorSpace", MakeName("DeviceRGB")},
                 {"ShadingType", MakeInteger(2)},
                 {"Function", Exponential()},
                 {"BBox", MakeArray({MakeInteger(0), MakeInteger(0), MakeInteger(4), MakeInteger(4)})}});
  auto s = newPdfShadingFromPdfObject(d);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ((*s)->container, d);
  auto* t2 = (*s)->GetContext<PdfShadingType2>();
  EXPECT_EQ(t2->ToPdfObject(), d);
  // The source order differs from the one in Valid, and Private is a key the record does not hold.
  // Both survive, since the writer updates entries where they stand.
  EXPECT_EQ(d->Keys(), (std::vector<std::string>{"Private", "Coords", "ColorSpace", "ShadingType", "Function", "BBox"}));
  auto bbox = As<PdfObjectArray>(d->Get("BBox"));
  ASSERT_EQ(bbox->Len(), 4);
  EXPECT_TRUE(As<PdfObjectFloat>(bbox->Get(2)));  // the integers come back as reals
  // A key that the source left out is not filled in with a default.
  EXPECT_FALSE(d->Get("Extend"));

  // A stream container: the stream's own keys stay as they are.
  auto stream = std::make_shared<PdfObjectStream>();
  stream->Dict = Valid(4);
  stream->Dict->Set("Length", MakeInteger(0));
  auto m = newPdfShadingFromPdfObject(stream);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ((*m)->context->ToPdfObject(), stream);
  // Valid(4) sets ShadingType, ColorSpace, BitsPerCoordinate, BitsPerComponent, BitsPerFlag and
  // Decode, indexes 0 to 5, and Length was added after them at 6. The write must move none of
  // them.
  EXPECT_EQ(stream->Dict->Keys().at(2), "BitsPerCoordinate");
  EXPECT_EQ(stream->Dict->Keys().at(6), "Length");

  // No dictionary to write into: no object.
  (*s)->container = MakeInteger(1);
  // Only the base record's container was replaced, yet the type 2 writer fails too, because it
  // writes into the container of its base.
  EXPECT_EQ((*s)->ToPdfObject(), nullptr);
  EXPECT_EQ(t2->ToPdfObject(), nullptr);
}

}  // namespace
}  // namespace doriziveze::model
