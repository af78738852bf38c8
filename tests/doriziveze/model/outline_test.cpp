/*
 * Small PDFs are written as text, opened with the reader, and their outlines checked in three
 * forms: the linked node tree, the flattened list of nodes and text lines, and the nested plain
 * entries. The fixtures put the outline root at object 4 and its items from 5 on, so the links
 * between items are object numbers counted by hand. Damaged outlines must still give an open
 * document, with the items that could be read or with no outline at all. The last test builds file
 * specifications straight from objects, without a document.
 */
#include "doriziveze/model/outline.h"

#include <gtest/gtest.h>

#include "doriziveze/common/result.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/model/filespec.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using namespace testing;
using core::MakeArray;
using core::MakeDict;
using core::MakeIndirectObject;
using core::MakeInteger;
using core::MakeName;
using core::MakeString;

// Catalog 1 (with catalogExtra), pages 2, page 3, then `more` as objects 4, 5, ...
std::string WithCatalog(const std::string& catalogExtra, const std::vector<std::string>& more) {
  // These three bodies take the numbers 1 to 3. Adding or removing one shifts every "4 0 R" and
  // later reference written in the tests.
  std::vector<std::string> bodies = {"<</Type /Catalog /Pages 2 0 R " + catalogExtra + ">>",
                                     "<</Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792]>>",
                                     "<</Type /Page /Parent 2 0 R>>"};
  bodies.insert(bodies.end(), more.begin(), more.end());
  return Document(bodies);
}

// Takes the text half of the pair. A "+" line opens a list of children, and each level below
// indents by two more spaces.
std::vector<std::string> Flat(const PdfReader& r) { return r.GetOutlinesFlattened().second; }

TEST(Outlines, TreeViewsKeepDocumentOrderAndNesting) {
  // Root 4: A (5, children 7 and 8) and B (6).
  auto r = Open(WithCatalog("/Outlines 4 0 R",
                            {"<</Type /Outlines /First 5 0 R /Last 6 0 R /Count 4>>",
                             "<</Title (A) /Parent 4 0 R /Next 6 0 R /First 7 0 R /Last 8 0 R /Dest [3 0 R /XYZ 100 700 0]>>",
                             "<</Title <FEFF0042> /Parent 4 0 R /Prev 5 0 R /A <</S /GoTo /D [3 0 R /FitH 500]>>>>",
                             "<</Title (A1) /Parent 5 0 R /Next 8 0 R /Dest [0 /Fit]>>",
                             "<</Title (A2) /Parent 5 0 R /Prev 7 0 R /Dest [5 /FitV 7]>>"}));
  ASSERT_TRUE(r) << r.error().message();
  // Four titles and two "+" lines, one for the root's children and one for A's. The node list has
  // no entry for the "+" lines, hence 4 nodes against 6 texts.
  EXPECT_EQ(Flat(**r), (std::vector<std::string>{"+", "  A", "  +", "    A1", "    A2", "  B"}));
  auto [nodes, texts] = (*r)->GetOutlinesFlattened();
  ASSERT_EQ(nodes.size(), 4u);
  auto* root = (*r)->GetOutlineTree();
  ASSERT_NE(root, nullptr);
  EXPECT_NE(dynamic_cast<PdfOutline*>(root->GetContext()), nullptr);
  EXPECT_EQ(root->First, nodes[0]);
  // Nodes come parent first, then children, then the next sibling: A, A1, A2, B. So index 3 is B,
  // the root's last child, and index 2 is A2, the last child of A.
  EXPECT_EQ(root->Last, nodes[3]);
  EXPECT_EQ(nodes[0]->Last, nodes[2]);
  auto* a2 = dynamic_cast<PdfOutlineItem*>(nodes[2]->GetContext());
  EXPECT_EQ(a2->Prev, nodes[1]);
  EXPECT_EQ(a2->Parent, nodes[0]);

  auto o = (*r)->GetOutlines();
  ASSERT_TRUE(o);
  ASSERT_EQ(o->Entries.size(), 2u);
  const auto& a = o->Entries[0];
  EXPECT_EQ(a.Title, "A");
  EXPECT_EQ(a.Dest.Mode, "XYZ");
  EXPECT_EQ(a.Dest.X, 100);
  EXPECT_EQ(a.Dest.Y, 700);
  // A names its page by reference and gets the very object held in pageList, compared by pointer.
  // A1 below names the same page by the zero-based number 0.
  EXPECT_EQ(a.Dest.PageObj, (*r)->pageList[0]);
  ASSERT_EQ(a.Entries.size(), 2u);
  EXPECT_EQ(a.Entries[0].Dest.PageObj, (*r)->pageList[0]);
  EXPECT_EQ(a.Entries[1].Dest.Page, 5);  // past the last page: no page object
  EXPECT_EQ(a.Entries[1].Dest.PageObj, nullptr);
  EXPECT_EQ(a.Entries[1].Dest.X, 7);
  EXPECT_EQ(o->Entries[1].Title, "B");  // UTF-16BE title decoded
  EXPECT_EQ(o->Entries[1].Dest.Mode, "FitH");  // from the action's D
  EXPECT_EQ(o->Entries[1].Dest.Y, 500);
}

