/*
 * Turns a graph of PDF objects in memory into the bytes of a file, and brings a loaded model into
 * a state fit for that. SerializeDocument first walks the graph from the catalog and numbers what
 * it finds, then stores the numbers in the objects, and only then writes bodies, cross-reference
 * table and trailer, each step using the results of the one before. SaveDocument puts those bytes
 * on disk. The write-back functions must run earlier, because they move changes from the page,
 * form and outline models into the objects the walk reads.
 */
#include "document_writer.h"

#include <fmt/format.h>

#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pdfprobe {

using namespace doriziveze::core;
using doriziveze::common::Error;
using doriziveze::common::Result;
using doriziveze::common::Status;

namespace {

// The operand is traced first, so a filter name held in an indirect object is recognised too.
// Anything but a name gives false.
bool isCrypt(const PdfObjectPtr& o) {
  auto n = As<PdfObjectName>(TraceToDirectObject(o));
  return n && n->val == "Crypt";
}

// The file is written without encryption and every stream was decrypted when it was read, so a
// /Crypt entry among a stream's filters would be wrong: it goes, with its parameters. The
// stream's own arrays may be shared, so new ones replace them.
void dropCryptFilter(PdfObjectDictionary& d) {
  PdfObjectPtr filter = TraceToDirectObject(d.Get("Filter"));
  if (isCrypt(filter)) {
    d.Remove("Filter");
    d.Remove("DecodeParms");
    return;
  }
  auto filters = As<PdfObjectArray>(filter);
  // A single filter other than Crypt, or no filter at all, leaves the dictionary as it is.
  if (!filters) return;
  PdfObjectPtr parms = TraceToDirectObject(d.Get("DecodeParms"));
  // Null when the parameters are missing or a single dictionary, which the end of this function
  // has to treat differently from an array.
  auto each = As<PdfObjectArray>(parms);
  auto keptFilters = MakeArray();
  auto keptParms = MakeArray();
  bool dropped = false, anyParms = false;
  for (std::int64_t i = 0; i < filters->Len(); ++i) {
    if (isCrypt(filters->Get(i))) {
      dropped = true;
      continue;
    }
    keptFilters->Append(filters->Get(i));
    PdfObjectPtr p = each ? each->Get(i) : nullptr;
    anyParms = anyParms || (p && !IsNullObject(p));
    // One entry goes in for each filter kept, null where it has no parameters, so both arrays stay
    // aligned by index. Filters [Crypt FlateDecode] with parameters [null <</Predictor 12>>]
    // become [FlateDecode] and [<</Predictor 12>>].
    keptParms->Append(p ? p : MakeNull());
  }
  if (!dropped) return;
  if (keptFilters->Len() == 0) {
    d.Remove("Filter");
    d.Remove("DecodeParms");
    return;
  }
  d.Set("Filter", keptFilters);
  // A single parameter dictionary belongs to the first filter, the crypt filter here when it
  // came first; parameters per filter keep those of the filters that stay.
  if (anyParms) {
    d.Set("DecodeParms", keptParms);
  } else if (each || isCrypt(filters->Get(0))) {
    // Reached when an array held only nulls for the filters that stay, or when Crypt came first
    // without an array. With [FlateDecode Crypt] and one dictionary neither holds, and the
    // dictionary stays.
    d.Remove("DecodeParms");
  }
}

}  // namespace

