// Key readers the pattern and shading loaders share.
#pragma once

#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/errors.h"

namespace doriziveze::model {

// A required key that must itself be an integer (no reference followed). missingText is the
// caller's own debug line for an absent key, with the key in its one placeholder.
inline Status requiredDirectInteger(const std::shared_ptr<core::PdfObjectDictionary>& dict, std::string_view key,
                                    fmt::format_string<std::string_view> missingText,
                                    std::shared_ptr<core::PdfObjectInteger>& out) {
  auto v = dict->Get(key);
  if (!v) {
    common::Log.Debug(missingText, std::string_view(key));
    return ErrRequiredAttributeMissing;
  }
  out = core::As<core::PdfObjectInteger>(v);
  if (!out) {
    common::Log.Debug("{} not an integer (got {})", key, TypeName(v));
    return core::ErrTypeError;
  }
  return {};
}

}  // namespace doriziveze::model
