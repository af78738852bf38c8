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
#include "textextract/reader_side/image_watch.h"
#include "textextract/reader_bounds.h"
#include "textextract/reader_share.h"
#include "textextract/reader_wire.h"
#include "textextract/reader_side/extractors.h"
#include "textextract/textextract.h"
#include "../read_file.h"

namespace {

using std::chrono::nanoseconds;

// One line of text rendered by ImageMagick as a PNG of 1400 x 160 pixels.
std::string textPng(const std::string& text) {
  const std::string out = ::testing::TempDir() + "ocr_bounds_" + std::to_string(::getpid()) + ".png";
  const std::string cmd = "/usr/bin/convert -size 1400x160 xc:white -font DejaVu-Sans -pointsize 44 "
                          "-fill black -annotate +20+100 '" + text + "' -density 300 " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::string bytes = ReadWholeFile(out);
  std::remove(out.c_str());
  return bytes;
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
  void TearDown() override { pdfiumw::SetDocumentMemory(0); }
  // In this process, with OCR times of its own (zero: the defaults), as a reader is sent them.
  static textextract::Extraction extract(const char* mimetype, const std::string& in,
                                         nanoseconds image = nanoseconds(0), nanoseconds document = nanoseconds(0)) {
    return textextract::readers::extractHere(mimetype, in, boundsOf(in, image, document), [](bool) {});
  }
  // The bounds a reader is sent for `in`, with OCR times of its own (zero: the defaults).
  static textextract::readers::readingBounds boundsOf(const std::string& in, nanoseconds image = nanoseconds(0),
                                                      nanoseconds document = nanoseconds(0)) {
    return *textextract::readers::boundsFor({}, 0, image, document, in.size(), nullptr, {});
  }
  static std::vector<std::string> pngs_;
  static std::vector<pdfiumw::PageImage> images_;
};
std::vector<std::string> OcrBounds::pngs_;
std::vector<pdfiumw::PageImage> OcrBounds::images_;

// One reading under OCR bounds of its own: the problems it must record, and whether it is ok.
struct BoundsCase {
  const char* name;
  const char* mimetype;
  const std::string& in;
  nanoseconds image, document;
  std::vector<std::string> problems;
  bool ok;
};

TEST_F(OcrBounds, EachCutSaysWhatWasNotRead) {
  const std::string three = pdfOfImages({&images_[0], &images_[1], &images_[2]});
  const BoundsCase kCases[] = {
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
  for (const BoundsCase& c : kCases) {
    SCOPED_TRACE(c.name);
    textextract::Extraction x = extract(c.mimetype, c.in, c.image, c.document);
    EXPECT_EQ(textextract::ProblemLines(x.problems), c.problems);
    EXPECT_EQ(x.state, c.ok ? textextract::ExtractionState::ok : textextract::ExtractionState::failed) << x.error;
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

  x = extract(textextract::kMimePDF, pdf, nanoseconds(0), nanoseconds(1));
  EXPECT_EQ(textextract::ProblemLines(x.problems), std::vector<std::string>{"ocr: the document's OCR used its time (0 s); 2 of 2 images not read"});
}

// An image whose OCR would need more memory than a document may hold is read shrunk to fit.
TEST_F(OcrBounds, ImageOverTheMemoryOfADocumentIsReadShrunk) {
  const uint64_t pixels = static_cast<uint64_t>(images_[0].width) * static_cast<uint64_t>(images_[0].height);
  pdfiumw::SetDocumentMemory(ocr::MemoryFor(pixels / 4, 0));
  textextract::Extraction x = extract(textextract::kMimePNG, pngs_[0]);
  EXPECT_TRUE(x.ok()) << x.error;
  EXPECT_EQ(textextract::ProblemLines(x.problems), std::vector<std::string>{std::string("ocr: 1 of 1 images ") + textextract::kOcrReducedScale});
}

// An image file's decoding is the engine's work: it is held to the engine time its reading
// is given, as a PDF's pages are, not to the engine's own default.
TEST_F(OcrBounds, ImageDecodingIsHeldToTheReadingsEngineTime) {
  const std::string large = hostile::BlankPng(9000);  // 81 million pixels: far more than a millisecond
  ASSERT_FALSE(large.empty());
  const auto bounds = textextract::readers::boundsFor(std::chrono::milliseconds(1), 0, {}, {}, large.size(), nullptr,
                                                      {});
  ASSERT_TRUE(bounds);
  textextract::Extraction x = textextract::readers::extractHere(textextract::kMimePNG, large, *bounds, [](bool) {});
  EXPECT_EQ(x.state, textextract::ExtractionState::failed);
  EXPECT_EQ(x.error.rfind(pdfiumw::kErrDocumentTooSlow.text, 0), 0u) << x.error;
}

// A page of text with an SSN, then a page for each image.
std::string textThenImages(const std::vector<const pdfiumw::PageImage*>& images) {
  hostile::detail::PdfObjects o;
  const int catalog = o.Reserve();
  const int tree = o.Reserve();
  std::string kids = hostile::detail::Ref(hostile::detail::AddTextPage(o, tree, hostile::detail::kPiiLine));
  for (const pdfiumw::PageImage* img : images) {
    const int image = o.Add(hostile::detail::Stream(
        "/Type /XObject /Subtype /Image /Width " + std::to_string(img->width) + " /Height " +
            std::to_string(img->height) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
        std::string(img->gray.begin(), img->gray.end())));
    const int contents = o.Add(hostile::detail::Stream("", "q 560 0 0 64 26 600 cm /Im1 Do Q"));
    kids += " " + hostile::detail::Ref(o.Add(
                      "<< /Type /Page /Parent " + hostile::detail::Ref(tree) + " /MediaBox [0 0 612 792] /Resources "
                      "<< /XObject << /Im1 " + hostile::detail::Ref(image) + " >> >> /Contents " +
                      hostile::detail::Ref(contents) + " >>"));
  }
  o.Set(catalog, "<< /Type /Catalog /Pages " + hostile::detail::Ref(tree) + " >>");
  o.Set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(images.size() + 1) + " >>");
  return o.Pdf();
}

// A reader gives up an image whose OCR passes its bound where the engine's cancel hook does not
// reach (a bound of a nanosecond has passed before the engine starts, as a page layout that runs
// for minutes passes 30 s), and ends; the scanner keeps the document's page text, names the
// image, and reads the rest in a new reader. Past a few images given up, only the page texts.
TEST_F(OcrBounds, ReaderGivesUpAnImagePastItsBoundAndKeepsTheRest) {
  const std::string twoPages = textThenImages({&images_[1]});
  // Six images, each of its own pixels (a document hands out the same pixels once).
  std::vector<pdfiumw::PageImage> six(6, images_[1]);
  for (size_t i = 0; i < six.size(); ++i) six[i].gray[i] ^= 0x80;
  const std::string manyImages = textThenImages({&six[0], &six[1], &six[2], &six[3], &six[4], &six[5]});
  const std::string lost = "ocr: an image's OCR used its time (0 s)";
  auto onPage = [&](int page) { return lost + "; the image on page " + std::to_string(page) + " not read"; };
  const BoundsCase kCases[] = {
      {"an image file", textextract::kMimePNG, pngs_[0], nanoseconds(1), nanoseconds(0), {lost}, false},
      {"the image on a PDF's second page", textextract::kMimePDF, twoPages, nanoseconds(1), nanoseconds(0),
       {onPage(2)}, true},
      {"the document's time", textextract::kMimePDF, twoPages, nanoseconds(0), nanoseconds(1),
       {"ocr: the document's OCR used its time (0 s); the image on page 2 not read"}, true},
      {"one image after another", textextract::kMimePDF, manyImages, nanoseconds(1), nanoseconds(0),
       {onPage(2), onPage(3), onPage(4), onPage(5),
        "ocr: 4 images gave up their readers; the document's later images not read"},
       true},
  };
  for (const BoundsCase& c : kCases) {
    SCOPED_TRACE(c.name);
    textextract::ReaderOptions o;
    o.ocrImageTime = c.image;
    o.ocrDocumentTime = c.document;
    textextract::ReaderPool pool(o);
    textextract::Extraction x = textextract::Extract(c.mimetype, c.in, nullptr, &pool);
    EXPECT_EQ(textextract::ProblemLines(x.problems), c.problems);
    EXPECT_EQ(x.state, c.ok ? textextract::ExtractionState::ok : textextract::ExtractionState::failed) << x.error;
    if (!c.ok) {
      EXPECT_EQ(x.error, c.problems[0]);
    } else {
      EXPECT_NE(x.text.find("078-05-1120"), std::string::npos) << x.text;
      EXPECT_EQ(x.text.find("219-09-9999"), std::string::npos) << x.text;
    }
  }
  // And with time enough, the same document reads whole.
  textextract::Extraction x = textextract::Extract(textextract::kMimePDF, twoPages);
  EXPECT_TRUE(x.problems.empty()) << textextract::ProblemLine(x.problems[0]);
  EXPECT_NE(x.text.find("078-05-1120"), std::string::npos) << x.text;
  EXPECT_NE(x.text.find("219-09-9999"), std::string::npos) << x.text;
}

// What an image watch sees of a document's OCR.
class recordingWatch final : public textextract::readers::ImageWatch {
 public:
  void begins(uint32_t index, int page, nanoseconds cpuTime, nanoseconds, uint64_t room) override {
    began.push_back({index, page});
    EXPECT_GT(cpuTime.count(), 0);
    EXPECT_GT(room, 0u);
  }
  void reserved(uint64_t bytes) override { EXPECT_GT(bytes, 0u); }
  void ends(uint32_t index, nanoseconds, const std::string& text) override { ended.emplace_back(index, text); }
  std::vector<std::pair<uint32_t, int>> began;
  std::vector<std::pair<uint32_t, std::string>> ended;
};

// A reading that starts at a later image (the earlier ones read by an earlier reader) reads only
// those, tells its watch of each, and still counts every image of the document.
TEST_F(OcrBounds, ReadingFromALaterImageReadsOnlyThose) {
  const std::string three = pdfOfImages({&images_[0], &images_[1], &images_[2]});
  struct Case {
    uint32_t first;
    std::vector<std::pair<uint32_t, int>> began;
    std::vector<const char*> present, absent;
  };
  const Case kCases[] = {
      {0, {{0, 0}, {1, 1}, {2, 2}}, {"078-05-1120", "219-09-9999", "457-55-5462"}, {}},
      {1, {{1, 1}, {2, 2}}, {"219-09-9999", "457-55-5462"}, {"078-05-1120"}},
      {3, {}, {}, {"078-05-1120", "219-09-9999", "457-55-5462"}},
      {textextract::readers::kNoImages, {}, {}, {"078-05-1120", "219-09-9999", "457-55-5462"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.first);
    recordingWatch watch;
    textextract::readers::OcrPlan plan;
    plan.firstImage = c.first;
    plan.watch = &watch;
    textextract::Extraction x =
        textextract::readers::extractHere(textextract::kMimePDF, three, boundsOf(three), [](bool) {}, plan);
    EXPECT_TRUE(x.ok()) << x.error;
    EXPECT_TRUE(x.problems.empty()) << textextract::ProblemLine(x.problems[0]);
    EXPECT_EQ(watch.began, c.began);
    ASSERT_EQ(watch.ended.size(), c.began.size());
    for (size_t i = 0; i < watch.ended.size(); ++i) {
      EXPECT_EQ(watch.ended[i].first, c.began[i].first);
      EXPECT_NE(x.text.find(watch.ended[i].second), std::string::npos);
    }
    for (const char* s : c.present) EXPECT_NE(x.text.find(s), std::string::npos) << s << " in " << x.text;
    for (const char* s : c.absent) EXPECT_EQ(x.text.find(s), std::string::npos) << s << " in " << x.text;
  }
  // The count of a cut names every image of the document, the ones read before included.
  textextract::readers::OcrPlan plan;
  plan.firstImage = 2;
  textextract::Extraction x =
      textextract::readers::extractHere(textextract::kMimePDF, three, boundsOf(three, nanoseconds(1)), [](bool) {},
                                        plan);
  EXPECT_EQ(textextract::ProblemLines(x.problems), std::vector<std::string>{"ocr: an image's OCR used its time (0 s); 1 of 3 images cut short"});
}

// At each look the watch goes on, grows the image's reservation by whole steps (within the
// room), or gives the image up for its time or its memory.
TEST(ImageWatch, EachLookDecidesFromItsReadings) {
  using textextract::readers::imageLook;
  using textextract::readers::kReserveStep;
  constexpr uint64_t MiB = 1u << 20;
  const nanoseconds bound = std::chrono::seconds(30);
  // The grace a reading of images of that bound is given: 5 s.
  const nanoseconds grace = textextract::readers::boundsFor({}, 0, bound, {}, 0, nullptr, {})->imageGrace;
  struct Case {
    const char* name;
    nanoseconds spent;
    uint64_t grown, reserved, room;
    imageLook::verdict want;
    uint64_t more;
  };
  const Case kCases[] = {
      {"within both", std::chrono::seconds(10), 50 * MiB, 100 * MiB, 640 * MiB, imageLook::goOn, 0},
      {"past the bound, within its grace", std::chrono::seconds(34), 0, 100 * MiB, 640 * MiB, imageLook::goOn, 0},
      {"past the grace", std::chrono::seconds(35), 0, 100 * MiB, 640 * MiB, imageLook::overTime, 0},
      {"grown past the reservation", std::chrono::seconds(1), 101 * MiB, 100 * MiB, 640 * MiB,
       imageLook::reserveMore, kReserveStep},
      {"grown by more than a step", std::chrono::seconds(1), 100 * MiB + kReserveStep + 1, 100 * MiB, 640 * MiB,
       imageLook::reserveMore, 2 * kReserveStep},
      {"a step would pass the room", std::chrono::seconds(1), 630 * MiB, 620 * MiB, 640 * MiB,
       imageLook::reserveMore, 20 * MiB},
      {"grown past the room", std::chrono::seconds(1), 641 * MiB, 640 * MiB, 640 * MiB, imageLook::overMemory, 0},
      {"time goes first", std::chrono::seconds(40), 641 * MiB, 640 * MiB, 640 * MiB, imageLook::overTime, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const imageLook l = textextract::readers::LookAtImage(c.spent, bound, grace, c.grown, c.reserved, c.room);
    EXPECT_EQ(l.v, c.want);
    EXPECT_EQ(l.more, c.more);
  }
  // A bound of a nanosecond has no grace.
  const nanoseconds tiny(1);
  EXPECT_EQ(textextract::readers::LookAtImage(tiny, tiny, textextract::readers::imageGrace(grace, tiny), 0, 0, 0).v,
            imageLook::overTime);
}

// The messages of one image's OCR decode as they were sent, and a damaged one is refused.
TEST(ImageWire, DoneAndLostRoundTrip) {
  namespace wire = textextract::wire;
  auto payload = [](const std::string& m) { return std::string_view(m).substr(wire::kHeaderSize); };
  const std::string done = wire::encodeImageDone({7, nanoseconds(123456789), "Employee SSN 078-05-1120"});
  auto d = wire::decodeImageDone(payload(done));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->index, 7u);
  EXPECT_EQ(d->spent, nanoseconds(123456789));
  EXPECT_EQ(d->text, "Employee SSN 078-05-1120");
  EXPECT_FALSE(wire::decodeImageDone(payload(done).substr(0, payload(done).size() - 1)));

  for (wire::lostFor why : {wire::lostFor::time, wire::lostFor::memory, wire::lostFor::crowded, wire::lostFor::noEngine}) {
    const std::string lost = wire::encodeImageLost({3, 41, why, nanoseconds(35000000000), 640u << 20});
    auto l = wire::decodeImageLost(payload(lost));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->index, 3u);
    EXPECT_EQ(l->page, 41);
    EXPECT_EQ(l->why, why);
    EXPECT_EQ(l->spent, nanoseconds(35000000000));
    EXPECT_EQ(l->memory, 640u << 20);
  }
  std::string unknownReason = wire::encodeImageLost({3, 41, wire::lostFor::time, nanoseconds(1), 0});
  unknownReason[wire::kHeaderSize + 16] = 4;  // after the request id, the index and the page
  EXPECT_FALSE(wire::decodeImageLost(payload(unknownReason)));

  wire::request r;
  r.mimetype = textextract::kMimePDF;
  r.bounds = *textextract::readers::boundsFor({}, 0, nanoseconds(30), nanoseconds(60), 4, nullptr, {});
  r.ocrSpent = nanoseconds(45);
  r.firstImage = 5;
  r.bytes = "%PDF";
  for (bool withEngine : {false, true}) {
    r.withEngine = withEngine;
    const std::string req = wire::encodeRequest(r);
    auto back = wire::decodeRequest(payload(req));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bounds.ocrImage, nanoseconds(30));
    EXPECT_EQ(back->bounds.ocrDocument, nanoseconds(60));
    EXPECT_EQ(back->ocrSpent, nanoseconds(45));
    EXPECT_EQ(back->firstImage, 5u);
    EXPECT_EQ(back->withEngine, withEngine);
    EXPECT_EQ(back->bytes, "%PDF");
  }
  std::string twoFlags = wire::encodeRequest(r);
  twoFlags[wire::kHeaderSize + 8 + 133 + 8 + 4] = 2;  // after the id, the bounds, the OCR spent and the first image
  EXPECT_FALSE(wire::decodeRequest(payload(twoFlags)));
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
