// Resources over a plain resource dictionary, standing in for the document model's page
// resources in tests: fonts and XObjects from /Font and /XObject, colour spaces from a map.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "doriziveze/contentstream/resources.h"
#include "doriziveze/core/stream_encoder.h"

namespace doriziveze::contentstream {

// References are resolved with TraceToDirectObject before each cast, so direct and indirect
// dictionary entries both work.
class FakeResources final : public ContentResources {
 public:
  // The default is an empty dictionary, not null, because the lookups dereference dict_ unchecked.
  explicit FakeResources(std::shared_ptr<core::PdfObjectDictionary> dict = core::MakeDict()) : dict_(std::move(dict)) {}

  std::shared_ptr<model::PdfColorspace> GetColorspaceByName(std::string_view name) const override {
    auto it = colorspaces.find(std::string(name));
    return it == colorspaces.end() ? nullptr : it->second;
  }
  // The font comes back as Get gives it; resolving a reference is left to the caller.
  core::PdfObjectPtr GetFontByName(std::string_view name) const override {
    auto fonts = core::As<core::PdfObjectDictionary>(core::TraceToDirectObject(dict_->Get("Font")));
    return fonts ? fonts->Get(name) : nullptr;
  }
  // A missing or unknown Subtype drops the stream as well, so a null stream and
  // XObjectTypeUndefined go together.
  std::pair<std::shared_ptr<core::PdfObjectStream>, XObjectType> GetXObjectByName(std::string_view name) const override {
    auto xs = core::As<core::PdfObjectDictionary>(core::TraceToDirectObject(dict_->Get("XObject")));
    auto s = xs ? core::As<core::PdfObjectStream>(core::TraceToDirectObject(xs->Get(name))) : nullptr;
    if (!s) return {nullptr, XObjectTypeUndefined};
    auto [sub, ok] = core::GetNameVal(s->Get("Subtype"));
    if (sub == "Image") return {s, XObjectTypeImage};
    if (sub == "Form") return {s, XObjectTypeForm};
    if (sub == "PS") return {s, XObjectTypePostScript};
    return {nullptr, XObjectTypeUndefined};
  }
  common::Result<Form> GetXObjectFormByName(std::string_view name) const override {
    auto [s, kind] = GetXObjectByName(name);
    // A name that finds nothing gives an empty Form without an error; an image or PostScript
    // object is an error.
    if (!s) return Form{};
    if (kind != XObjectTypeForm) return common::Error("not a form");
    auto data = core::DecodeStream(*s);
    if (!data) return data.error();
    Form f;
    f.content = std::move(data).value();
    if (auto res = core::As<core::PdfObjectDictionary>(core::TraceToDirectObject(s->Get("Resources")))) {
      // The form's own resource dictionary replaces this one, but the colour spaces live outside
      // it and are copied along. Entries added to the parent later do not reach the copy.
      auto r = std::make_shared<FakeResources>(res);
      r->colorspaces = colorspaces;
      f.resources = r;
    }
    f.matrix = s->Get("Matrix");
    return f;
  }

  std::map<std::string, std::shared_ptr<model::PdfColorspace>> colorspaces;

 private:
  std::shared_ptr<core::PdfObjectDictionary> dict_;
};

}  // namespace doriziveze::contentstream
