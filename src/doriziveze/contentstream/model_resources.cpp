/*
 * Lets content code look up names in the document model's page resources through the
 * ContentResources interface. Lookups go to the shared model object, and a name that is not found
 * becomes a null pointer for colour spaces and fonts. A form's own resources are wrapped the same
 * way, so its content can be read against them.
 */
#include "doriziveze/contentstream/model_resources.h"

#include "doriziveze/model/xobject.h"

namespace doriziveze::contentstream {

namespace {

class modelResources final : public ContentResources {
 public:
  explicit modelResources(std::shared_ptr<model::PdfPageResources> r) : r_(std::move(r)) {}

  std::shared_ptr<model::PdfColorspace> GetColorspaceByName(std::string_view name) const override {
    auto [cs, found] = r_->GetColorspaceByName(name);
    return found ? cs : nullptr;
  }
  core::PdfObjectPtr GetFontByName(std::string_view name) const override {
    auto [obj, found] = r_->GetFontByName(name);
    return found ? obj : nullptr;
  }
  std::pair<std::shared_ptr<core::PdfObjectStream>, XObjectType> GetXObjectByName(std::string_view name) const override {
    auto [s, kind] = r_->GetXObjectByName(name);
    // Converted by number, so both enumerations must keep the same values in the same order.
    return {s, static_cast<XObjectType>(static_cast<int>(kind))};
  }
  common::Result<Form> GetXObjectFormByName(std::string_view name) const override {
    auto f = r_->GetXObjectFormByName(name);
    if (!f) return f.error();
    Form out;
    // No form under this name is not an error: the caller gets a default Form.
    if (!*f) return out;
    auto content = (*f)->GetContentStream();
    if (!content) return content.error();
    out.content = std::move(content).value();
    // Null when the form has no resources of its own.
    out.resources = NewModelResources((*f)->Resources);
    out.matrix = (*f)->Matrix;
    return out;
  }

 private:
  std::shared_ptr<model::PdfPageResources> r_;
};

}  // namespace

std::shared_ptr<const ContentResources> NewModelResources(std::shared_ptr<model::PdfPageResources> resources) {
  if (!resources) return nullptr;
  return std::make_shared<modelResources>(std::move(resources));
}

}  // namespace doriziveze::contentstream
