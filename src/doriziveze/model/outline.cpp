/*
 * Loads the bookmark tree of a PDF document into linked node records and hands it out as nested
 * value lists or as flat, indented lines. loadOutlines finds the root through the catalog, and
 * buildOutlineTree follows the First and Next links. The records are kept in outlineRecords, while
 * the links between them are plain pointers. GetOutlines and GetOutlinesFlattened start from
 * outlineTree, and only the former parses destinations. The three tree walks use explicit stacks,
 * so deep nesting doesn't use up the call stack.
 */
#include "doriziveze/model/outline.h"

#include <fmt/format.h>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::model {

using common::Log;
using namespace core;

// Gives back context only when it is one of the two outline records. A null context fails both
// casts and so ends in the logged null result too.
PdfModel* PdfOutlineTreeNode::GetContext() const {
  if (dynamic_cast<PdfOutline*>(context) || dynamic_cast<PdfOutlineItem*>(context)) return context;
  Log.Debug("ERROR Invalid outline tree node item");
  return nullptr;
}

PdfObjectPtr PdfOutlineTreeNode::GetContainingPdfObject() const {
  auto* ctx = GetContext();
  return ctx ? ctx->GetContainingPdfObject() : nullptr;
}

std::unique_ptr<PdfOutline> NewPdfOutline() {
  auto o = std::make_unique<PdfOutline>();
  // The node points to itself, so that code holding the base type can get back to the full record.
  // The record must therefore stay at its heap address: a copy would still point to the original.
  o->context = o.get();
  o->primitive = MakeIndirectObject(MakeDict());
  return o;
}

std::unique_ptr<PdfOutlineItem> NewPdfOutlineItem() {
  auto o = std::make_unique<PdfOutlineItem>();
  o->context = o.get();
  o->primitive = MakeIndirectObject(MakeDict());
  return o;
}

