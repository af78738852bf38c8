// A small document serialiser for the tests and pdfprobe (the engine itself has no document
// writer): every object reachable from the catalog is numbered afresh from 1, objects built
// with number 0 included, and written with its PDF syntax; each stream's /Length comes from
// its data; then a cross-reference table and a trailer naming the catalog. The file has no
// encryption: streams are written as read (decrypted), a /Crypt filter dropped from them.
// It changes the objects it writes: references met on the way are replaced by the objects they
// name, and every written object takes its new number. Run it once, last, on a document.
#pragma once

#include <string>

#include "doriziveze/common/result.h"
#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/reader.h"

namespace pdfprobe {

// root: the catalog, as an indirect object, a reference to one or a dictionary.
doriziveze::common::Result<std::string> SerializeDocument(const doriziveze::core::PdfObjectPtr& root);

// SerializeDocument, then the bytes written to path.
doriziveze::common::Status SaveDocument(const doriziveze::core::PdfObjectPtr& root, const std::string& path);

// What a rewrite writes back before saving: every page's annotations loaded and every page
// written by its writer, the outline written (the catalog's /Outlines set to it), and the form
// (a form the open could not load keeps the catalog's entry as it was).
void WriteBackModel(doriziveze::model::PdfReader& r);
// What flattening leaves to write: every page, and the form, whose catalog entry goes when the
// reader no longer has one.
void WriteBackFlattened(doriziveze::model::PdfReader& r);

}  // namespace pdfprobe
