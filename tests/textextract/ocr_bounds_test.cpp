// What a reader's OCR may spend: one image's CPU time, a document's, and the memory an image is
// read in; each cut names what was not read. The bounds are shrunk to a nanosecond here, which
// has always passed by the engine's first word, and the extraction runs in this process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../e2e/hostile_fixtures.h"
#include "ocr/ocr.h"
#include "pdfiumw/pdfiumw.h"
#include "textextract/readers.h"
#include "textextract/textextract.h"

namespace {

using std::chrono::nanoseconds;

// One line of text rendered by ImageMagick as a PNG of 1400 x 160 pixels.
std::string textPng(const std::string& text) {
  const std::string out = ::testing::TempDir() + "ocr_bounds_" + std::to_string(::getpid()) + ".png";
  const std::string cmd = "/usr/bin/convert -size 1400x160 xc:white -font DejaVu-Sans -pointsize 44 "
                          "-fill black -annotate +20+100 '" + text + "' -density 300 " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::stringstream ss;
  ss << std::ifstream(out, std::ios::binary).rdbuf();
  std::remove(out.c_str());
  return ss.str();
}

// A PDF of one page for each image, each image drawn over its page as 8-bit gray; the same
// image twice is one object drawn on two pages.
std::string pdfOfImages(const std::vector<const pdfiumw::PageImage*>& pages) {
  hostile::detail::PdfObjects o;
  const int catalog = o.Reserve();
  const int tree = o.Reserve();
  std::vector<std::pair<const pdfiumw::PageImage*, int>> objects;
  std::string kids;
  for (const pdfiumw::PageImage* img : pages) {
    int ref = 0;
    for (const auto& [known, n] : objects) {
      if (known == img) ref = n;
    }
    if (ref == 0) {
      ref = o.Add(hostile::detail::Stream(
          "/Type /XObject /Subtype /Image /Width " + std::to_string(img->width) + " /Height " +
              std::to_string(img->height) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
          std::string(img->gray.begin(), img->gray.end())));
      objects.emplace_back(img, ref);
    }
    const int contents = o.Add(hostile::detail::Stream("", "q 560 0 0 64 26 600 cm /Im1 Do Q"));
    const std::string page = hostile::detail::Ref(o.Add(
        "<< /Type /Page /Parent " + hostile::detail::Ref(tree) + " /MediaBox [0 0 612 792] /Resources "
        "<< /XObject << /Im1 " + hostile::detail::Ref(ref) + " >> >> /Contents " +
        hostile::detail::Ref(contents) + " >>"));
    kids += (kids.empty() ? "" : " ") + page;
  }
  o.Set(catalog, "<< /Type /Catalog /Pages " + hostile::detail::Ref(tree) + " >>");
  o.Set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  return o.Pdf();
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class OcrBounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* line : {"Employee SSN 078-05-1120", "Jane Roe 219-09-9999", "John Doe 457-55-5462"}) {
      pngs_.push_back(textPng(line));
      auto img = pdfiumw::DecodeImage(pngs_.back());
      ASSERT_TRUE(img) << img.error().message();
      images_.push_back(std::move(*img));
    }
  }
  void TearDown() override {
    textextract::readers::SetOcrBoundsForTesting(nanoseconds(0), nanoseconds(0));
    pdfiumw::SetDocumentBoundsForTesting(0, std::chrono::milliseconds(0));
  }
  static textextract::Extraction extract(const char* mimetype, const std::string& in) {
    return textextract::readers::extractHere(mimetype, in, std::chrono::milliseconds(0), [](bool) {});
  }
  static std::vector<std::string> pngs_;
  static std::vector<pdfiumw::PageImage> images_;
};
std::vector<std::string> OcrBounds::pngs_;
std::vector<pdfiumw::PageImage> OcrBounds::images_;

