/*
 * One-page PDFs are built from text and opened, and the page's attributes and content are compared
 * with tables of expected values. MediaBox and Resources are looked up through the page's
 * ancestors, while CropBox and Rotate count only on the page itself. Errors surface at different
 * moments: bad resources fail the opening, a bad MediaBox shows when it is asked for, and a bad
 * optional attribute is just absent. The content tests cover decoding, joining and the document's
 * limit on decoded bytes.
 */
#include "doriziveze/model/page.h"

#include <gtest/gtest.h>

#include "doriziveze/core/errors.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using namespace testing;

TEST(PageInheritance, MediaBoxAndResourcesComeFromAncestors) {
  struct Case {
    const char* name;
    std::string pdf;
    const char* mediaBox;  // "LLX LLY URX URY" or the error
    // Tells whose resources the page ended up with, since F1 is only ever listed by an ancestor.
    // An empty dictionary on the page hides the ancestor's font, but a null does not.
    bool hasFont;
  } cases[] = {
      {"from the parent", OnePage("", {}, "/MediaBox [0 0 612 792] /Resources <</Font <</F1 4 0 R>> >>"), "0 0 612 792",
       true},
      {"own beats inherited", OnePage("/MediaBox [1 2 3 4] /Resources <<>>", {}, "/MediaBox [0 0 612 792] /Resources <</Font <</F1 4 0 R>> >>"),
       "1 2 3 4", false},
      {"nowhere", OnePage("", {}, ""), "media box not defined", false},
      {"page resources null", OnePage("/Resources null", {}, "/Resources <</Font <</F1 4 0 R>> >>"),
       "media box not defined", true},
      // An ancestor's /Resources that resolves to null is absent, as on the page.
      {"ancestor resources null",
       Document({"<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [3 0 R] /Count 1 /Resources <</Font <</F1 1 0 R>> >>>>",
                 "<</Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 /Resources 9 0 R>>", "<</Type /Page /Parent 3 0 R>>"}),
       "media box not defined", true},
      {"parent box by reference", OnePage("", {"[0 0 10 20]"}, "/MediaBox 4 0 R"), "0 0 10 20", false},
      {"parent box not an array", OnePage("", {}, "/MediaBox 5"), "invalid media box", false},
      {"parent box element by reference", OnePage("", {"7"}, "/MediaBox [0 0 4 0 R 1]"), "not a number", false},
      {"own box not an array", OnePage("/MediaBox (x)"), "page MediaBox not an array", false},
      {"own box short", OnePage("/MediaBox [0 0 1]"), "invalid rectangle array, len != 4", false},
  };
  for (const auto& c : cases) {
    auto o = FirstPage(c.pdf);
    ASSERT_TRUE(o.page) << c.name;
    auto box = o.page->GetMediaBox();
    // Box and error share one string, so a single column in the table covers both outcomes.
    std::string got = box ? fmt::format("{} {} {} {}", box->Llx, box->Lly, box->Urx, box->Ury) : box.error().message();
    EXPECT_EQ(got, c.mediaBox) << c.name;
    // Resources must be set even where neither the page nor its parent has any, as in the
    // "nowhere" case.
    ASSERT_TRUE(o.page->Resources) << c.name;
    EXPECT_EQ(o.page->Resources->HasFontByName("F1"), c.hasFont) << c.name;
  }
  auto o = FirstPage(OnePage("", {"7"}, "/MediaBox [0 0 4 0 R 1]"));
  // The table compares only the message; this checks that the error can also be matched by its
  // identity.
  EXPECT_TRUE(common::Is(o.page->GetMediaBox().error(), core::ErrNotANumber));
}

