// The type names of objects as the engine's messages print them, one table for every layer.
// Thread safety: a pure function. The texts are literals.
#pragma once

#include <string>

#include "doriziveze/core/pdf_object.h"

namespace doriziveze::core {

// "*core.PdfObjectInteger", ...; "<nil>" for an absent object and "*core.PdfObject" for one of
// another layer (Foreign).
std::string TypeName(const PdfObjectPtr& obj);

}  // namespace doriziveze::core
