// PdfReader: an open PDF document. The open reads the catalog and walks the page tree into an
// ordered list of pages, resolving every reference below the tree in place, once; pages are
// then served by their 1-based number. An encrypted document is authenticated with the empty
// password; one that needs a user password opens without structure until Decrypt.
// Ownership: see model.h. The reader owns its parser (and through it the byte source).
// Thread safety: one task at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/common/limits.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/model/errors.h"
#include "doriziveze/model/annotation.h"
#include "doriziveze/model/form.h"
#include "doriziveze/model/model.h"
#include "doriziveze/model/outline.h"
#include "doriziveze/model/page.h"

namespace doriziveze::model {

class inheritedAttributes;

class PdfReader {
 public:
  ~PdfReader();
  PdfReader(const PdfReader&) = delete;
  PdfReader& operator=(const PdfReader&) = delete;

  // The page leaves found; "file need to be decrypted first" while not authenticated.
  [[nodiscard]] Result<int> GetNumPages() const;
  // The page with that 1-based number, valid for the reader's life.
  [[nodiscard]] Result<PdfPage*> GetPage(int pageNumber) const;
  // (page, 1-based number) of the page held by ind (identity).
  [[nodiscard]] Result<std::pair<PdfPage*, int>> PageFromIndirectObject(const core::PdfIndirectObject* ind) const;

  core::Version PdfVersion() const { return parser->PdfVersion(); }
  [[nodiscard]] Result<bool> IsEncrypted() { return parser->IsEncrypted(); }
  // The crypter's description; empty when the document is not encrypted.
  std::string GetEncryptionMethod() const;
  // Authenticates and, when that succeeds, loads the structure.
  [[nodiscard]] Result<bool> Decrypt(std::string_view password);
  [[nodiscard]] Result<core::AccessRights> CheckAccessRights(std::string_view password) {
    return parser->CheckAccessRights(password);
  }
  // The catalog's entry resolved deep; absent when missing or without structure.
  [[nodiscard]] Result<core::PdfObjectPtr> GetOCProperties() { return catalogEntry("OCProperties"); }
  [[nodiscard]] Result<core::PdfObjectPtr> GetNamedDestinations() { return catalogEntry("Names"); }
  [[nodiscard]] Result<core::PdfObjectPtr> GetPageLabels() { return catalogEntry("PageLabels"); }
  [[nodiscard]] Result<std::map<std::string, int>> Inspect() { return parser->Inspect(); }
  std::vector<std::int64_t> GetObjectNums() const { return parser->GetObjectNums(); }
  [[nodiscard]] Result<core::PdfObjectPtr> GetIndirectObjectByNumber(std::int64_t number) {
    return parser->LookupByNumber(number);
  }
  [[nodiscard]] Result<std::shared_ptr<core::PdfObjectDictionary>> GetTrailer() const;

  std::unique_ptr<core::PdfParser> parser;
  core::PdfObjectPtr root;  // the trailer's /Root, as read
  std::shared_ptr<core::PdfIndirectObject> pagesContainer;
  std::shared_ptr<core::PdfObjectDictionary> pages;
  std::vector<std::shared_ptr<core::PdfIndirectObject>> pageList;
  std::vector<std::unique_ptr<PdfPage>> PageList;
  std::int64_t pageCount = 0;  // the root's /Count, kept only
  std::shared_ptr<core::PdfObjectDictionary> catalog;
  std::unique_ptr<model::modelManager> modelManager;
  bool isLazy = false;
  core::TraversedSet traversed;
  // The inherited /MediaBox and /Resources of every node asked about.
  std::unique_ptr<inheritedAttributes> inherited;
  // Pages of an earlier load of the structure, kept so that pointers handed out stay valid.
  std::vector<std::unique_ptr<PdfPage>> retiredPages;

  // -- outlines (outline.cpp)
  // The root node, or none when the document has no outline (or its root failed to load).
  PdfOutlineTreeNode* GetOutlineTree() const { return outlineTree; }
  // The plain tree: "the specified reader does not have an outline tree" without one.
  [[nodiscard]] Result<Outline> GetOutlines() const;
  // The item nodes in document order, and their titles indented two spaces a level with a
  // "+" line before each list of children.
  std::pair<std::vector<PdfOutlineTreeNode*>, std::vector<std::string>> GetOutlinesFlattened() const;
  // The open's outline loading; its error is the root's, which the open logs and drops.
  [[nodiscard]] Result<PdfOutlineTreeNode*> loadOutlines();
  struct outlineChain {
    PdfOutlineTreeNode* first = nullptr;
    PdfOutlineTreeNode* last = nullptr;
  };
  // The node of obj with its children and following siblings; only obj's own failure is an
  // error, failures below it drop that node's children or the rest of its chain (logged).
  [[nodiscard]] Result<outlineChain> buildOutlineTree(const core::PdfObjectPtr& obj, PdfOutlineTreeNode* parent,
                                                      PdfOutlineTreeNode* prev, core::TraversedSet& visited);
  [[nodiscard]] Result<std::unique_ptr<PdfOutlineItem>> newPdfOutlineItemFromIndirectObject(
      const std::shared_ptr<core::PdfIndirectObject>& container);
  PdfOutlineTreeNode* outlineTree = nullptr;
  std::vector<std::unique_ptr<PdfModel>> outlineRecords;  // owns every outline node loaded