TEST(Outlines, DestinationModes) {
  // This reader only serves the malformed destinations at the end; each well-formed case opens a
  // document of its own.
  auto r = Open(WithCatalog("", {}));
  ASSERT_TRUE(r);
  struct Case {
    std::string dest;
    std::string mode;
    double x, y, zoom;
  };
  // XYZ takes its numbers only when all three are there: with two, the mode stays XYZ and the
  // coordinates stay 0. FitR and a mode that is not a name come out as Fit, while FitH without a
  // number keeps its mode with Y at 0.
  const Case cases[] = {{"[3 /XYZ 100 700 0]", "XYZ", 100, 700, 0}, {"[0 /XYZ 100 700]", "XYZ", 0, 0, 0},
                        {"[0 /FitR 0 0 10 10]", "Fit", 0, 0, 0},    {"[0 /FitBH 9]", "FitBH", 0, 9, 0},
                        {"[0 /FitBV 8.5]", "FitBV", 8.5, 0, 0},      {"[0 /FitB]", "FitB", 0, 0, 0},
                        {"[0 (x)]", "Fit", 0, 0, 0},                  {"[0 /FitH]", "FitH", 0, 0, 0}};
  for (const auto& c : cases) {
    // Destinations as array objects parsed through a one-object document.
    auto doc = Open(WithCatalog("/D " + c.dest, {}));
    ASSERT_TRUE(doc);
    auto d = newOutlineDestFromPdfObject((*doc)->catalog->Get("D"), **doc);
    ASSERT_TRUE(d) << c.dest;
    EXPECT_EQ(d->Mode, c.mode) << c.dest;
    EXPECT_EQ(d->X, c.x) << c.dest;
    EXPECT_EQ(d->Y, c.y) << c.dest;
    EXPECT_EQ(d->Zoom, c.zoom) << c.dest;
  }
  struct Bad {
    core::PdfObjectPtr dest;
    std::string error;
  };
  // One value per check, in the order the checks must run: the type of the whole, then the length,
  // then the page. The last array has two elements, so it gets past the length check and fails on
  // its first element.
  const Bad bad[] = {{MakeName("Fit"), "outline destination object must be an array"},
                     {MakeArray({MakeInteger(0)}), "invalid outline destination array length: 1"},
                     {MakeArray({MakeName("Fit"), MakeInteger(5)}), "invalid outline destination page: *core.PdfObjectName"}};
  for (const auto& b : bad) {
    auto d = newOutlineDestFromPdfObject(b.dest, **r);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), b.error);
  }
}

TEST(Outlines, FaultsDropOnlyWhatTheyReach) {
  struct Case {
    const char* name;
    std::vector<std::string> items;  // objects 5.., root 4 has /First 5 0 R
    std::vector<std::string> flat;
  };
  // In the third case object 6 has no title, so it gets no line of its own, but its child X still
  // appears one level down; its Next, object 7, is never reached. In the last two cases a link to
  // an object already visited adds nothing, not even a "+" line.
  const Case cases[] = {
      {"first child with a numeric title drops the parent's children",
       {"<</Title (P) /First 6 0 R>>", "<</Title 5 /Next 7 0 R>>", "<</Title (Q)>>"},
       {"+", "  P"}},
      {"a bad Count ends the chain before it",
       {"<</Title (A) /Next 6 0 R /First 8 0 R>>", "<</Title (B) /Next 7 0 R>>", "<</Title (C) /Count 1.0>>",
        "<</Title (A1)>>"},
       {"+", "  A", "  +", "    A1", "  B"}},
      {"a title-less sibling ends the chain after its own children",
       {"<</Title (A) /Next 6 0 R>>", "<</First 8 0 R /Next 7 0 R>>", "<</Title (lost)>>", "<</Title (X)>>"},
       {"+", "  A", "  +", "    X"}},
      {"Next back to an earlier sibling ends the chain",
       {"<</Title (A) /Next 6 0 R>>", "<</Title (B) /Next 5 0 R /First 6 0 R>>"},
       {"+", "  A", "  B"}},
      {"title-less nodes pointing at each other end",
       {"<</First 6 0 R>>", "<</First 5 0 R>>"},
       {"+", "  +"}},
  };
  for (const auto& c : cases) {
    // The root goes in first and becomes object 4, so that the items start at 5.
    std::vector<std::string> more = {"<</First 5 0 R>>"};
    more.insert(more.end(), c.items.begin(), c.items.end());
    auto r = Open(WithCatalog("/Outlines 4 0 R", more));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(Flat(**r), c.flat) << c.name;
  }
}

