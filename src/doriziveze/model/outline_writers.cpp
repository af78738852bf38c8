// The outline's writers and the conversion of the plain outline into records. Both walk with
// work lists: outlines a file gives may be deep or long.
#include <unordered_map>
#include <unordered_set>

#include "doriziveze/model/outline.h"

namespace doriziveze::model {

using namespace core;

namespace {

// Looks at the record behind the node and not at the node itself, so the root, whose context is a
// PdfOutline, gives null just as a null node does.
PdfOutlineItem* asItem(PdfOutlineTreeNode* n) { return n ? dynamic_cast<PdfOutlineItem*>(n->context) : nullptr; }

// Writes every node from start on: the children of each, and the following siblings of items.
void writeNodes(PdfOutlineTreeNode* start) {
  // An explicit stack takes the place of recursion, so depth costs heap and not call stack. Null
  // links are pushed unchecked and dropped when popped.
  std::vector<PdfOutlineTreeNode*> stack{start};
  std::unordered_set<const PdfOutlineTreeNode*> done;
  while (!stack.empty()) {
    PdfOutlineTreeNode* n = stack.back();
    stack.pop_back();
    // Marking a node before its links are followed makes a walk over looping links end, and writes
    // a node reached by two paths once.
    if (!n || !done.insert(n).second) continue;
    if (auto* item = asItem(n)) {
      item->writeOwnKeys();
      stack.push_back(item->Next);
    } else if (auto* root = dynamic_cast<PdfOutline*>(n->context)) {
      root->writeOwnKeys();
    }
    stack.push_back(n->First);
  }
}

PdfObjectPtr containing(const PdfOutlineTreeNode* n) { return n ? n->GetContainingPdfObject() : nullptr; }

}  // namespace

namespace {

// Breaks the ownership loops between written dictionaries: a parent's /First holds the child's
// primitive while the child's /Parent holds the parent's, and two neighbours do the same with
// /Next and /Prev. Called from both destructors, so it must cope with a missing primitive or one
// that holds no dictionary.
void dropBackLinks(const std::shared_ptr<PdfIndirectObject>& primitive) {
  auto d = primitive ? As<PdfObjectDictionary>(primitive->Inner) : nullptr;
  if (!d) return;
  for (const char* k : {"Parent", "Prev", "Last"}) d->Remove(k);
}

}  // namespace

PdfOutlineItem::~PdfOutlineItem() { dropBackLinks(primitive); }
PdfOutline::~PdfOutline() { dropBackLinks(primitive); }

PdfObjectPtr PdfOutlineTreeNode::ToPdfObject() const {
  auto* ctx = GetContext();
  return ctx ? ctx->ToPdfObject() : nullptr;
}

// Links are set to the neighbours' primitives without writing those neighbours. writeNodes visits
// them on its own, which keeps this free of recursion.
void PdfOutline::writeOwnKeys() {
  auto d = primitive ? As<PdfObjectDictionary>(primitive->Inner) : nullptr;
  if (!d) return;
  d->Set("Type", MakeName("Outlines"));
  d->SetIfNotNil("First", containing(First));
  d->SetIfNotNil("Last", containing(Last));
  d->SetIfNotNil("Parent", containing(Parent));
  if (Count) d->Set("Count", MakeInteger(*Count));
}

PdfObjectPtr PdfOutline::ToPdfObject() {
  writeNodes(this);
  return primitive;
}

void PdfOutlineItem::writeOwnKeys() {
  auto d = primitive ? As<PdfObjectDictionary>(primitive->Inner) : nullptr;
  if (!d) return;
  d->SetIfNotNil("Title", Title);
  d->SetIfNotNil("A", A);
  // Removed and not just skipped: the dictionary is edited in place and could still hold an entry
  // from before.
  d->Remove("SE");
  d->SetIfNotNil("C", C);
  d->SetIfNotNil("Dest", Dest);
  d->SetIfNotNil("F", F);
  if (Count) d->Set("Count", MakeInteger(*Count));
  d->SetIfNotNil("Next", containing(Next));
  d->SetIfNotNil("First", containing(First));
  d->SetIfNotNil("Prev", containing(Prev));
  d->SetIfNotNil("Last", containing(Last));
  d->SetIfNotNil("Parent", containing(Parent));
}

PdfObjectPtr PdfOutlineItem::ToPdfObject() {
  writeNodes(this);
  return primitive;
}

PdfObjectPtr OutlineDest::ToPdfObject() const {
  if ((!PageObj && Page < 0) || Mode.empty()) return MakeNull();
  auto arr = MakeArray();
  if (PageObj) {
    arr->Append(PageObj);
  } else {
    arr->Append(MakeInteger(Page));
  }
  // The mode decides which numbers follow it, and the others are ignored: Page 2 with no page
  // object, Mode FitH and Y 700 gives [2 /FitH 700], whatever X and Zoom hold.
  if (Mode == "XYZ") {
    arr->Append({MakeName("XYZ"), MakeFloat(X), MakeFloat(Y), MakeFloat(Zoom)});
  } else if (Mode == "FitH" || Mode == "FitBH") {
    arr->Append({MakeName(Mode), MakeFloat(Y)});
  } else if (Mode == "FitV" || Mode == "FitBV") {
    arr->Append({MakeName(Mode), MakeFloat(X)});
  } else if (Mode == "FitB") {
    arr->Append(MakeName("FitB"));
  } else {
    arr->Append(MakeName("Fit"));
  }
  return arr;
}

namespace {

// Builds the records of entries below root, owned by `owned`, and returns root's number of
// descendants (its Count, set when positive, as for every item below it).
std::int64_t buildEntries(PdfOutlineTreeNode* root, const std::vector<OutlineItem>& entries,
                          std::vector<std::unique_ptr<PdfOutlineItem>>& owned) {
  // One list of siblings still to be built and the record they go under. The pointer leads into
  // the caller's entries, which must stay unchanged until the loop ends.
  struct Job {
    const std::vector<OutlineItem>* entries;
    PdfOutlineTreeNode* parent;
  };
  std::vector<Job> stack{{&entries, root}};
  std::vector<PdfOutlineItem*> order;
  while (!stack.empty()) {
    Job job = stack.back();
    stack.pop_back();
    // Starts afresh for each list, so /Prev and /Next link only children of the same parent.
    PdfOutlineItem* prev = nullptr;
    for (const auto& e : *job.entries) {
      auto rec = NewPdfOutlineItem();
      PdfOutlineItem* item = rec.get();
      item->Title = MakeEncodedString(e.Title, true);
      item->Dest = e.Dest.ToPdfObject();
      item->Parent = job.parent;
      item->Prev = prev;
      if (prev) {
        prev->Next = item;
      } else {
        job.parent->First = item;
      }
      // Overwritten by each sibling in turn, so it ends at the last one; First is set only when
      // there is no previous sibling.
      job.parent->Last = item;
      prev = item;
      order.push_back(item);
      // Moving the unique_ptr leaves the record where it is, so the raw pointers in order, prev
      // and the links stay valid while owned grows.
      owned.push_back(std::move(rec));
      if (!e.Entries.empty()) stack.push_back({&e.Entries, item});
    }
  }
  // Children are made after their parents, so the reverse order counts them first.
  std::unordered_map<const PdfOutlineTreeNode*, std::int64_t> counts;
  // Each child adds its own count plus one for itself. With A holding A1 and A2, and B beside A,
  // order is A, B, A1, A2; going backwards A gets 2 and B 0, so the root gets (2+1)+(0+1) = 4.
  auto countOf = [&](const PdfOutlineTreeNode* n) {
    std::int64_t c = 0;
    for (PdfOutlineTreeNode* ch = n->First; ch; ch = asItem(ch) ? asItem(ch)->Next : nullptr) c += counts[ch] + 1;
    return c;
  };
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    std::int64_t c = countOf(*it);
    counts[*it] = c;
    if (c > 0) (*it)->Count = c;
  }
  return countOf(root);
}

}  // namespace

std::unique_ptr<PdfOutline> Outline::ToPdfOutline() const {
  auto root = NewPdfOutline();
  std::int64_t c = buildEntries(root.get(), Entries, root->built);
  if (c > 0) root->Count = c;
  return root;
}

// The item's own Parent, Prev and Next stay unset, for the caller to link. The returned count
// leaves out the item itself.
builtOutlineItem OutlineItem::ToPdfOutlineItem() const {
  builtOutlineItem out;
  out.item = NewPdfOutlineItem();
  out.item->Title = MakeEncodedString(Title, true);
  out.item->Dest = Dest.ToPdfObject();
  out.count = buildEntries(out.item.get(), Entries, out.item->built);
  if (out.count > 0) out.item->Count = out.count;
  return out;
}

// The records are temporaries that die at the end of this statement, and their destructors take
// out /Parent, /Prev and /Last. A caller that needs those links must call ToPdfOutline and keep
// the result while using the written objects.
PdfObjectPtr Outline::ToPdfObject() const { return ToPdfOutline()->ToPdfObject(); }

PdfObjectPtr OutlineItem::ToPdfObject() const { return ToPdfOutlineItem().item->ToPdfObject(); }

}  // namespace doriziveze::model