  // -- annotations and actions (annotation.cpp), filed in the registry by dictionary
  // The annotation held by container, or none for an unknown /Subtype. A dictionary loads once:
  // later loads give the same record, the same error, or again none.
  [[nodiscard]] Result<PdfAnnotation*> newPdfAnnotationFromIndirectObject(
      const std::shared_ptr<core::PdfIndirectObject>& container);
  [[nodiscard]] Result<std::unique_ptr<PdfAnnotationMarkup>> newPdfAnnotationMarkupFromDict(
      const std::shared_ptr<core::PdfObjectDictionary>& d);
  // The action held by container, or none for an unknown /S; filed like annotations.
  [[nodiscard]] Result<PdfAction*> newPdfActionFromIndirectObject(const std::shared_ptr<core::PdfIndirectObject>& container);
  // A Link's /A: an indirect object (or a reference to one), or null for none.
  [[nodiscard]] Result<PdfAction*> loadAction(const core::PdfObjectPtr& obj);
  // The annotations of a page's /Annots, less nulls, unknown subtypes and entries that fail.
  [[nodiscard]] Result<std::vector<PdfAnnotation*>> loadAnnotations(const core::PdfObjectPtr& annotsObj);
  // The form's field whose container is the widget's /Parent, or none.
  PdfField* widgetField(const PdfAnnotationWidget* widget);
  int annotationDepth = 0;  // nesting of popup loads under way

  // -- interactive form and signatures (form.cpp, signature.cpp)
  // The open's form loading; its error is the form's own, which the open logs and drops.
  [[nodiscard]] Result<std::shared_ptr<PdfAcroForm>> loadForms();
  [[nodiscard]] Result<std::shared_ptr<PdfAcroForm>> newPdfAcroFormFromDict(
      const std::shared_ptr<core::PdfIndirectObject>& container, const std::shared_ptr<core::PdfObjectDictionary>& d);
  // The field with its kids and widgets; a kid or widget that fails is left out (logged).
  [[nodiscard]] Result<std::shared_ptr<PdfField>> newPdfFieldFromIndirectObject(
      const std::shared_ptr<core::PdfIndirectObject>& container, PdfField* parent);
  [[nodiscard]] Result<std::shared_ptr<PdfFieldSignature>> newPdfFieldSignatureFromDict(
      const std::shared_ptr<core::PdfObjectDictionary>& d);
  [[nodiscard]] Result<std::shared_ptr<PdfSignature>> newPdfSignatureFromIndirect(
      const std::shared_ptr<core::PdfIndirectObject>& container);
  // One result per signature dictionary of the form's fields, through the first applicable
  // handler, which is fed the signed byte ranges of the file.
  [[nodiscard]] Result<std::vector<SignatureValidationResult>> ValidateSignatures(
      const std::vector<SignatureHandler*>& handlers);
  // Whether a page holds a widget whose field is not in the form.
  [[nodiscard]] Result<bool> AcroFormNeedsRepair();
  // Rebuilds the field list from the pages' widgets (a form is made when there is none);
  // fails only when a page's annotations fail to load.
  [[nodiscard]] Status RepairAcroForm(const AcroFormRepairOptions& opts);
  // Draws the appearance of every field's widgets (every annotation with allannots) into
  // its page's content and removes them from the page; the reader then has no form. With a
  // generator each widget takes a new appearance first.
  [[nodiscard]] Status FlattenFields(bool allannots, FieldAppearanceGenerator* appgen);
  // Moves the form out of the reader, kept alive for the widgets that still name its fields.
  void retireForm();
  struct fieldNode {
    std::shared_ptr<PdfField> field;
    std::shared_ptr<core::PdfObjectArray> kids;  // still to walk; none when complete
  };
  [[nodiscard]] Result<fieldNode> loadFieldNode(const std::shared_ptr<core::PdfIndirectObject>& container,
                                                PdfField* parent);
  struct signatureFieldLoad {
    std::shared_ptr<PdfFieldSignature> field;
    std::optional<Error> error;  // the signature dictionary's, when it failed
  };
  signatureFieldLoad loadSignatureField(const std::shared_ptr<core::PdfObjectDictionary>& d);

  std::shared_ptr<PdfAcroForm> AcroForm;
  std::vector<std::shared_ptr<PdfAcroForm>> retiredForms;  // widgets may still name their fields
  std::size_t fieldCount = 0;
  bool fieldDepthLogged = false;
  bool fieldCountLogged = false;
  std::optional<std::unordered_map<const core::PdfObject*, PdfField*>> fieldMap;  // by container
  const void* fieldMapList = nullptr;
  std::size_t fieldMapSize = 0;

 private:
  friend Result<std::unique_ptr<PdfReader>> NewPdfReader(std::unique_ptr<common::ReadSeeker>, const common::Limits&);
  PdfReader() = default;

  [[nodiscard]] Status loadStructure();
  [[nodiscard]] Status buildPageList(const std::shared_ptr<core::PdfIndirectObject>& root);
  [[nodiscard]] Result<std::unique_ptr<PdfPage>> newPdfPageFromDict(const std::shared_ptr<core::PdfObjectDictionary>& dict);
  [[nodiscard]] Result<core::PdfObjectPtr> catalogEntry(const char* key);
  bool locked() const { return parser->GetCrypter() && !parser->IsAuthenticated(); }
};

// Opens a document over rs; the parser (made with limits) takes the source. An error of the
// parser, the encryption check or the structure gives no reader.
[[nodiscard]] Result<std::unique_ptr<PdfReader>> NewPdfReader(std::unique_ptr<common::ReadSeeker> rs,
                                                             const common::Limits& limits = common::Limits::Default());

}  // namespace doriziveze::model
