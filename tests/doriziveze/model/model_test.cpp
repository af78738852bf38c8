#include "doriziveze/model/model.h"

#include <gtest/gtest.h>

#include "doriziveze/core/errors.h"
#include "doriziveze/model/errors.h"

namespace doriziveze::model {
namespace {

using namespace core;

TEST(ModelErrors, AreTheirOwnIdentities) {
  EXPECT_STREQ(ErrTypeCheck.text, "type check");
  EXPECT_STREQ(errRangeError.text, "range check error");
  EXPECT_FALSE(common::Is(Error(ErrTypeCheck), core::ErrTypeError));
  EXPECT_FALSE(common::Is(Error(errRangeError), core::ErrRangeError));
  // Wrapping adds text but keeps the identity, so callers can still test for the cause.
  EXPECT_TRUE(common::Is(Error::Wrap(Error(errRangeError), "Indexed"), errRangeError));
}

class Sub;
class Base final : public PdfModelBase {
 public:
  PdfObjectPtr GetContainingPdfObject() override { return container; }
  PdfObjectPtr ToPdfObject() override { return container; }
  PdfObjectPtr container = MakeIndirectObject(MakeDict());
};
// Its container is that of the base it is attached to.
class Sub final : public PdfModelSubtype<Base> {
 public:
  PdfObjectPtr ToPdfObject() override { return GetContainingPdfObject(); }
};
// Never attached to a base, so asking for it as the context must give null.
class Other final : public PdfModelSubtype<Base> {
 public:
  PdfObjectPtr ToPdfObject() override { return nullptr; }
};

TEST(ModelRegistry, MapsBothWaysByIdentityAndReplaces) {
  auto mm = newModelManager();
  auto dict = MakeDict();
  auto equal = MakeDict();
  auto first = std::make_shared<Base>();
  auto second = std::make_shared<Base>();
  mm->Register(dict, first);
  EXPECT_EQ(mm->GetModelFromPrimitive(dict.get()), first);
  EXPECT_EQ(mm->GetPrimitiveFromModel(first.get()), dict);
  EXPECT_EQ(mm->GetModelFromPrimitive(equal.get()), nullptr);  // equal is not the same
  // Registering the same primitive again replaces its model; the newer one answers in both
  // directions.
  mm->Register(dict, second);
  EXPECT_EQ(mm->GetModelFromPrimitive(dict.get()), second);
  EXPECT_EQ(mm->GetPrimitiveFromModel(second.get()), dict);
  EXPECT_EQ(mm->GetPrimitiveFromModel(nullptr), nullptr);
}

TEST(ModelRegistry, BaseOwnsSubtypeWhichLinksBack) {
  auto base = std::make_shared<Base>();
  auto sub = std::make_shared<Sub>();
  base->SetContext(sub);
  // SetContext also sets the link from the subtype back to its base, which forwarding to the
  // container relies on.
  EXPECT_EQ(sub->base, base.get());
  EXPECT_EQ(base->GetContext<Sub>(), sub.get());
  EXPECT_EQ(base->GetContext<Other>(), nullptr);
  EXPECT_EQ(sub->GetContainingPdfObject(), base->container);
}

}  // namespace
}  // namespace doriziveze::model