TEST(Outlines, BadRootLeavesTheDocumentWithoutOutlines) {
  struct Case {
    std::string catalog;
    std::vector<std::string> more;
    std::string loaderError;  // empty: no outline and no error
  };
  // A direct value that is no dictionary, such as 5, counts as no outline, while a reference to an
  // object that is no dictionary is a loader error.
  const Case cases[] = {
      {"", {}, ""},
      {"/Outlines null", {}, ""},
      {"/Outlines 5", {}, ""},
      {"/Outlines 4 0 R", {"(x)"}, "outline indirect object should contain a dictionary"},
      {"/Outlines 4 0 R", {"<</Count (3)>>"}, "not a number"},
      {"/Outlines 4 0 R", {"<</Title 7>>"}, "title not a string (*core.PdfObjectInteger)"},
  };
  for (const auto& c : cases) {
    auto r = Open(WithCatalog(c.catalog, c.more));
    ASSERT_TRUE(r) << c.catalog;
    EXPECT_EQ((*r)->GetOutlineTree(), nullptr);
    auto o = (*r)->GetOutlines();
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().message(), "the specified reader does not have an outline tree");
    // Opening succeeds even for a broken root, so the loader is called directly to see its error.
    // When there is simply no outline it succeeds with a null pointer.
    auto direct = (*r)->loadOutlines();
    if (c.loaderError.empty()) {
      ASSERT_TRUE(direct);
      EXPECT_EQ(*direct, nullptr);
    } else {
      ASSERT_FALSE(direct) << c.catalog;
      EXPECT_EQ(direct.error().message(), c.loaderError);
    }
  }
  // A whole real number is accepted as the root's Count, although the Count of 1.0 on an item in
  // the test above ends its chain.
  auto real = Open(WithCatalog("/Outlines <</Count 3.0>>", {}));
  ASSERT_TRUE(real);
  auto* root = dynamic_cast<PdfOutline*>((*real)->GetOutlineTree()->GetContext());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Count, 3);
}

// A chain or a nesting made at test time: n items, each the Next (or First) of the one before.
std::string Generated(int n, bool nested) {
  std::vector<std::string> more = {"<</First 5 0 R>>"};
  for (int i = 0; i < n; ++i) {
    // Item i is object 5 + i, so its successor is 6 + i: with n = 3, item 0 links to 6, item 1 to
    // 7, and item 2 has no link.
    std::string link = i + 1 < n ? (nested ? " /First " : " /Next ") + std::to_string(6 + i) + " 0 R" : "";
    more.push_back("<</Title (i" + std::to_string(i) + ")" + link + ">>");
  }
  return WithCatalog("/Outlines 4 0 R", more);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int kSiblings = 20000;  // the stack depth is what matters, not the count
#else
constexpr int kSiblings = 200000;
#endif

TEST(Outlines, LongChainsAndDeepNestingUseNoStack) {
  auto wide = Open(Generated(kSiblings, false));
  ASSERT_TRUE(wide);
  // The extra line is the single "+" that opens the root's children.
  EXPECT_EQ(Flat(**wide).size(), static_cast<std::size_t>(kSiblings) + 1);
  auto o = (*wide)->GetOutlines();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Entries.size(), static_cast<std::size_t>(kSiblings));

  // Nesting stops at the limit; what lies deeper is left out.
  auto deep = Open(Generated(100000, true));
  ASSERT_TRUE(deep);
  auto [nodes, texts] = (*deep)->GetOutlinesFlattened();
  // Each level holds exactly one node, so the node count equals the depth reached. The 100000
  // levels must stay above the limit for this to test the cut.
  EXPECT_EQ(nodes.size(), static_cast<std::size_t>(common::Limits::Default().maxNodeDepth));
  auto plain = (*deep)->GetOutlines();
  ASSERT_TRUE(plain);
}

TEST(Filespecs, LoadKeepsValuesRaw) {
  auto notSpec = NewPdfFilespecFromObj(MakeString("file.txt"));
  ASSERT_FALSE(notSpec);
  EXPECT_TRUE(common::Is(notSpec.error(), core::ErrTypeError));
  EXPECT_EQ(notSpec.error().message(), "type check error");

  auto dict = MakeDict();
  dict->Set("Type", MakeName("Foo"));
  dict->Set("F", MakeString("../../etc/passwd"));
  dict->Set("Extra", MakeInteger(1));
  auto direct = NewPdfFilespecFromObj(dict);
  ASSERT_TRUE(direct);
  EXPECT_EQ((*direct)->container, dict);
  EXPECT_EQ((*direct)->getDict(), dict);
  // F is the dictionary's own object, compared by pointer, so the path text is kept as given. The
  // Type of Foo does not stop the load, but the Type field stays null.
  EXPECT_EQ((*direct)->F, dict->Get("F"));
  EXPECT_EQ((*direct)->Type, nullptr);

  auto ind = MakeIndirectObject(dict);
  auto held = NewPdfFilespecFromObj(ind);
  ASSERT_TRUE(held);
  // The container is the object passed in, here the indirect wrapper and not the dictionary inside
  // it.
  EXPECT_EQ((*held)->container, ind);
  auto wrapped = NewPdfFilespecFromObj(MakeIndirectObject(MakeIndirectObject(dict)));
  ASSERT_TRUE(wrapped);  // traced through, though getDict cannot serve it
  EXPECT_EQ((*wrapped)->getDict(), nullptr);
  EXPECT_FALSE(NewPdfFilespecFromObj(MakeIndirectObject(MakeInteger(3))));
}

}  // namespace
}  // namespace doriziveze::model
