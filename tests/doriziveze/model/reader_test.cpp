/*
 * Writes small PDFs in memory as lists of object bodies, opens them with the reader and checks
 * what it makes of their page trees. A body's place in the list is its object number, so the
 * references inside the strings hold only while the order is kept. Opening walks the tree and
 * either fails with a message or yields the pages that the numbered lookups then return. The later
 * tests stress the walk and the inheritance from parent nodes with a very deep chain and with
 * cycles, and check that the graph is freed.
 */
#include "doriziveze/model/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using namespace testing;

// Has to be the first body of a list, with the root Pages node second, since it points at object
// 2.
const char* kCatalog = "<</Type /Catalog /Pages 2 0 R>>";
const char* kPage = "<</Type /Page /Parent 2 0 R>>";

TEST(ReaderPageTree, CountsTheLeavesFound) {
  struct Case {
    const char* name;
    std::vector<std::string> bodies;
    // The leaves reached, each object counted once, whatever /Count says. In the cycle case the
    // root gives 3 and 4, node 4 gives 2 and 5, and 2 has been visited already, which leaves pages
    // 3 and 5.
    int pages;
  } cases[] = {
      {"count disagrees", {kCatalog, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 7>>", kPage, kPage}, 2},
      {"same page twice", {kCatalog, "<</Type /Pages /Kids [3 0 R 3 0 R] /Count 2>>", kPage}, 1},
      {"kids cycle to the root",
       {kCatalog, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2>>", kPage, "<</Type /Pages /Kids [2 0 R 5 0 R] /Count 1>>",
        "<</Type /Page /Parent 4 0 R>>"},
       2},
      {"untyped node with kids is a Pages node", {kCatalog, "<</Kids [3 0 R] /Count 1>>", kPage}, 1},
      {"empty tree", {kCatalog, "<</Type /Pages /Kids [] /Count 0>>"}, 0},
      {"kids by reference", {kCatalog, "<</Type /Pages /Kids 4 0 R /Count 1>>", kPage, "[3 0 R]"}, 1},
  };
  for (const auto& c : cases) {
    auto r = Open(Document(c.bodies));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    auto n = (*r)->GetNumPages();
    ASSERT_TRUE(n) << c.name;
    EXPECT_EQ(*n, c.pages) << c.name;
  }
}

TEST(ReaderPageTree, LeavesComeInDocumentOrder) {
  // The root lists 3 and 5, and node 3 lists 4 and 6, so the pages come as 4, 6, 5. Objects 4, 5
  // and 6 carry /Rotate 1, 3 and 2: the right order reads 1, 2, 3, and plain object order would
  // not.
  auto r = Open(Document({kCatalog, "<</Type /Pages /Kids [3 0 R 5 0 R] /Count 3>>",
                          "<</Type /Pages /Parent 2 0 R /Kids [4 0 R 6 0 R] /Count 2>>",
                          "<</Type /Page /Rotate 1>>", "<</Type /Page /Rotate 3>>", "<</Type /Page /Rotate 2>>"}));
  ASSERT_TRUE(r);
  for (int i = 1; i <= 3; ++i) {
    auto p = (*r)->GetPage(i);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)->Rotate, i);
    auto [back, number] = *(*r)->PageFromIndirectObject((*p)->GetPageAsIndirectObject().get());
    EXPECT_EQ(back, *p);
    EXPECT_EQ(number, i);
  }
  // The reader links every node to the node that holds it.
  auto page1 = *(*r)->GetPage(1);
  // Page 1 is object 4, whose body has no /Parent. The entry found here was put into the
  // dictionary during the open, while the Parent field keeps to what the file said.
  auto parent = core::As<core::PdfIndirectObject>(page1->pageDict->Get("Parent"));
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->ObjectNumber, 3);
  EXPECT_EQ(page1->Parent, nullptr);  // the file gave none
}

