// PdfFilespec: a file specification dictionary, kept exactly as stored. Nothing here opens,
// fetches or resolves the file it names; the values are data only.
// Ownership: the record holds the document's own objects (shared handles).
#pragma once

#include <memory>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/errors.h"
#include "doriziveze/model/model.h"

namespace doriziveze::model {

class PdfFilespec : public PdfModel {
 public:
  core::PdfObjectPtr GetContainingPdfObject() override { return container; }
  // The writer: /Type /Filespec and the keys in their order, then the dictionary's other
  // entries as they were; a container getDict cannot serve fails with an error and is left
  // as it is.
  [[nodiscard]] Result<core::PdfObjectPtr> writeDict();
  // writeDict's container; on its failure the container unchanged (logged).
  core::PdfObjectPtr ToPdfObject() override;
  // The dictionary behind the container, or none.
  std::shared_ptr<core::PdfObjectDictionary> getDict() const;

  core::PdfObjectPtr Type, FS, F, UF, DOS, Mac, Unix, ID, V, EF, RF, Desc, CI;
  // The indirect object holding the dictionary, or the dictionary itself when given directly.
  core::PdfObjectPtr container;
};

// From a dictionary, an indirect object holding one, or a reference to either; anything else
// (a plain file-name string included) fails with core::ErrTypeError.
[[nodiscard]] Result<std::shared_ptr<PdfFilespec>> NewPdfFilespecFromObj(const core::PdfObjectPtr& obj);

}  // namespace doriziveze::model
