/*
 * Turns an object's kind into the type name that log and error messages print; a null pointer
 * gives "<nil>", which differs from the name of a PDF null object, and the Foreign kind leaves the
 * switch for the general name.
 */
#include "doriziveze/model/errors.h"

namespace doriziveze::model {

std::string TypeName(const core::PdfObjectPtr& obj) {
  using K = core::PdfObjectKind;
  if (!obj) return "<nil>";
  switch (obj->Kind()) {
    case K::Bool: return "*core.PdfObjectBool";
    case K::Integer: return "*core.PdfObjectInteger";
    case K::Float: return "*core.PdfObjectFloat";
    case K::String: return "*core.PdfObjectString";
    case K::Name: return "*core.PdfObjectName";
    case K::Array: return "*core.PdfObjectArray";
    case K::Dictionary: return "*core.PdfObjectDictionary";
    case K::Null: return "*core.PdfObjectNull";
    case K::Reference: return "*core.PdfObjectReference";
    case K::IndirectObject: return "*core.PdfIndirectObject";
    case K::Stream: return "*core.PdfObjectStream";
    case K::Foreign: break;
  }
  return "*core.PdfObject";
}

}  // namespace doriziveze::model