TEST(ReaderPageTree, StructureErrorsFailTheOpen) {
  struct Case {
    const char* name;
    std::string pdf;
    // Compared whole, so a reworded message fails the test. A /Type given by reference counts as
    // missing even though object 4 holds /Page. The last case prints the trailer, whose /Size is 2
    // for one object plus entry 0.
    const char* error;
  } cases[] = {
      {"missing kid", Document({kCatalog, "<</Type /Pages /Kids [3 0 R 9 0 R] /Count 2>>", kPage}),
       "page not indirect object"},
      {"no kids", Document({kCatalog, "<</Type /Pages /Count 0>>"}), "invalid Kids object"},
      {"kids not an array", Document({kCatalog, "<</Type /Pages /Kids 5 /Count 0>>"}), "invalid Kids object"},
      {"untyped leaf", Document({kCatalog, "<</Type /Pages /Kids [3 0 R] /Count 1>>", "<</Parent 2 0 R>>"}),
       "node missing Type (Required)"},
      {"type by reference", Document({kCatalog, "<</Type /Pages /Kids [3 0 R] /Count 1>>", "<</Type 4 0 R>>", "/Page"}),
       "node missing Type (Required)"},
      {"other type", Document({kCatalog, "<</Type /Pages /Kids [3 0 R] /Count 1>>", "<</Type /Font>>"}),
       "table of content containing non Page/Pages object"},
      {"node not a dictionary", Document({kCatalog, "<</Type /Pages /Kids [3 0 R] /Count 1>>", "[1 2]"}),
       "node not a dictionary"},
      {"pages direct", BuildPdf({"<</Type /Catalog /Pages <</Type /Pages /Kids [] /Count 0>> >>"}, "/Root 1 0 R").bytes,
       "pages in catalog should be a reference"},
      {"count missing", Document({kCatalog, "<</Type /Pages /Kids []>>"}), "pages count invalid"},
      {"pages not a dictionary", Document({kCatalog, "[1]"}), "pages object invalid"},
      {"catalog not a dictionary", Document({"(x)"}), "invalid catalog"},
      {"missing trailer root", BuildPdf({kCatalog}).bytes, "invalid Root (trailer: Dict(\"Size\": 2, ))"},
  };
  for (const auto& c : cases) {
    auto r = Open(c.pdf);
    // The error has to come from the open itself, before a page is asked for.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(ReaderPageTree, PageNumbersOutsideTheDocument) {
  auto r = Open(OnePage(""));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->GetPage(0).error().message(), "page numbering must start at 1");
  EXPECT_EQ((*r)->GetPage(-3).error().message(), "page numbering must start at 1");
  EXPECT_EQ((*r)->GetPage(2).error().message(), "invalid page number (page count too short)");
  EXPECT_EQ((*r)->PageFromIndirectObject(nullptr).error().message(), "page not found");
  EXPECT_FALSE(*(*r)->IsEncrypted());
  EXPECT_EQ((*r)->GetEncryptionMethod(), "");
  // Decrypting a file that is not encrypted is an error, not a silent success.
  EXPECT_EQ((*r)->Decrypt("x").error().message(), "check encryption first");
}

TEST(ReaderPageTree, TypeIsAddedWhereTheWalkAssumesIt) {
  auto r = Open(Document({kCatalog, "<</Kids [3 0 R] /Count 1>>", kPage}));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->pages->Get("Type")->WriteString(), "/Pages");
  // The last key, so it was added behind /Kids and /Count from the file.
  EXPECT_EQ((*r)->pages->Keys().back(), "Type");
}

TEST(ReaderPageTree, CatalogEntriesResolveDeep) {
  auto r = Open(Document({"<</Type /Catalog /Pages 2 0 R /PageLabels 4 0 R>>", "<</Type /Pages /Kids [3 0 R] /Count 1>>",
                          kPage, "<</Nums [0 5 0 R]>>", "<</S /D>>"}));
  ASSERT_TRUE(r);
  auto labels = (*r)->GetPageLabels();
  ASSERT_TRUE(labels);
  // The entry may still be wrapped in its indirect object, hence the trace before the cast.
  auto dict = core::As<core::PdfObjectDictionary>(core::TraceToDirectObject(*labels));
  ASSERT_TRUE(dict);
  auto nums = core::As<core::PdfObjectArray>(dict->Get("Nums"));
  ASSERT_TRUE(nums);
  EXPECT_TRUE(core::As<core::PdfIndirectObject>(nums->Get(1)));  // the reference was replaced
  // A catalog entry that is absent gives a null object and no error.
  EXPECT_EQ(*(*r)->GetOCProperties(), nullptr);
  EXPECT_TRUE((*r)->GetTrailer());
}

