/*
 * Opens a document through the parser and turns its page tree into a flat, ordered list of page
 * records. NewPdfReader or a later Decrypt gets past encryption and then runs loadStructure, which
 * goes from trailer to catalog to page tree, then tries outlines and form. The walk fills two
 * parallel lists, pageList with the indirect objects and PageList with the records, and the page
 * lookups depend on both having the same order and length. Inherited attributes are remembered in
 * a shared memo, which must be cleared whenever Parent links change. Page access is refused while
 * the reader is locked.
 */
#include "doriziveze/model/reader.h"

#include <fmt/format.h>

#include <cmath>
#include <unordered_set>

#include "doriziveze/common/logger.h"
#include "doriziveze/model/inheritance.h"

namespace doriziveze::model {

using common::Log;
using namespace core;

// Defined where inheritance.h is included, so inheritedAttributes is a complete type when the
// owning pointer to it is destroyed.
PdfReader::~PdfReader() = default;

Result<std::unique_ptr<PdfReader>> NewPdfReader(std::unique_ptr<common::ReadSeeker> rs, const common::Limits& limits) {
  std::unique_ptr<PdfReader> r(new PdfReader());
  r->modelManager = newModelManager();
  // Must exist before loadStructure runs, which clears it and consults it while building pages.
  r->inherited = std::make_unique<inheritedAttributes>();
  auto parser = NewParser(std::move(rs), limits);
  if (!parser) return parser.error();
  r->parser = std::move(*parser);
  auto enc = r->parser->IsEncrypted();
  if (!enc) return enc.error();
  if (*enc) {
    // Documents with only an owner password open with the empty user password, as in any
    // reader; one that needs a user password waits for Decrypt.
    auto ok = r->parser->Decrypt("");
    // Neither an error nor a rejected empty password fails the open. The caller receives a reader
    // with no structure loaded, and a successful Decrypt fills it in later.
    if (!ok) {
      Log.Debug("ERROR: authenticating with the empty password: {}", ok.error().message());
      return r;
    }
    if (!*ok) return r;
  }
  auto st = r->loadStructure();
  if (!st) return st.error();
  return r;
}

// Can run more than once on the same reader, since each successful Decrypt calls it, so it
// replaces the earlier state instead of adding to it.
Status PdfReader::loadStructure() {
  if (locked()) return Error("file need to be decrypted first");
  auto trailer = parser->GetTrailer();
  if (!trailer) return Error("missing trailer");
  // Root has to be a reference, not a direct dictionary, because the reference itself is looked up
  // here and kept in root.
  auto rootRef = As<PdfObjectReference>(trailer->Get("Root"));
  if (!rootRef) return Error(fmt::format("invalid Root (trailer: {})", trailer->String()));
  auto rootObj = parser->LookupByReference(*rootRef);
  if (!rootObj) {
    Log.Debug("ERROR: Failed to read root element catalog: {}", rootObj.error().message());
    return rootObj.error();
  }
  auto catalogInd = As<PdfIndirectObject>(*rootObj);
  if (!catalogInd) {
    Log.Debug("ERROR: Missing catalog: (root {}) (trailer {})", rootRef->String(), trailer->String());
    return Error("missing catalog");
  }
  auto cat = As<PdfObjectDictionary>(catalogInd->Inner);
  if (!cat) {
    Log.Debug("ERROR: Invalid catalog ({})", catalogInd->String());
    return Error("invalid catalog");
  }
  auto pagesRef = As<PdfObjectReference>(cat->Get("Pages"));
  if (!pagesRef) return Error("pages in catalog should be a reference");
  auto pagesObj = parser->LookupByReference(*pagesRef);
  if (!pagesObj) {
    Log.Debug("ERROR: Failed to read pages");
    return pagesObj.error();
  }
  auto pagesInd = As<PdfIndirectObject>(*pagesObj);
  auto pagesDict = pagesInd ? As<PdfObjectDictionary>(pagesInd->Inner) : nullptr;
  if (!pagesDict) return Error("pages object invalid");
  // Count may be stored indirectly, hence the trace. It is only required to be an integer and kept
  // as declared; GetNumPages reports the number of pages the walk really found.
  auto count = As<PdfObjectInteger>(TraceToDirectObject(pagesDict->Get("Count")));
  if (!count) {
    Log.Debug("ERROR: Pages count object invalid");
    return Error("pages count invalid");
  }
  if (!As<PdfObjectName>(TraceToDirectObject(pagesDict->Get("Type")))) {
    Log.Debug("Pages dict Type field not set. Setting Type to Pages.");
    // The walk reads Type to tell the node kinds apart, so a missing one is filled in for the
    // root. A name that is present is left alone, even if it is not Pages.
    pagesDict->Set("Type", MakeName("Pages"));
  }
  // Members are assigned only after the checks above have passed, so a bad catalog or pages object
  // leaves the previous root, catalog and page lists in place.
  root = rootRef;
  catalog = cat;
  pages = pagesDict;
  pagesContainer = pagesInd;
  pageCount = count->val;
  // GetPage hands out raw pointers, so the old records are moved aside rather than destroyed, and
  // pointers taken before a reload still point to live pages.
  for (auto& p : PageList) retiredPages.push_back(std::move(p));
  PageList.clear();
  pageList.clear();
  inherited->Clear();
  // An error here is held until the memo has been cleared, so entries gathered during a failed
  // walk do not stay behind.
  auto st = buildPageList(pagesInd);
  // The memo of the walk saw /Parent entries the walk then rewrote; the media box is asked
  // only now, over the final tree.
  inherited->Clear();
  if (!st) return st;
  // Outlines are never used for text: a bad one costs the document its outline, not the open.
  outlineTree = nullptr;
  auto outlines = loadOutlines();
  if (outlines) {
    outlineTree = *outlines;
  } else {
    Log.Debug("ERROR: Failed to build outline tree ({}); left without outlines", outlines.error().message());
  }
  // Likewise the form: its fields, widgets and signatures carry no page text.
  if (AcroForm) retiredForms.push_back(std::move(AcroForm));
  AcroForm = nullptr;
  // Goes together with the form, so that no map from an earlier load is left when the new form
  // fails to load.
  fieldMap.reset();
  auto form = loadForms();
  if (form) {
    AcroForm = *form;
  } else {
    Log.Debug("ERROR: Failed to load the interactive form ({}); left without a form", form.error().message());
  }
  return st;
}

namespace {

// Sets the node's /Parent; a changed value makes what was remembered about chains through it stale.
void setParent(const std::shared_ptr<PdfObjectDictionary>& dict, const std::shared_ptr<PdfIndirectObject>& parent,
               inheritedAttributes& inherited) {
  // The comparison is by pointer: a Parent still stored as a reference differs from the resolved
  // node and counts as changed. Only the resources memo is cleared, as that is the one page
  // building consults during the walk.
  if (dict->Get("Parent") != parent) inherited.resources.Clear();
  dict->Set("Parent", parent);
}

}  // namespace

// Depth first, on an explicit stack: a frame per Pages node whose kids are being walked.
Status PdfReader::buildPageList(const std::shared_ptr<PdfIndirectObject>& treeRoot) {
  struct Frame {
    std::shared_ptr<PdfIndirectObject> node;
    std::shared_ptr<PdfObjectArray> kids;
    std::int64_t next = 0;
  };
  std::vector<Frame> stack;
  std::unordered_set<const PdfObject*> visited;

  auto visit = [&](const std::shared_ptr<PdfIndirectObject>& node,
                   const std::shared_ptr<PdfIndirectObject>& parent) -> Status {
    if (!node) return {};
    // Identity is the object's address. This ends cycles, and it also means a node listed twice is
    // taken only the first time; skipping counts as success.
    if (!visited.insert(node.get()).second) {
      Log.Debug("Cyclic recursion, skipping ({})", node->ObjectNumber);
      return {};
    }
    auto dict = As<PdfObjectDictionary>(node->Inner);
    if (!dict) return Error("node not a dictionary");
    auto type = As<PdfObjectName>(dict->Get("Type"));
    std::string typeName;
    if (type) {
      typeName = type->val;
    } else {
      // Kids is what marks an untyped node as an inner one. Without it the node could be anything,
      // so the walk fails.
      if (!dict->Get("Kids")) return Error("node missing Type (Required)");
      Log.Debug("ERROR: node missing Type, but has Kids. Assuming Pages node.");
      dict->Set("Type", MakeName("Pages"));
      typeName = "Pages";
    }
    if (typeName == "Page") {
      // The record is built before setParent runs, so its Parent field and any inherited resources
      // come from the entry as it stood, not from the node the walk arrived by.
      auto page = newPdfPageFromDict(dict);
      if (!page) return page.error();
      (*page)->primitive = node;
      (*page)->pageDict = dict;
      if (parent) setParent(dict, parent, *inherited);
      // The two pushes belong together: index i in one list must describe the same page as index i
      // in the other.
      pageList.push_back(node);
      PageList.push_back(std::move(*page));
      return {};
    }
    if (typeName == "Pages") {
      if (parent) setParent(dict, parent, *inherited);
      auto st = ResolveReferencesDeep(node, &traversed);
      if (!st) return st;
      auto kidsObj = parser->Resolve(dict->Get("Kids"));
      if (!kidsObj) {
        Log.Debug("ERROR: Failed loading Kids object");
        return kidsObj.error();
      }
      auto kids = As<PdfObjectArray>(*kidsObj);
      if (!kids) {
        // Resolving may yield an indirect object around the array instead of the array itself;
        // both forms are accepted.
        if (auto ind = As<PdfIndirectObject>(*kidsObj)) {
          kids = As<PdfObjectArray>(ind->Inner);
          if (!kids) return Error("invalid Kids indirect object");
        } else {
          return Error("invalid Kids object");
        }
      }
      stack.push_back({node, kids, 0});
      return {};
    }
    Log.Debug("ERROR: Table of content containing non Page/Pages object! ({})", typeName);
    return Error("table of content containing non Page/Pages object");
  };

  auto st = visit(treeRoot, nullptr);
  if (!st) return st;
  while (!stack.empty()) {
    Frame& f = stack.back();
    // The length is read again on each pass, and an empty Kids array just pops its frame without
    // adding pages.
    if (f.next >= f.kids->Len()) {
      stack.pop_back();
      continue;
    }
    // Advanced before the visit, so when a child's frame has been popped this one carries on with
    // the following kid.
    const std::int64_t i = f.next++;
    auto [kid, ok] = GetIndirect(f.kids->Get(i));
    if (!ok) {
      Log.Debug("ERROR: Page not indirect object - ({})", f.kids->Get(i) ? f.kids->Get(i)->String() : "<nil>");
      return Error("page not indirect object");
    }
    (void)f.kids->Set(i, kid);  // i is in range
    auto parent = f.node;       // f may move when visit pushes
    st = visit(kid, parent);
    if (!st) return st;
  }
  return {};
}

namespace {

// A page's own box, or absent (logged) when it is no valid rectangle.
std::optional<PdfRectangle> optionalBox(const std::shared_ptr<PdfObjectDictionary>& dict, const char* key) {
  auto v = dict->Get(key);
  if (!v) return std::nullopt;
  auto arr = As<PdfObjectArray>(TraceToDirectObject(v));
  if (!arr) {
    Log.Debug("page {} not an array; left absent", key);
    return std::nullopt;
  }
  auto r = NewPdfRectangle(arr->Elements());
  if (!r) {
    Log.Debug("page {} invalid ({}); left absent", key, r.error().message());
    return std::nullopt;
  }
  return *r;
}

// /Rotate as an integer: a real with a whole value in range is that integer.
std::optional<std::int64_t> rotation(const PdfObjectPtr& v) {
  auto direct = TraceToDirectObject(v);
  if (auto i = As<PdfObjectInteger>(direct)) return i->val;
  if (auto f = As<PdfObjectFloat>(direct)) {
    const double d = f->val;
    // 90.0 gives 90, while 90.5 has floor 90 and is rejected. The upper bound is exclusive because
    // 2^63 does not fit in the integer type, and converting an out-of-range double is undefined.
    // The finite test is needed since infinity equals its own floor.
    if (std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return static_cast<std::int64_t>(d);
    }
  }
  Log.Debug("invalid Page Rotate object; left absent");
  return std::nullopt;
}

}  // namespace

// The page's own bad values are kept out of the record (logged) rather than failing the
// open, and with it every other page: one damaged page must not hide a document's text.
Result<std::unique_ptr<PdfPage>> PdfReader::newPdfPageFromDict(const std::shared_ptr<PdfObjectDictionary>& dict) {
  auto page = NewPdfPage();
  page->pageDict = dict;
  // A provisional wrapper, so the record has a container of its own; the tree walk replaces it
  // with the real node.
  page->primitive = MakeIndirectObject(dict);
  auto type = As<PdfObjectName>(dict->Get("Type"));
  if (!type) return Error("missing/invalid Page dictionary Type");
  if (type->val != "Page") return Error("page dictionary Type != Page");
  page->Parent = dict->Get("Parent");

  if (auto lm = dict->Get("LastModified")) {
    if (auto s = As<PdfObjectString>(TraceToDirectObject(lm))) {
      auto date = NewPdfDate(s->Str());
      if (date) {
        page->LastModified = *date;
      } else {
        Log.Debug("page LastModified: {}; left absent", date.error().message());
      }
    } else {
      Log.Debug("page dictionary LastModified != string; left absent");
    }
  }

  auto res = dict->Get("Resources");
  // An explicit null counts as no entry and leads to inheritance. A non-null value that is not a
  // dictionary is an error and is not replaced by an inherited one.
  if (res && !IsNullObject(res)) {
    auto rd = As<PdfObjectDictionary>(TraceToDirectObject(res));
    if (!rd) return Error("invalid resource dictionary (" + TypeName(res) + ")");
    auto r = NewPdfPageResourcesFromDict(rd);
    if (!r) return r.error();
    page->Resources = *r;
  } else {
    // The search starts at the parent because the page's own entry has just been ruled out. When
    // the chain has no dictionary either, Resources stays unset and the page is still accepted.
    auto found = inherited->resources.Find(page->Parent);
    if (found.error) return *found.error;
    if (auto rd = As<PdfObjectDictionary>(found.value)) {
      auto r = NewPdfPageResourcesFromDict(rd);
      if (!r) return r.error();
      page->Resources = *r;
    }
  }

  // Unlike the optional boxes, a bad MediaBox leaves its error in the record, so a damaged box can
  // be told from a missing one, which sets neither field.
  if (auto mb = dict->Get("MediaBox")) {
    auto arr = As<PdfObjectArray>(TraceToDirectObject(mb));
    if (!arr) {
      page->mediaBoxError = Error("page MediaBox not an array");
    } else if (auto r = NewPdfRectangle(arr->Elements())) {
      page->MediaBox = *r;
    } else {
      page->mediaBoxError = r.error();
    }
    if (page->mediaBoxError) Log.Debug("page MediaBox: {}", page->mediaBoxError->message());
  }
  page->CropBox = optionalBox(dict, "CropBox");
  page->BleedBox = optionalBox(dict, "BleedBox");
  page->TrimBox = optionalBox(dict, "TrimBox");
  page->ArtBox = optionalBox(dict, "ArtBox");
  page->BoxColorInfo = dict->Get("BoxColorInfo");
  page->Contents = dict->Get("Contents");
  if (auto rot = dict->Get("Rotate")) page->Rotate = rotation(rot);

  // From here the entries are stored as found, with no type check, so whoever uses one must
  // resolve and test it.
  page->Group = dict->Get("Group");
  page->Thumb = dict->Get("Thumb");
  page->B = dict->Get("B");
  page->Dur = dict->Get("Dur");
  page->Trans = dict->Get("Trans");
  page->AA = dict->Get("AA");
  page->Metadata = dict->Get("Metadata");
  page->PieceInfo = dict->Get("PieceInfo");
  page->StructParents = dict->Get("StructParents");
  page->ID = dict->Get("ID");
  page->PZ = dict->Get("PZ");
  page->SeparationInfo = dict->Get("SeparationInfo");
  page->Tabs = dict->Get("Tabs");
  page->TemplateInstantiated = dict->Get("TemplateInstantiated");
  page->PresSteps = dict->Get("PresSteps");
  page->UserUnit = dict->Get("UserUnit");
  page->VP = dict->Get("VP");
  page->Annots = dict->Get("Annots");
  // A plain pointer back to the reader: the page must not be used once the reader is gone.
  page->reader = this;
  return page;
}

Result<int> PdfReader::GetNumPages() const {
  if (locked()) return Error("file need to be decrypted first");
  return static_cast<int>(pageList.size());
}

Result<PdfPage*> PdfReader::GetPage(int pageNumber) const {
  if (locked()) return Error("file needs to be decrypted first");
  // Numbers start at 1: with three pages, 3 gives index 2 and 4 is an error. The range is settled
  // before the subtraction, so 0 cannot wrap into a huge index. The returned page stays owned by
  // the reader.
  if (pageNumber > static_cast<std::int64_t>(PageList.size())) return Error("invalid page number (page count too short)");
  if (pageNumber < 1) return Error("page numbering must start at 1");
  return PageList[static_cast<std::size_t>(pageNumber - 1)].get();
}

// Matches by address, so an equal copy of the object is not found. The index becomes a page number
// by adding 1, and the size test protects the lookup in the second list.
Result<std::pair<PdfPage*, int>> PdfReader::PageFromIndirectObject(const PdfIndirectObject* ind) const {
  if (pageList.size() != PageList.size()) return Error("page list invalid");
  for (std::size_t i = 0; i < pageList.size(); ++i) {
    if (pageList[i].get() == ind) return std::make_pair(PageList[i].get(), static_cast<int>(i + 1));
  }
  return Error("page not found");
}

// Returns an empty string when the parser has no crypter.
std::string PdfReader::GetEncryptionMethod() const {
  auto c = parser->GetCrypter();
  return c ? c->String() : std::string();
}

// False means the password was rejected and nothing was reloaded; an error means that decryption
// or loading the structure failed. Page pointers should be fetched again afterwards, since success
// rebuilds the lists.
Result<bool> PdfReader::Decrypt(std::string_view password) {
  auto ok = parser->Decrypt(password);
  if (!ok) return ok.error();
  if (!*ok) return false;
  auto st = loadStructure();
  if (!st) {
    Log.Debug("ERROR: Fail to load structure ({})", st.error().message());
    return st.error();
  }
  return true;
}

// No catalog, or no such entry, gives a null object and not an error, so callers must test the
// value as well as the result. The traversed record is the one the page walk also passes.
Result<PdfObjectPtr> PdfReader::catalogEntry(const char* key) {
  if (!catalog) return PdfObjectPtr();
  auto obj = ResolveReference(catalog->Get(key));
  if (!obj) return PdfObjectPtr();
  auto st = ResolveReferencesDeep(obj, &traversed);
  if (!st) return st.error();
  return obj;
}

// A missing trailer becomes an error here, so a successful result holds a non-null dictionary.
Result<std::shared_ptr<PdfObjectDictionary>> PdfReader::GetTrailer() const {
  auto t = parser->GetTrailer();
  if (!t) return Error("trailer missing");
  return t;
}

}  // namespace doriziveze::model