Result<std::string> SerializeDocument(const PdfObjectPtr& root) {
  PdfObjectPtr catalog = ResolveReference(root);
  // Only indirect objects and streams get numbers, so a bare dictionary is wrapped to give the
  // trailer's /Root something to name.
  if (As<PdfObjectDictionary>(catalog)) catalog = MakeIndirectObject(catalog);
  if (!As<PdfIndirectObject>(catalog)) return Error("the catalog is no dictionary");

  // Numbers in order of discovery; the walk keeps its own work list, so nesting costs no stack.
  std::vector<PdfObjectPtr> objects;
  std::unordered_map<const PdfObject*, std::int64_t> numbers;
  std::unordered_set<const PdfObject*> seen;
  std::vector<PdfObjectPtr> work;
  // Takes the slot by reference so that a reference can be overwritten, in its own container, by
  // the object it names.
  auto visit = [&](PdfObjectPtr& slot) {
    if (As<PdfObjectReference>(slot)) slot = ResolveReference(slot);
    const PdfObjectPtr& o = slot;
    if (!o) return;
    switch (o->Kind()) {
      case PdfObjectKind::IndirectObject:
      case PdfObjectKind::Stream:
        // emplace succeeds only the first time an object is met, so sharing and cycles give it one
        // number. That number is its index in objects plus 1, which the writing loop counts on.
        if (numbers.emplace(o.get(), static_cast<std::int64_t>(objects.size()) + 1).second) {
          objects.push_back(o);
          work.push_back(o);
        }
        break;
      case PdfObjectKind::Array:
      case PdfObjectKind::Dictionary:
        // Direct containers get no number; they are only searched, and once each, so that a cycle
        // ends.
        if (seen.insert(o.get()).second) work.push_back(o);
        break;
      default: break;
    }
  };
  // The catalog has to be visited first: it thereby becomes object 1, which the trailer has fixed
  // as /Root 1 0 R.
  visit(catalog);
  while (!work.empty()) {
    PdfObjectPtr o = std::move(work.back());
    work.pop_back();
    if (auto ind = As<PdfIndirectObject>(o)) {
      visit(ind->Inner);
    } else if (auto s = As<PdfObjectStream>(o)) {
      if (!s->Dict) s->Dict = MakeDict();
      dropCryptFilter(*s->Dict);
      // Both edits come before the dictionary is visited, so an object reachable only through the
      // old Length or the dropped Crypt entries is neither numbered nor written.
      s->Dict->Set("Length", MakeInteger(static_cast<std::int64_t>(s->Stream.size())));
      // visit needs a PdfObjectPtr it can bind to, and Dict has the narrower type. The copy is
      // enough, since a dictionary is never replaced by visit.
      PdfObjectPtr dict = s->Dict;
      visit(dict);
    } else if (auto arr = As<PdfObjectArray>(o)) {
      for (auto& e : arr->Elements()) visit(e);
    } else if (auto d = As<PdfObjectDictionary>(o)) {
      for (const auto& k : d->Keys()) {
        // visit has to change the pointer stored in the map itself, so the entry is looked up
        // there.
        auto it = d->dict.find(k);
        if (it != d->dict.end()) visit(it->second);
      }
    }
  }
  for (const auto& o : objects) {
    auto* ref = o->Kind() == PdfObjectKind::Stream ? static_cast<PdfReferenceFields*>(static_cast<PdfObjectStream*>(o.get()))
                                                   : static_cast<PdfReferenceFields*>(static_cast<PdfIndirectObject*>(o.get()));
    // WriteString gets no access to the numbers map, so each object must carry its final number
    // before the first body is written.
    ref->ObjectNumber = numbers[o.get()];
    ref->GenerationNumber = 0;
  }

  // The bytes above 127 mark the file as binary. This header is 15 bytes long, so object 1 starts
  // at offset 15.
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  offsets.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n", i + 1);
    if (auto s = As<PdfObjectStream>(objects[i])) {
      out += s->Dict->WriteString();
      out += "\nstream\n";
      // Appended with its size because the data may hold zero bytes. The newline before endstream
      // is not part of /Length.
      out.append(reinterpret_cast<const char*>(s->Stream.data()), s->Stream.size());
      out += "\nendstream";
    } else {
      auto ind = As<PdfIndirectObject>(objects[i]);
      out += ind->Inner ? ind->Inner->WriteString() : "null";
    }
    out += "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The count includes entry 0, the head of the free list: three objects give "0 4" here and /Size
  // 4 in the trailer.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // An entry must be exactly 20 bytes, and the space before the newline makes up the last one.
  // Offset 15 is written as 0000000015.
  for (auto off : offsets) out += fmt::format("{:010d} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

Status SaveDocument(const PdfObjectPtr& root, const std::string& path) {
  // Serialising comes before the file is opened, so a bad catalog leaves an existing file
  // untouched.
  auto bytes = SerializeDocument(root);
  if (!bytes) return bytes.error();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Error("cannot write " + path);
  bool ok = std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
  // fclose stands first so that it runs even after a short write; buffered data may also fail only
  // at this point.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return Error("cannot write " + path);
  return {};
}

namespace {

void writePagesAndForm(doriziveze::model::PdfReader& r, bool dropMissingForm) {
  for (auto& page : r.PageList) page->ToPdfObject();
  if (!r.catalog) return;
  if (r.AcroForm) {
    r.catalog->Set("AcroForm", r.AcroForm->ToPdfObject());
  } else if (dropMissingForm) {
    r.catalog->Remove("AcroForm");
  }
}

}  // namespace

void WriteBackModel(doriziveze::model::PdfReader& r) {
  // Annotations are loaded before writePagesAndForm writes the pages.
  for (auto& page : r.PageList) (void)page->GetAnnotations();
  if (auto* tree = r.GetOutlineTree(); tree && r.catalog) {
    if (auto* rec = tree->GetContext()) r.catalog->Set("Outlines", rec->ToPdfObject());
  }
  writePagesAndForm(r, false);
}

void WriteBackFlattened(doriziveze::model::PdfReader& r) { writePagesAndForm(r, true); }

}  // namespace pdfprobe