// A page at every level of a chain of Pages nodes, the media box only on the root: the open
// and the inherited lookups stay linear and use no recursion.
std::string deepChain(int depth) {
  std::vector<std::string> bodies = {kCatalog};
  // Pages node k is object 2k, its page object 2k+1.
  for (int k = 1; k <= depth; ++k) {
    // For depth 3 the nodes are 2, 4, 6 and the pages 3, 5, 7: node 2 lists 3 and 4, and node 6,
    // the last, just 7. A node's own page comes before the deeper node, so page i hangs from node
    // i.
    std::string kids = std::to_string(2 * k + 1) + " 0 R";
    if (k < depth) kids += " " + std::to_string(2 * k + 2) + " 0 R";
    std::string parent = k == 1 ? "/MediaBox [0 0 300 400] /Resources <</Font <</F1 1 0 R>> >>"
                                : "/Parent " + std::to_string(2 * k - 2) + " 0 R";
    // /Count 1 holds just for the last node; the reader counts leaves, so the test still expects
    // depth pages.
    bodies.push_back("<</Type /Pages /Kids [" + kids + "] /Count 1 " + parent + ">>");
    bodies.push_back("<</Type /Page /Parent " + std::to_string(2 * k) + " 0 R>>");
  }
  return Document(bodies);
}

TEST(ReaderPageTree, DeepChainOpensAndInheritsForEveryPage) {
  // Page i takes its box from i levels up. Climbing anew for every page would cost 100000 * 100001
  // / 2, about 5 billion steps, and a stack frame per level could exhaust the stack.
  const int depth = 100000;
  auto r = Open(deepChain(depth));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(*(*r)->GetNumPages(), depth);
  for (int i = 1; i <= depth; ++i) {
    auto page = *(*r)->GetPage(i);
    auto box = page->GetMediaBox();
    ASSERT_TRUE(box) << i;
    ASSERT_EQ(box->Ury, 400) << i;
    ASSERT_TRUE(page->Resources->HasFontByName("F1")) << i;
  }
}

TEST(ReaderPageTree, ParentCycleOutsideTheTreeEndsTheChain) {
  // The root's own /Parent leads into a cycle that the walk never rewrites.
  auto pdf = Document({kCatalog, "<</Type /Pages /Kids [3 0 R] /Count 1 /Parent 4 0 R>>", kPage,
                       "<</Parent 5 0 R>>", "<</Parent 4 0 R>>"});
  // The climb goes 3, 2, 4, 5 and would then return to 4, so the lookup has to end there by
  // itself.
  auto o = FirstPage(pdf);
  ASSERT_TRUE(o.page);
  EXPECT_EQ(o.page->GetMediaBox().error().message(), "media box not defined");
  EXPECT_TRUE(o.page->Resources->primitive);
}

TEST(ReaderPageTree, ReaderFreesItsCyclicGraph) {
  // Weak, so that the test's own handles do not keep alive what it expects to be freed.
  std::weak_ptr<core::PdfObjectDictionary> pageDict, rootDict;
  {
    auto r = Open(Document({kCatalog, "<</Type /Pages /Kids [3 0 R] /Count 1>>",
                            "<</Type /Page /Parent 2 0 R /Contents 4 0 R /Resources <</XObject <</X 5 0 R>> >> >>",
                            Stream("BT ET"), Stream("q Q", "/Subtype /Form /Resources <</XObject <</X 5 0 R>> >>")}));
    ASSERT_TRUE(r);
    auto page = *(*r)->GetPage(1);
    // Content and form are loaded first, so that whatever the page keeps of them belongs to the
    // graph too. Form 5 names itself as X, and page and root refer to each other.
    ASSERT_TRUE(page->GetAllContentStreams());
    ASSERT_TRUE(*page->Resources->GetXObjectFormByName("X"));
    pageDict = page->pageDict;
    rootDict = (*r)->pages;
  }
  // Checked after the block has destroyed the reader, since reference counts alone do not free a
  // cycle.
  EXPECT_TRUE(pageDict.expired());
  EXPECT_TRUE(rootDict.expired());
}

}  // namespace
}  // namespace doriziveze::model