TEST_F(OcrBounds, EachCutSaysWhatWasNotRead) {
  const std::string three = pdfOfImages({&images_[0], &images_[1], &images_[2]});
  struct Case {
    const char* name;
    const char* mimetype;
    const std::string& in;
    nanoseconds image, document;
    std::vector<std::string> problems;
    bool ok;
  };
  const Case kCases[] = {
      {"an image over its time", textextract::kMimePNG, pngs_[0], nanoseconds(1), nanoseconds(0),
       {"ocr: an image's OCR used its time (0 s)"}, false},
      {"an image over the document's time", textextract::kMimePNG, pngs_[0], nanoseconds(0), nanoseconds(1),
       {"ocr: the document's OCR used its time (0 s); 1 of 1 images not read"}, false},
      {"each image of a PDF over its time", textextract::kMimePDF, three, nanoseconds(1), nanoseconds(0),
       {"ocr: an image's OCR used its time (0 s); 3 of 3 images cut short"}, true},
      {"a PDF over its document's time", textextract::kMimePDF, three, nanoseconds(0), nanoseconds(1),
       {"ocr: the document's OCR used its time (0 s); 3 of 3 images not read"}, true},
      {"within both", textextract::kMimePDF, three, nanoseconds(0), nanoseconds(0), {}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    textextract::readers::SetOcrBoundsForTesting(c.image, c.document);
    textextract::Extraction x = extract(c.mimetype, c.in);
    EXPECT_EQ(textextract::ProblemLines(x.problems), c.problems);
    EXPECT_EQ(x.ok, c.ok) << x.error;
    if (!c.ok) {
      EXPECT_EQ(x.error, c.problems[0]);
    }
    if (c.problems.empty()) {
      EXPECT_NE(x.text.find("078-05-1120"), std::string::npos) << x.text;
      EXPECT_NE(x.text.find("457-55-5462"), std::string::npos) << x.text;
    }
  }
}

// The same image on a later page goes to OCR once: its text comes once, and it is one image
// of the count.
TEST_F(OcrBounds, ImageDrawnAgainOnALaterPageIsReadOnce) {
  const std::string pdf = pdfOfImages({&images_[0], &images_[1], &images_[0], &images_[0]});
  textextract::Extraction x = extract(textextract::kMimePDF, pdf);
  EXPECT_TRUE(x.problems.empty()) << textextract::ProblemLine(x.problems[0]);
  EXPECT_EQ(count(x.text, "078-05-1120"), 1u) << x.text;
  EXPECT_EQ(count(x.text, "219-09-9999"), 1u) << x.text;

  textextract::readers::SetOcrBoundsForTesting(nanoseconds(0), nanoseconds(1));
  x = extract(textextract::kMimePDF, pdf);
  EXPECT_EQ(textextract::ProblemLines(x.problems), std::vector<std::string>{"ocr: the document's OCR used its time (0 s); 2 of 2 images not read"});
}

// An image whose OCR would need more memory than a document may hold is read shrunk to fit.
TEST_F(OcrBounds, ImageOverTheMemoryOfADocumentIsReadShrunk) {
  const uint64_t pixels = static_cast<uint64_t>(images_[0].width) * static_cast<uint64_t>(images_[0].height);
  pdfiumw::SetDocumentBoundsForTesting(ocr::MemoryFor(pixels / 4, 0), std::chrono::milliseconds(0));
  textextract::Extraction x = extract(textextract::kMimePNG, pngs_[0]);
  EXPECT_TRUE(x.ok) << x.error;
  EXPECT_EQ(textextract::ProblemLines(x.problems), std::vector<std::string>{std::string("ocr: 1 of 1 images ") + textextract::kOcrReducedScale});
}

// A reply's text, and its page texts together, are cut to the bound at the start of a UTF-8
// sequence, and the cut is a problem.
TEST(ReplyBound, TextAndPagesAreCutAtASequenceStart) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> pages;
    std::string wantText;
    std::vector<std::string> wantPages;
  };
  const Case kCases[] = {
      {"within", "abcdef", {"abc", "def"}, "abcdef", {"abc", "def"}},
      {"text over", "abcdefgh", {}, "abcdef", {}},
      {"pages over together", "", {"abcd", "efgh", "ij"}, "", {"abcd", "ef", ""}},
      {"a sequence that ends at the bound", "abcd\xC3\xA9x", {}, "abcd\xC3\xA9", {}},
      {"a sequence across the bound", "abcde\xC3\xA9", {}, "abcde", {}},
      {"a four-byte sequence across it", "abc\xF0\x9F\x98\x80", {}, "abc", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    textextract::Extraction x;
    x.text = c.text;
    x.pages = c.pages;
    x.problems.push_back({textextract::ProblemKind::encrypted, ""});
    textextract::readers::boundReply(x, 6);
    EXPECT_EQ(x.text, c.wantText);
    EXPECT_EQ(x.pages, c.wantPages);
    const bool cut = c.text != c.wantText || c.pages != c.wantPages;
    std::vector<std::string> want{"pdf: encrypted"};
    if (cut) want.push_back("truncated: first 6 bytes of text kept");
    EXPECT_EQ(textextract::ProblemLines(x.problems), want);
  }
}

// The scanner ends a reader whose slot shows more than the ceiling lets one hold.
TEST(ReaderShare, OverdrawnSlotIsTheOneOverTheCeiling) {
  textextract::readers::share s;
  s.account.ceiling = 100u << 20;
  s.slots[0].held = 100u << 20;
  s.slots[1].held = ~uint64_t{0};
  s.slots[2].held = 1u << 30;
  EXPECT_FALSE(textextract::readers::overdrawn(s, 0));
  EXPECT_TRUE(textextract::readers::overdrawn(s, 1));
  EXPECT_TRUE(textextract::readers::overdrawn(s, 2));
  EXPECT_FALSE(textextract::readers::overdrawn(s, 3));
}

}  // namespace
