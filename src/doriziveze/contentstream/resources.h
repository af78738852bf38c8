// What the content road asks of the resources of a page or a form: colour spaces by name, font
// objects, XObjects and forms. The document model's page resources answer through an adapter;
// the processor hands the resources to its handlers unchanged.
// Thread safety: one caller at a time, as the document model.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "doriziveze/common/result.h"
#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/colorspace.h"

namespace doriziveze::contentstream {

enum XObjectType : int { XObjectTypeUndefined = 0, XObjectTypeImage = 1, XObjectTypeForm = 2, XObjectTypePostScript = 3 };

class ContentResources {
 public:
  virtual ~ContentResources() = default;

  // The colour space /ColorSpace names, or absent when there is none or it did not load.
  virtual std::shared_ptr<model::PdfColorspace> GetColorspaceByName(std::string_view name) const = 0;
  // The /Font entry as stored, or absent.
  virtual core::PdfObjectPtr GetFontByName(std::string_view name) const = 0;
  // The XObject stream and its kind by /Subtype; (absent, undefined) when there is none.
  virtual std::pair<std::shared_ptr<core::PdfObjectStream>, XObjectType> GetXObjectByName(
      std::string_view name) const = 0;

  struct Form {
    common::Bytes content;                        // decoded
    std::shared_ptr<const ContentResources> resources;  // the form's own, absent when it has none
    core::PdfObjectPtr matrix;                    // /Matrix as stored, absent when missing
  };
  // The form XObject under name, its content decoded.
  [[nodiscard]] virtual common::Result<Form> GetXObjectFormByName(std::string_view name) const = 0;
};

}  // namespace doriziveze::contentstream