TEST(PageInheritance, BadResourcesStillFailTheOpen) {
  struct Case {
    std::string pdf;
    const char* error;
  } cases[] = {
      {OnePage("/Resources 5"), "invalid resource dictionary (*core.PdfObjectInteger)"},
      {OnePage("/Resources [1]"), "invalid resource dictionary (*core.PdfObjectArray)"},
      {OnePage("", {}, "/Resources 5"), "invalid resource dict"},
  };
  for (const auto& c : cases) {
    // The page's own bad value is reported with its type, an ancestor's without it.
    auto r = Open(c.pdf);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(PageAttributes, OwnValuesOnlyAndBadOnesLeftAbsent) {
  // A parent's /CropBox and /Rotate are not inherited.
  auto inherited = FirstPage(OnePage("", {}, "/MediaBox [0 0 1 1] /CropBox [0 0 1 1] /Rotate 90"));
  ASSERT_TRUE(inherited.page);
  EXPECT_FALSE(inherited.page->CropBox);
  EXPECT_FALSE(inherited.page->Rotate);

  struct Case {
    const char* extra;
    // nullopt means the page has no rotation set. Whole reals such as 90.0 and -270.0 convert to
    // integers; 90.5 has a fraction and 1e300 is beyond 64 bits, so both are left absent.
    std::optional<std::int64_t> rotate;
    bool cropBox;
    bool lastModified;
  } cases[] = {
      {"/Rotate 90 /CropBox [0 0 5 5] /LastModified (D:20200102030405Z)", 90, true, true},
      {"/Rotate 90.0", 90, false, false},
      {"/Rotate -270.0", -270, false, false},
      {"/Rotate 90.5", std::nullopt, false, false},
      {"/Rotate 1e300", std::nullopt, false, false},
      {"/Rotate /R90", std::nullopt, false, false},
      {"/LastModified (D:2020)", std::nullopt, false, false},
      {"/LastModified 2020", std::nullopt, false, false},
      {"/CropBox [0 0 5]", std::nullopt, false, false},
      {"/CropBox 3 /BleedBox (x) /TrimBox [1 2 3 /x] /ArtBox null", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    auto o = FirstPage(OnePage(c.extra));
    ASSERT_TRUE(o.page) << c.extra;
    EXPECT_EQ(o.page->Rotate, c.rotate) << c.extra;
    EXPECT_EQ(o.page->CropBox.has_value(), c.cropBox) << c.extra;
    EXPECT_EQ(o.page->LastModified.has_value(), c.lastModified) << c.extra;
    // One check does for the three boxes because no case gives a usable one: they are missing, of
    // the wrong type, null, or hold an element that is not a number.
    EXPECT_FALSE(o.page->BleedBox || o.page->TrimBox || o.page->ArtBox) << c.extra;
  }
}

// Streams are joined with one space, so the last operator of one and the first of the next stay
// separate tokens: BT and ET give "BT ET".
TEST(PageContent, StreamsAreDecodedAndJoined) {
  struct Case {
    const char* name;
    std::string pdf;
    const char* joined;  // or the error
  } cases[] = {
      {"two streams", OnePage("/Contents [4 0 R 5 0 R]", {Stream("BT"), FlateStream("ET")}), "BT ET"},
      {"one stream", OnePage("/Contents 4 0 R", {FlateStream("q 1 0 0 1 0 0 cm Q")}), "q 1 0 0 1 0 0 cm Q"},
      {"array by reference", OnePage("/Contents 4 0 R", {"[5 0 R]", Stream("BT")}), "BT"},
      {"no contents", OnePage(""), ""},
      {"a string", OnePage("/Contents (0 g)"), "0 g"},
      {"null element", OnePage("/Contents [4 0 R null]", {Stream("BT")}),
       "invalid content stream object holder (*core.PdfObjectNull)"},
      {"missing stream", OnePage("/Contents 9 0 R"), "invalid content stream object holder (*core.PdfObjectNull)"},
      {"number", OnePage("/Contents [5]"), "invalid content stream object holder (*core.PdfObjectInteger)"},
  };
  for (const auto& c : cases) {
    auto o = FirstPage(c.pdf);
    ASSERT_TRUE(o.page) << c.name;
    auto all = o.page->GetAllContentStreams();
    // One bad element fails the whole call: the good stream before the null yields no partial
    // text. A reference to an object that does not exist reads as null and gives the same message.
    EXPECT_EQ(all ? *all : all.error().message(), c.joined) << c.name;
  }
}

// A stream listed several times in /Contents is decoded once: one buffer at each of its
// places, counted once against the document's decoded bytes.
TEST(PageContent, AStreamListedTwiceIsDecodedAndCountedOnce) {
  // With 4000 bytes the limit is 12000. Decoding once per call uses about 8000 over the two calls;
  // decoding at each of the three places would use 12000 in the first call alone.
  const std::string content(4000, ' ');
  const std::string pdf = OnePage("/Contents [4 0 R 5 0 R 4 0 R 4 0 R]", {FlateStream(content), Stream("q")});
  common::Limits limits;
  // Three decodings of the stream would pass it; this call and the join below make two.
  limits.maxDocumentDecodedBytes = 3 * content.size();
  auto r = Open(pdf, limits);
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto page = (*r)->GetPage(1);
  ASSERT_TRUE(page.ok());
  auto buffers = (*page)->GetContentBuffers();
  ASSERT_TRUE(buffers.ok()) << buffers.error().message();
  ASSERT_EQ(buffers->size(), 4u);
  // These compare pointers, not bytes: places 0, 2 and 3 share one buffer.
  EXPECT_EQ((*buffers)[0], (*buffers)[2]);
  EXPECT_EQ((*buffers)[0], (*buffers)[3]);
  EXPECT_EQ((*buffers)[0]->size(), content.size());
  EXPECT_EQ(std::string((*buffers)[1]->begin(), (*buffers)[1]->end()), "q");
  // The joined text still holds every place.
  auto all = (*page)->GetAllContentStreams();
  ASSERT_TRUE(all.ok()) << all.error().message();
  // Three times 4000 spaces, one byte for "q", and three separators between the four places make
  // 12004.
  EXPECT_EQ(all->size(), 3 * content.size() + 1 + 3);
}

TEST(PageContent, NewPageIsEmptyAndStandsAlone) {
  auto p = NewPdfPage();
  // The indirect object wraps the same dictionary that pageDict points to, so a change through one
  // is seen through the other.
  EXPECT_EQ(p->primitive->Inner, p->pageDict);
  EXPECT_EQ(p->GetMediaBox().error().message(), "media box not defined");
  EXPECT_EQ(*p->GetAllContentStreams(), "");
  // Resources itself exists on a new page; only its Font entry is unset.
  EXPECT_EQ(p->Resources->Font, nullptr);
}

}  // namespace
}  // namespace doriziveze::model
