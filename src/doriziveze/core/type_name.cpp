/*
 * Turns an object's kind into a fixed text for messages, with one general text for kinds that have
 * no name of their own.
 */
#include "doriziveze/core/type_name.h"

namespace doriziveze::core {

// The pointer is tested before Kind() is called on it. An absent object and a Null object differ:
// the first gives "<nil>", the second "*core.PdfObjectNull".
std::string TypeName(const PdfObjectPtr& obj) {
  if (!obj) return "<nil>";
  switch (obj->Kind()) {
    case PdfObjectKind::Bool: return "*core.PdfObjectBool";
    case PdfObjectKind::Integer: return "*core.PdfObjectInteger";
    case PdfObjectKind::Float: return "*core.PdfObjectFloat";
    case PdfObjectKind::String: return "*core.PdfObjectString";
    case PdfObjectKind::Name: return "*core.PdfObjectName";
    case PdfObjectKind::Array: return "*core.PdfObjectArray";
    case PdfObjectKind::Dictionary: return "*core.PdfObjectDictionary";
    case PdfObjectKind::Null: return "*core.PdfObjectNull";
    case PdfObjectKind::Reference: return "*core.PdfObjectReference";
    case PdfObjectKind::IndirectObject: return "*core.PdfIndirectObject";
    case PdfObjectKind::Stream: return "*core.PdfObjectStream";
    case PdfObjectKind::Foreign: break;
  }
  return "*core.PdfObject";
}

}  // namespace doriziveze::core
