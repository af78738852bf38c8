// The document outline (bookmarks): the loaded tree of PdfOutline and PdfOutlineItem records
// and the plain views built from it (Outline, OutlineItem, OutlineDest).
// Ownership: the reader owns every outline record it loads; the node links (First, Last,
// Parent, Prev, Next, context) are non-owning. Plain views are values owned by the caller.
// Thread safety: as the reader; one task at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/errors.h"
#include "doriziveze/model/model.h"

namespace doriziveze::model {

class PdfReader;

// The node part shared by the root and the items; `context` is the record that holds it.
class PdfOutlineTreeNode {
 public:
  virtual ~PdfOutlineTreeNode() = default;
  // The owning record (a PdfOutline or a PdfOutlineItem), or none.
  PdfModel* GetContext() const;
  core::PdfObjectPtr GetContainingPdfObject() const;
  // The owning record's writer.
  core::PdfObjectPtr ToPdfObject() const;

  PdfModel* context = nullptr;
  PdfOutlineTreeNode* First = nullptr;
  PdfOutlineTreeNode* Last = nullptr;
};

// The written dictionaries link each node to its parent and siblings both ways. Those links
// (/Parent, /Prev, /Last) hold while the records live; a record that goes removes them from its
// dictionary, so written objects never keep each other alive. Keep the records while the
// written objects are in use; what remains after is the tree by /First and /Next.
class PdfOutlineItem : public PdfModel, public PdfOutlineTreeNode {
 public:
  ~PdfOutlineItem() override;
  core::PdfObjectPtr GetContainingPdfObject() override { return primitive; }
  // Writes this item, its following siblings and all their descendants (each into its own
  // primitive, links as the linked records' primitives) and returns the primitive.
  core::PdfObjectPtr ToPdfObject() override;
  // Only this record's own keys.
  void writeOwnKeys();

  std::shared_ptr<core::PdfObjectString> Title;
  PdfOutlineTreeNode* Parent = nullptr;
  PdfOutlineTreeNode* Prev = nullptr;
  PdfOutlineTreeNode* Next = nullptr;
  std::optional<std::int64_t> Count;
  core::PdfObjectPtr Dest;  // raw, references inside resolved
  core::PdfObjectPtr A;     // raw action, references inside resolved
  core::PdfObjectPtr SE;    // never kept
  core::PdfObjectPtr C;
  core::PdfObjectPtr F;
  std::shared_ptr<core::PdfIndirectObject> primitive;
  // The records ToPdfOutlineItem built below this one (links inside are non-owning).
  std::vector<std::unique_ptr<PdfOutlineItem>> built;
};

class PdfOutline : public PdfModel, public PdfOutlineTreeNode {
 public:
  ~PdfOutline() override;
  core::PdfObjectPtr GetContainingPdfObject() override { return primitive; }
  // Writes the root and the whole tree below it and returns the primitive.
  core::PdfObjectPtr ToPdfObject() override;
  void writeOwnKeys();

  PdfOutlineTreeNode* Parent = nullptr;
  std::optional<std::int64_t> Count;
  std::shared_ptr<core::PdfIndirectObject> primitive;
  // The records ToPdfOutline built (links inside are non-owning).
  std::vector<std::unique_ptr<PdfOutlineItem>> built;
};

// Empty records with a new primitive (object number 0) and their context set.
std::unique_ptr<PdfOutline> NewPdfOutline();
std::unique_ptr<PdfOutlineItem> NewPdfOutlineItem();

// The root record from its container: "outline object not a dictionary", or core's
// ErrNotANumber for a /Count that is no number.
[[nodiscard]] Result<std::unique_ptr<PdfOutline>> newPdfOutlineFromIndirectObject(
    const std::shared_ptr<core::PdfIndirectObject>& container);

// A parsed destination; the zero value stands for none.
struct OutlineDest {
  std::shared_ptr<core::PdfIndirectObject> PageObj;
  std::int64_t Page = 0;  // 0-based
  std::string Mode;
  double X = 0;
  double Y = 0;
  double Zoom = 0;

  // [page mode numbers...]: the page object, else the page number; null without a mode, or
  // without a page object at a negative page. An unknown mode is written as /Fit.
  core::PdfObjectPtr ToPdfObject() const;
};

struct OutlineItem;
// An item record with its descendants and their number.
struct builtOutlineItem {
  std::unique_ptr<PdfOutlineItem> item;
  std::int64_t count = 0;
};

struct OutlineItem {
  std::string Title;
  OutlineDest Dest;
  std::vector<OutlineItem> Entries;

  void Add(OutlineItem item) { Entries.push_back(std::move(item)); }
  // Before position index; an index past the end appends.
  void Insert(std::size_t index, OutlineItem item);
  std::vector<OutlineItem>& Items() { return Entries; }
  // The item as records: Title in UTF-16, Dest written, entries linked below it, Count the
  // number of descendants when there are any; the item owns every record below it.
  builtOutlineItem ToPdfOutlineItem() const;
  core::PdfObjectPtr ToPdfObject() const;
};

struct Outline {
  std::vector<OutlineItem> Entries;

  void Add(OutlineItem item) { Entries.push_back(std::move(item)); }
  void Insert(std::size_t index, OutlineItem item);
  std::vector<OutlineItem>& Items() { return Entries; }
  // The outline as records owned by the root; Count of the root is the number of items.
  std::unique_ptr<PdfOutline> ToPdfOutline() const;
  // The node part of ToPdfOutline: the root record is the tree's root node.
  std::unique_ptr<PdfOutline> ToOutlineTree() const { return ToPdfOutline(); }
  core::PdfObjectPtr ToPdfObject() const;
};

inline Outline NewOutline() { return {}; }
inline OutlineItem NewOutlineItem(std::string title, OutlineDest dest) { return {std::move(title), std::move(dest), {}}; }

// An item's destination object: its Dest, else the D of the action in A (an empty array when
// that has none).
core::PdfObjectPtr outlineDestinationObject(const PdfOutlineItem& item);

// A destination array of r's document: "outline destination object must be an array",
// "invalid outline destination array length: %d", "invalid outline destination page: %T".
[[nodiscard]] Result<OutlineDest> newOutlineDestFromPdfObject(const core::PdfObjectPtr& o, const PdfReader& r);

}  // namespace doriziveze::model
