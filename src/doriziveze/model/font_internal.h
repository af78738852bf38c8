// Helpers shared by the font files of package model.
#pragma once

#include <string_view>

#include "doriziveze/core/pdf_object.h"

namespace doriziveze::model::fontdetail {

// The entry under key, or absent when the key is missing or holds the null object (directly or
// through a reference that does not resolve): such an entry counts as absent.
inline core::PdfObjectPtr Entry(const core::PdfObjectDictionary& d, std::string_view key) {
  auto v = d.Get(key);
  if (!v) return nullptr;
  auto t = core::TraceToDirectObject(v);
  if (!t || t->Kind() == core::PdfObjectKind::Null) return nullptr;
  return v;
}

// A number as a width: NaN is 0 and magnitudes are cut to a range any integer type holds.
inline double ClampWidth(double v) {
  if (!(v == v)) return 0;
  if (v > 1e9) return 1e9;
  if (v < -1e9) return -1e9;
  return v;
}

}  // namespace doriziveze::model::fontdetail