void OutlineItem::Insert(std::size_t index, OutlineItem item) {
  // An index past the end appends: 9 in a list of 3 becomes 3.
  if (index > Entries.size()) index = Entries.size();
  Entries.insert(Entries.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
}

void Outline::Insert(std::size_t index, OutlineItem item) {
  if (index > Entries.size()) index = Entries.size();
  Entries.insert(Entries.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
}

Result<std::unique_ptr<PdfOutline>> newPdfOutlineFromIndirectObject(const std::shared_ptr<PdfIndirectObject>& container) {
  auto dict = container ? As<PdfObjectDictionary>(container->Inner) : nullptr;
  if (!dict) return Error("outline object not a dictionary");
  auto outline = NewPdfOutline();
  // A wrong Type is just logged, whereas a Count that can't be read as a number fails the record.
  if (auto type = As<PdfObjectName>(dict->Get("Type")); type && type->val != "Outlines") {
    Log.Debug("ERROR Type != Outlines ({})", type->val);
  }
  if (auto count = dict->Get("Count")) {
    auto n = GetNumberAsInt64(count);
    if (!n) return n.error();
    outline->Count = *n;
  }
  return outline;
}

// Title is the one required key, and buildOutlineTree uses its presence to choose this function
// over the root one. A bad Title, Count, Dest or A fails the item, and the tree then also loses
// what hangs below it or follows it.
Result<std::unique_ptr<PdfOutlineItem>> PdfReader::newPdfOutlineItemFromIndirectObject(
    const std::shared_ptr<PdfIndirectObject>& container) {
  auto dict = container ? As<PdfObjectDictionary>(container->Inner) : nullptr;
  if (!dict) return Error("outline object not a dictionary");
  auto item = NewPdfOutlineItem();
  auto title = dict->Get("Title");
  if (!title) return Error("missing Title from Outline Item (required)");
  item->Title = As<PdfObjectString>(TraceToDirectObject(title));
  if (!item->Title) return Error(fmt::format("title not a string ({})", TypeName(title)));
  if (auto count = dict->Get("Count")) {
    auto n = As<PdfObjectInteger>(count);
    if (!n) return Error(fmt::format("count not an integer ({})", TypeName(count)));
    item->Count = n->val;
  }
  for (auto [key, field] : {std::pair{"Dest", &item->Dest}, std::pair{"A", &item->A}}) {
    auto v = dict->Get(key);
    if (!v) continue;
    *field = ResolveReference(v);
    // Dest and A can hold nested references, so they are resolved all the way down, with the
    // traversed set shared between the calls. C and F go through ResolveReference alone.
    auto st = ResolveReferencesDeep(*field, &traversed);
    if (!st) return st.error();
  }
  if (auto c = dict->Get("C")) item->C = ResolveReference(c);
  if (auto f = dict->Get("F")) item->F = ResolveReference(f);
  return item;
}

namespace {

// A link worth following: present, not yet a node, not null.
PdfObjectPtr followable(const std::shared_ptr<PdfObjectDictionary>& dict, const char* key,
                        const TraversedSet& visited) {
  auto v = dict->Get(key);
  if (!v) return nullptr;
  // The reference has to be resolved before the lookup, because visited holds the addresses of
  // loaded objects. That lookup is also what ends First or Next links that loop back.
  v = ResolveReference(v);
  if (visited.count(v.get()) || IsNullObject(v)) return nullptr;
  return v;
}

}  // namespace

// The recursion of the tree's definition unrolled onto a work stack: a node's First subtree is
// built before its Next chain is followed, so the visited set sees objects in the same order.
Result<PdfReader::outlineChain> PdfReader::buildOutlineTree(const PdfObjectPtr& obj, PdfOutlineTreeNode* parent,
                                                          PdfOutlineTreeNode* prev, TraversedSet& visited) {
  struct Loaded {
    PdfOutlineTreeNode* node = nullptr;
    PdfOutlineItem* item = nullptr;  // null for a root record
    std::shared_ptr<PdfObjectDictionary> dict;
  };
  // Marks the object as visited before checking it, so a broken one isn't tried again through
  // another link. A dictionary with Title becomes an item, any other a root record. The raw
  // pointers in Loaded stay valid because only the owning pointer moves into outlineRecords, not
  // the record.
  auto load = [&](const PdfObjectPtr& o, PdfOutlineTreeNode* par, PdfOutlineTreeNode* before) -> Result<Loaded> {
    visited.insert(o.get());
    auto ind = As<PdfIndirectObject>(o);
    if (!ind) return Error(fmt::format("outline container not an indirect object {}", TypeName(o)));
    auto dict = As<PdfObjectDictionary>(ind->Inner);
    if (!dict) return Error("not a dictionary object");
    Loaded l;
    l.dict = dict;
    if (dict->Get("Title")) {
      auto item = newPdfOutlineItemFromIndirectObject(ind);
      if (!item) return item.error();
      (*item)->Parent = par;
      (*item)->Prev = before;
      l.item = item->get();
      l.node = l.item;
      outlineRecords.push_back(std::move(*item));
    } else {
      auto root = newPdfOutlineFromIndirectObject(ind);
      if (!root) return root.error();
      (*root)->Parent = par;
      l.node = root->get();
      outlineRecords.push_back(std::move(*root));
    }
    return l;
  };

  auto top = load(obj, parent, prev);
  // Only a failure of the top object fails the call. Further down, a child or sibling that can't
  // be loaded is logged and left out.
  if (!top) return top.error();
  outlineChain chain{top->node, top->node};

  struct Task {
    Loaded at;
    bool next;  // follow Next (else First)
    int depth;
  };
  std::vector<Task> stack;
  // The First task lies on top of the Next task and is popped first: for A with child B and
  // sibling C the loading order is A, B, C. A root record gets no Next task, so the Next branch
  // can use t.at.item without a check.
  auto push = [&](const Loaded& l, int depth) {
    if (l.item) stack.push_back({l, true, depth});
    stack.push_back({l, false, depth});
  };
  push(*top, 0);
  const int maxDepth = parser->limits().maxNodeDepth;
  bool depthLogged = false;
  while (!stack.empty()) {
    Task t = std::move(stack.back());
    stack.pop_back();
    if (!t.next) {
      auto first = followable(t.at.dict, "First", visited);
      if (!first) continue;
      // The top chain has depth 0 and siblings keep their depth, so a limit of 2 builds nodes at
      // depths 0, 1 and 2 and drops anything below. Testing after followable avoids a log line
      // when there are no children to drop.
      if (t.depth >= maxDepth) {
        if (!depthLogged) Log.Debug("outline nested deeper than {}; the rest left out", maxDepth);
        depthLogged = true;
        continue;
      }
      auto child = load(first, t.at.node, nullptr);
      if (!child) {
        if (t.at.item) {
          Log.Debug("DEBUG: could not build outline item tree: {}. Skipping node children.", child.error().message());
        } else {
          Log.Debug("DEBUG: could not build outline tree: {}. Skipping node children.", child.error().message());
        }
        continue;
      }
      // The first child is also the last one until its Next chain is followed, which moves Last
      // along.
      t.at.node->First = child->node;
      t.at.node->Last = child->node;
      push(*child, t.depth + 1);
      continue;
    }
    auto next = followable(t.at.dict, "Next", visited);
    if (!next) continue;
    PdfOutlineTreeNode* par = t.at.item->Parent;
    auto sib = load(next, par, t.at.node);
    if (!sib) {
      Log.Debug("DEBUG: could not build outline tree for Next node: {}. Skipping node.", sib.error().message());
      continue;
    }
    t.at.item->Next = sib->node;
    if (par) par->Last = sib->node;
    // A node of the top chain has the caller's parent, which can be null, so the end of that chain
    // is tracked here as well.
    if (par == parent) chain.last = sib->node;
    push(*sib, t.depth);
  }
  return chain;
}

// A null pointer in a successful result stands for no outline: the entry is absent, null, or a
// direct object that isn't a dictionary. An indirect object that holds no dictionary is an error
// instead.
Result<PdfOutlineTreeNode*> PdfReader::loadOutlines() {
  if (locked()) return Error("file need to be decrypted first");
  auto entry = catalog ? catalog->Get("Outlines") : nullptr;
  if (!entry) return static_cast<PdfOutlineTreeNode*>(nullptr);
  auto obj = ResolveReference(entry);
  if (IsNullObject(obj)) {
    Log.Trace("Outline root is null - no outlines");
    return static_cast<PdfOutlineTreeNode*>(nullptr);
  }
  auto ind = As<PdfIndirectObject>(obj);
  if (!ind) {
    if (!As<PdfObjectDictionary>(TraceToDirectObject(obj))) {
      Log.Debug("Invalid outline root - skipping");
      return static_cast<PdfOutlineTreeNode*>(nullptr);
    }
    Log.Debug("Outline root is a dict. Should be an indirect object");
    // buildOutlineTree accepts nothing but indirect objects, so a direct dictionary gets a wrapper
    // of its own.
    ind = MakeIndirectObject(obj);
  }
  if (!As<PdfObjectDictionary>(ind->Inner)) return Error("outline indirect object should contain a dictionary");
  TraversedSet visited;
  auto chain = buildOutlineTree(ind, nullptr, nullptr, visited);
  if (!chain) return chain.error();
  return chain->first;
}

namespace {

double numberOrZero(const PdfObjectPtr& o) {
  auto d = TraceToDirectObject(o);
  if (auto f = As<PdfObjectFloat>(d)) return f->val;
  if (auto i = As<PdfObjectInteger>(d)) return static_cast<double>(i->val);
  return 0;
}

}  // namespace

// Reads an array of page, mode and numbers that depend on the mode: [page /XYZ 72 700 1.5] gives X
// 72, Y 700 and Zoom 1.5. Mode stays Fit when the second entry isn't a name or is a mode with no
// branch below, such as FitR.
Result<OutlineDest> newOutlineDestFromPdfObject(const PdfObjectPtr& o, const PdfReader& r) {
  auto arr = As<PdfObjectArray>(TraceToDirectObject(o));
  if (!arr) return Error("outline destination object must be an array");
  if (arr->Len() < 2) return Error(fmt::format("invalid outline destination array length: {}", arr->Len()));
  OutlineDest dest;
  dest.Mode = "Fit";
  auto e0 = ResolveReference(arr->Get(0));
  if (auto page = As<PdfIndirectObject>(e0)) {
    dest.PageObj = page;
    bool found = false;
    // Pages are compared by identity, and only while both page lists have the same length. Without
    // a match Page keeps its default, but PageObj is set all the same.
    if (r.pageList.size() == r.PageList.size()) {
      for (std::size_t i = 0; i < r.pageList.size(); ++i) {
        if (r.pageList[i] == page) {
          dest.Page = static_cast<std::int64_t>(i);
          found = true;
          break;
        }
      }
    }
    if (!found) Log.Debug("WARN: could not get page index for page {}", page->String());
  } else {
    auto [index, ok] = GetIntVal(arr->Get(0));
    if (!ok) return Error(fmt::format("invalid outline destination page: {}", TypeName(e0)));
    dest.Page = index;
    // A number outside the page list is kept in Page, with PageObj left unset.
    if (index >= 0 && static_cast<std::uint64_t>(index) < r.pageList.size()) {
      dest.PageObj = r.pageList[static_cast<std::size_t>(index)];
    } else {
      Log.Debug("WARN: could not get page container for page {}", index);
    }
  }
  auto mode = As<PdfObjectName>(TraceToDirectObject(arr->Get(1)));
  if (!mode) {
    Log.Debug("invalid outline destination magnification mode: {}", arr->Get(1) ? arr->Get(1)->String() : "<nil>");
    return dest;
  }
  const std::string& m = mode->val;
  const bool more = arr->Len() > 2;
  if (m == "XYZ") {
    dest.Mode = m;
    // All three numbers must be there: an array of 4 entries sets the mode and leaves X, Y and
    // Zoom untouched. An entry that isn't a number counts as 0.
    if (arr->Len() > 4) {
      dest.X = numberOrZero(arr->Get(2));
      dest.Y = numberOrZero(arr->Get(3));
      dest.Zoom = numberOrZero(arr->Get(4));
    }
  } else if (m == "FitH" || m == "FitBH") {
    dest.Mode = m;
    if (more) dest.Y = numberOrZero(arr->Get(2));
  } else if (m == "FitV" || m == "FitBV") {
    dest.Mode = m;
    if (more) dest.X = numberOrZero(arr->Get(2));
  } else if (m == "FitB") {
    dest.Mode = m;
  }
  return dest;
}

// Dest wins over the action. An action whose D isn't an array gives an empty array, which
// newOutlineDestFromPdfObject rejects as too short, so GetOutlines logs it and keeps a default
// destination.
PdfObjectPtr outlineDestinationObject(const PdfOutlineItem& item) {
  if (item.Dest && !IsNullObject(item.Dest)) return item.Dest;
  if (auto action = As<PdfObjectDictionary>(TraceToDirectObject(item.A))) {
    auto d = As<PdfObjectArray>(TraceToDirectObject(action->Get("D")));
    return d ? PdfObjectPtr(d) : PdfObjectPtr(MakeArray());
  }
  return item.Dest;
}

Result<Outline> PdfReader::GetOutlines() const {
  if (!outlineTree) return Error("the specified reader does not have an outline tree");
  Outline out;
  // Each job fills one list from a sibling chain; children go to jobs of their own once the
  // list is complete, so the pointers into it stay valid.
  struct Job {
    const PdfOutlineTreeNode* node;
    std::vector<OutlineItem>* list;
  };
  std::vector<Job> jobs{{outlineTree, &out.Entries}};
  std::vector<std::pair<std::size_t, const PdfOutlineTreeNode*>> children;
  while (!jobs.empty()) {
    Job job = jobs.back();
    jobs.pop_back();
    children.clear();
    for (const PdfOutlineTreeNode* n = job.node; n;) {
      if (!n->context) {
        Log.Debug("ERROR: missing outline entry context");
        break;
      }
      auto* item = dynamic_cast<const PdfOutlineItem*>(n->context);
      if (!item) {  // a root record: its children join this list, its Next is not read
        n = n->First;
        continue;
      }
      OutlineDest dest;
      if (auto d = outlineDestinationObject(*item); d && !IsNullObject(d)) {
        auto parsed = newOutlineDestFromPdfObject(d, *this);
        if (parsed) {
          dest = std::move(*parsed);
        } else {
          Log.Debug("WARN: could not parse outline dest ({}): {}", d->String(), parsed.error().message());
        }
      }
      job.list->push_back(NewOutlineItem(item->Title ? item->Title->Decoded() : std::string(), std::move(dest)));
      // Keeps the index instead of an address, because a later push_back can move the entries.
      if (item->First) children.emplace_back(job.list->size() - 1, item->First);
      n = item->Next;
    }
    // Pushed in reverse, so that the first child's list is the next one filled.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      jobs.push_back({it->second, &(*job.list)[it->first].Entries});
    }
  }
  return out;
}

// The two lists don't run in parallel: a node with children adds a "+" line to the texts, and root
// records aren't put in nodes. For a root with A and C, where A holds B, nodes is A, B, C and
// texts is "+", "  A", "  +", "    B", "  C". Without an outline both are empty.
std::pair<std::vector<PdfOutlineTreeNode*>, std::vector<std::string>> PdfReader::GetOutlinesFlattened() const {
  std::vector<PdfOutlineTreeNode*> nodes;
  std::vector<std::string> texts;
  std::vector<std::pair<PdfOutlineTreeNode*, std::size_t>> stack;
  if (outlineTree) stack.emplace_back(outlineTree, 0);
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (!n->context) {
      Log.Debug("ERROR: Missing node.context");
      continue;
    }
    auto* item = dynamic_cast<PdfOutlineItem*>(n->context);
    if (item) {
      nodes.push_back(n);
      texts.push_back(std::string(2 * depth, ' ') + (item->Title ? item->Title->Decoded() : std::string()));
      // Next goes below First on the stack, so a node's children come out before its siblings.
      if (item->Next) stack.emplace_back(item->Next, depth);
    }
    if (n->First) {
      texts.push_back(std::string(2 * depth, ' ') + "+");
      stack.emplace_back(n->First, depth + 1);
    }
  }
  return {std::move(nodes), std::move(texts)};
}

}  // namespace doriziveze::model
