// The interactive parts of the corpus files beside peer tools run as oracles: outlines, form
// fields and each page's annotation list beside qpdf's JSON, signed ranges beside pdfsig's report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "../corpus_manifest.h"
#include "../corpus_reader.h"
#include "../tool_output.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/security/crypt/digest.h"
#include "doriziveze/model/annotation.h"
#include "doriziveze/model/form.h"
#include "doriziveze/model/reader.h"
#include "doriziveze/model/signature.h"

namespace doriziveze::model {
namespace {

namespace fs = std::filesystem;

using doriziveze::testing::CorpusDir;

// The corpus files whose manifest features name `feature`, sorted, with their user passwords.
std::vector<std::pair<fs::path, std::string>> FilesWith(const std::string& feature) {
  std::vector<std::pair<fs::path, std::string>> out;
  for (const auto& [file, e] : doriziveze::testing::ReadCorpusManifest(CorpusDir() / "manifest.tsv")) {
    // The commas around both sides make only whole names match: "form" is not found in
    // ",acroform,".
    if (("," + e.features + ",").find("," + feature + ",") != std::string::npos) {
      out.emplace_back(CorpusDir() / "files" / file, e.userPassword);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

nlohmann::json QpdfJson(const fs::path& path, const std::string& keys) {
  const std::string cmd = "qpdf --json=2 " + keys + " '" + path.string() + "' 2>/dev/null";
  // Exceptions are switched off, so output that is no JSON, for instance because the tool is not
  // installed, gives a discarded value. Callers must test is_discarded() before they use the
  // result.
  return nlohmann::json::parse(doriziveze::testing::ToolOutput(cmd), nullptr, false);
}

// Null if the file does not open.
std::unique_ptr<PdfReader> OpenFile(const fs::path& path, const std::string& password) {
  auto r = doriziveze::testing::OpenCorpusFile(path, password);
  return r ? std::move(*r) : nullptr;
}

// The object number of qpdf's "N G R", or -1.
std::int64_t RefNumber(const nlohmann::json& v) {
  if (!v.is_string()) return -1;
  std::int64_t n = -1, g = -1;
  char r = 0;
  std::istringstream in(v.get<std::string>());
  in >> n >> g >> r;
  // All three parts must be read: "12 0 R" gives 12, while a text such as "u:abc" stops at the
  // first number and gives -1.
  return in && r == 'R' ? n : -1;
}

// "title" lines indented by depth, for qpdf's tree and ours; and qpdf's destination pages in the
// same order.
void QpdfLines(const nlohmann::json& list, int depth, std::vector<std::string>& out, std::vector<int>& pages) {
  for (const auto& e : list) {
    // qpdf keeps a UTF-16 title's terminating NUL, which our decoded text drops.
    std::string title = e.value("title", "");
    while (!title.empty() && title.back() == '\0') title.pop_back();
    out.push_back(std::string(2 * depth, ' ') + title);
    const auto page = e.find("destpageposfrom1");
    // 0 stands for no page, which keeps the lists in step when an item has none.
    pages.push_back(page != e.end() && page->is_number_integer() ? page->get<int>() : 0);
    if (e.contains("kids")) QpdfLines(e["kids"], depth + 1, out, pages);
  }
}
// Walks in the same order as QpdfLines, parents first, as the two lists are compared line by line.
void OurLines(const std::vector<OutlineItem>& list, int depth, std::vector<std::string>& out) {
  for (const auto& e : list) {
    out.push_back(std::string(2 * depth, ' ') + e.Title);
    OurLines(e.Entries, depth + 1, out);
  }
}

TEST(OutlineCorpus, TitlesAndNestingEqualQpdfs) {
  if (!fs::exists(CorpusDir() / "manifest.tsv")) GTEST_SKIP() << "corpus not present";
  int compared = 0, pagesCompared = 0;
  for (const auto& [path, password] : FilesWith("outlines")) {
    const std::string file = path.filename().string();
    auto json = QpdfJson(path, "--json-key=outlines");
    if (json.is_discarded() || !json.contains("outlines")) continue;
    auto r = OpenFile(path, password);
    // Encrypted files take no part in this comparison.
    if (!r || r->parser->GetCrypter()) continue;
    std::vector<std::string> theirs, ours;
    std::vector<int> theirPages;
    QpdfLines(json["outlines"], 0, theirs, theirPages);
    auto o = r->GetOutlines();
    // If the outlines cannot be read, ours stays empty and the comparison fails wherever qpdf
    // found titles.
    if (o) OurLines(o->Entries, 0, ours);
    EXPECT_EQ(ours, theirs) << file;
    ++compared;
    // Destination pages where the item's destination is an explicit array (qpdf also resolves
    // named ones, which the outline reader leaves alone).
    auto nodes = r->GetOutlinesFlattened().first;
    // Pages are paired with nodes by index, which has meaning only for lists of equal length.
    if (nodes.size() != theirPages.size()) continue;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // Only item nodes have a destination; others are passed over.
      auto* item = dynamic_cast<PdfOutlineItem*>(nodes[i]->context);
      if (!item) continue;
      // A destination that is not an array, such as a name or a string, gives null here and is
      // skipped.
      auto d = core::As<core::PdfObjectArray>(core::TraceToDirectObject(outlineDestinationObject(*item)));
      if (!d || d->Len() == 0) continue;
      auto dest = newOutlineDestFromPdfObject(d, *r);
      // Our pages count from 0 and qpdf's from 1, so Page 0 is compared as 1. A destination
      // without a page object becomes 0, the value QpdfLines uses for none.
      int page = dest && dest->PageObj ? static_cast<int>(dest->Page) + 1 : 0;
      EXPECT_EQ(page, theirPages[i]) << file << ": " << theirs[i];
      ++pagesCompared;
    }
  }
  // Without these two checks the test would pass with nothing compared, for example when qpdf is
  // missing and each file is skipped.
  EXPECT_GT(compared, 0);
  EXPECT_GT(pagesCompared, 0);
}

// For each of qpdf's fields, the field whose container is that object (or, for a widget that
// is no field of its own, the widget's field): full name, flags and its own value.
TEST(FormCorpus, FieldsEqualQpdfs) {
  if (!fs::exists(CorpusDir() / "manifest.tsv")) GTEST_SKIP() << "corpus not present";
  int compared = 0, values = 0;
  for (const auto& [path, password] : FilesWith("acroform")) {
    const std::string file = path.filename().string();
    auto json = QpdfJson(path, "--json-key=acroform");
    if (json.is_discarded() || !json.contains("acroform")) continue;
    auto r = OpenFile(path, password);
    if (!r) continue;
    const auto& theirs = json["acroform"]["fields"];
    if (theirs.empty()) continue;
    ASSERT_NE(r->AcroForm, nullptr) << file;
    // Maps object numbers to fields. emplace keeps the first entry, so the fields go in before the
    // widgets: an object that is both stays with its own field, and the second loop adds only the
    // widgets that are separate objects.
    std::map<std::int64_t, PdfField*> byObject;
    for (auto* f : r->AcroForm->AllFields()) {
      if (f->container) byObject.emplace(f->container->ObjectNumber, f);
    }
    for (auto* f : r->AcroForm->AllFields()) {
      for (auto* w : f->Annotations) {
        if (w->PdfAnnotationBase()->container) byObject.emplace(w->PdfAnnotationBase()->container->ObjectNumber, f);
      }
    }
    for (const auto& e : theirs) {
      const std::int64_t n = RefNumber(e["object"]);
      auto it = byObject.find(n);
      if (it == byObject.end()) {
        ADD_FAILURE() << file << ": no field for object " << n;
        continue;
      }
      PdfField* f = it->second;
      // Where no full name can be built the name is not compared, but the flags below still are.
      if (auto name = f->FullName()) {
        EXPECT_EQ(*name, e.value("fullname", "")) << file << " " << n;
      }
      EXPECT_EQ(f->Flags().Mask(), static_cast<std::uint32_t>(e.value("fieldflags", 0LL))) << file << " " << n;
      ++compared;
      // For a separate widget the object is not the field's own, so its value is left out. qpdf's
      // null and array values are left out as well.
      if (f->container->ObjectNumber != n || !e["value"].is_string()) continue;
      const std::string value = e["value"];
      auto v = core::TraceToDirectObject(f->V);
      // qpdf marks text strings with "u:", which is cut off before comparing. Strings in its other
      // notation match neither branch and are not counted.
      if (auto s = core::As<core::PdfObjectString>(v); s && value.rfind("u:", 0) == 0) {
        EXPECT_EQ(s->Decoded(), value.substr(2)) << file << " " << n;
        ++values;
      } else if (auto nm = core::As<core::PdfObjectName>(v)) {
        // qpdf writes names with their slash, while val holds the name without it.
        EXPECT_EQ("/" + nm->val, value) << file << " " << n;
        ++values;
      }
    }
  }
  EXPECT_GT(compared, 0);
  EXPECT_GT(values, 0);
}

// Each page's list holds its /Annots entries in order, less nulls, dangling references and
// entries whose /Subtype is unknown or not a name (read from qpdf's objects).
TEST(AnnotationCorpus, PageListsEqualTheAnnotsEntries) {
  if (!fs::exists(CorpusDir() / "manifest.tsv")) GTEST_SKIP() << "corpus not present";
  // Spelled with the slash, as qpdf writes names. An entry with another subtype is not expected in
  // our list.
  const std::set<std::string> kKnown = {
      "/Text",      "/Link",   "/FreeText",   "/Line",     "/Square",    "/Circle",         "/Polygon",
      "/PolyLine",  "/Highlight", "/Underline", "/Squiggly", "/StrikeOut", "/Caret",        "/Stamp",
      "/Ink",       "/Popup",  "/FileAttachment", "/Sound", "/RichMedia", "/Movie",        "/Screen",
      "/Widget",    "/PrinterMark", "/TrapNet", "/Watermark", "/3D",      "/Projection",   "/Redact"};
  int compared = 0;
  for (const auto& [path, password] : FilesWith("annotations")) {
    const std::string file = path.filename().string();
    // The first key gives the pages in order, the second the objects they refer to.
    auto json = QpdfJson(path, "--json-key=pages --json-key=qpdf");
    if (json.is_discarded() || !json.contains("pages") || !json.contains("qpdf")) continue;
    auto r = OpenFile(path, password);
    if (!r) continue;
    // In this format the first element holds information about the file and the second the map of
    // objects.
    const auto& objects = json["qpdf"][1];
    // Follows one reference and returns other values as they are. A dangling reference gives null,
    // and so does a stream, whose entry has no "value"; both then fail the is_object() test below.
    auto value = [&](const nlohmann::json& v) -> nlohmann::json {
      if (RefNumber(v) < 0) return v;
      auto it = objects.find("obj:" + v.get<std::string>());
      if (it == objects.end() || !it->contains("value")) return nullptr;
      return (*it)["value"];
    };
    const auto& pages = json["pages"];
    for (std::size_t i = 0; i < pages.size(); ++i) {
      auto pageDict = value(pages[i]["object"]);
      std::vector<std::int64_t> want;
      if (pageDict.is_object() && pageDict.contains("/Annots")) {
        auto annots = value(pageDict["/Annots"]);
        // An /Annots that is no array counts as empty.
        for (const auto& e : annots.is_array() ? annots : nlohmann::json::array()) {
          auto d = value(e);
          if (!d.is_object() || !d.contains("/Subtype") || !d["/Subtype"].is_string()) continue;
          if (!kKnown.count(d["/Subtype"].get<std::string>())) continue;
          // An annotation written directly in the array has no object number. RefNumber gives -1
          // for it, raised to 0 to agree with the 0 used for ours.
          want.push_back(std::max<std::int64_t>(RefNumber(e), 0));
        }
      }
      auto page = r->GetPage(static_cast<int>(i) + 1);
      ASSERT_TRUE(page) << file;
      auto list = (*page)->GetAnnotations();
      // A page whose list cannot be read ends the test, since the list is dereferenced next.
      ASSERT_TRUE(list) << file << " page " << i + 1 << ": " << list.error().message();
      std::vector<std::int64_t> ours;
      for (auto* an : *list) ours.push_back(an->container ? an->container->ObjectNumber : 0);
      // Vectors are compared, so the order of the annotations counts as well as their presence.
      EXPECT_EQ(ours, want) << file << " page " << i + 1;
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

// A handler that digests the bytes validation feeds it with SHA-256.
class Sha256Handler final : public SignatureHandler {
  // Joins the hasher interface of the model to the SHA-256 of the security code. A successful
  // write reports the full size as taken.
  struct Digest final : Hasher {
    Result<std::size_t> Write(common::ByteView p) override {
      if (auto st = h.Write(p.data(), p.size()); !st) return st.error();
      return p.size();
    }
    core::security::crypt::Hasher h{core::security::crypt::HashKind::kSha256};
  };

 public:
  Status InitSignature(PdfSignature&) override { return {}; }
  // Accepts every signature, so that validation hands each of them to this handler.
  bool IsApplicable(const PdfSignature&) override { return true; }
  Result<std::unique_ptr<Hasher>> NewDigest(const PdfSignature&) override {
    auto d = std::make_unique<Digest>();
    // Reset starts the hash and must succeed before the first write.
    if (auto st = d->h.Reset(); !st) return st.error();
    return std::unique_ptr<Hasher>(std::move(d));
  }
  Status Sign(PdfSignature&, Hasher&) override { return {}; }
  // Finishes the digest and records it with the byte range. The hasher must be one that NewDigest
  // made, as the cast does not check this. The cryptographic signature is not examined: the result
  // just says that the field is signed.
  Result<SignatureValidationResult> Validate(const PdfSignature& sig, Hasher& d) override {
    std::string out(32, '\0');
    if (auto st = static_cast<Digest&>(d).h.Finish(reinterpret_cast<std::uint8_t*>(out.data())); !st) return st.error();
    digests.push_back(out);
    // Stays empty if the signature has no /ByteRange, so that ranges still gets an entry.
    std::vector<std::int64_t> br;
    if (sig.ByteRange) {
      for (const auto& e : sig.ByteRange->Elements()) br.push_back(core::GetIntVal(e).first);
    }
    ranges.push_back(br);
    SignatureValidationResult r;
    r.IsSigned = true;
    return r;
  }
  // Both vectors gain one entry per successful Validate call, so equal indices belong to the same
  // signature.
  std::vector<std::string> digests;
  std::vector<std::vector<std::int64_t>> ranges;
};

// pdfsig's "Signed Ranges: [a - b], [c - d]" of each signature, as (offset, length) numbers.
std::vector<std::vector<std::int64_t>> PdfsigRanges(const fs::path& path) {
  std::vector<std::vector<std::int64_t>> out;
  std::istringstream in(doriziveze::testing::ToolOutput("pdfsig '" + path.string() + "' 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("Signed Ranges:");
    if (at == std::string::npos) continue;
    std::vector<std::int64_t> r;
    long long a = 0, b = 0;
    int used = 0;
    // Each round finds the next bracket and reads one pair. %n stores how many characters were
    // read and is not part of the count of 2; adding it moves p past the pair. The loop ends when
    // there is no further bracket or the text does not fit.
    for (const char* p = line.c_str() + at; (p = std::strchr(p, '[')) && std::sscanf(p, "[%lld - %lld]%n", &a, &b, &used) == 2;
         p += used) {
      r.push_back(a);
      // Turns the end into a length: "[0 - 100], [200 - 250]" becomes 0, 100, 200, 50, the form
      // /ByteRange has.
      r.push_back(b - a);
    }
    // A line without readable pairs still adds an empty entry, which keeps one entry per reported
    // signature.
    out.push_back(r);
  }
  return out;
}

// SHA-256 of the file's bytes in the given (offset, length) pairs, read without the engine.
std::string Sha256OfRanges(const fs::path& path, const std::vector<std::int64_t>& ranges) {
  std::ifstream in(path, std::ios::binary);
  core::security::crypt::Hasher h{core::security::crypt::HashKind::kSha256};
  EXPECT_TRUE(h.Reset());
  // Takes the numbers in pairs; a last number without a partner is ignored.
  for (std::size_t i = 0; i + 1 < ranges.size(); i += 2) {
    std::string buf(static_cast<std::size_t>(ranges[i + 1]), '\0');
    in.seekg(ranges[i]);
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // A range past the end of the file is reported here, as the unread rest of the buffer would be
    // hashed as zeros.
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(buf.size()));
    EXPECT_TRUE(h.Write(buf));
  }
  std::string out(32, '\0');
  EXPECT_TRUE(h.Finish(reinterpret_cast<std::uint8_t*>(out.data())));
  return out;
}

TEST(SignatureCorpus, ValidationFeedsPdfsigsSignedRanges) {
  if (!fs::exists(CorpusDir() / "manifest.tsv")) GTEST_SKIP() << "corpus not present";
  int signedFiles = 0;
  for (const auto& [path, password] : FilesWith("acroform")) {
    const std::string file = path.filename().string();
    // pdfsig only where a signature can be: its dictionary stays uncompressed to be signed.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A plain search of the bytes avoids starting the tool for each unsigned form.
    if (bytes.find("/ByteRange") == std::string::npos) continue;
    auto theirs = PdfsigRanges(path);
    // Also reached when pdfsig is not installed; the count at the end then fails the test.
    if (theirs.empty()) continue;
    auto r = OpenFile(path, password);
    ASSERT_NE(r, nullptr) << file;
    Sha256Handler h;
    // The handler is passed by address and must live through the call. It is made anew for each
    // file, so its records belong to this file alone.
    auto res = r->ValidateSignatures({&h});
    ASSERT_TRUE(res) << file << ": " << res.error().message();
    EXPECT_EQ(res->size(), theirs.size()) << file;
    // Must hold before the loop below, which uses the indices of theirs on the recorded digests.
    ASSERT_EQ(h.ranges, theirs) << file;
    // Equal ranges alone do not show that the right bytes were fed, so the digests are compared
    // with ones taken straight from the file.
    for (std::size_t i = 0; i < theirs.size(); ++i) EXPECT_EQ(h.digests[i], Sha256OfRanges(path, theirs[i])) << file;
    ++signedFiles;
  }
  EXPECT_GT(signedFiles, 0);
}

}  // namespace
}  // namespace doriziveze::model
