// The watch's decision from its readings of a reader at work: which bound ends the reader,
// and the words of the problem, at each side of every bound.
#include "textextract/scanner_side/reader_watch.h"

#include <optional>

#include <gtest/gtest.h>

#include "pdfiumw/pdfiumw.h"
#include "textextract/reader_bounds.h"
#include "textextract/textextract.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using textextract::readers::decideWatch;
using textextract::readers::wallBound;
using textextract::readers::watchBounds;
using textextract::ReadingEnd;
using textextract::readers::watchReadings;

// The watch's bounds of an engine's time and grace, the OCR besides, after a stop and for each
// image begun, with the idle and wall figures that a reading is given.
watchBounds withWall(watchBounds b) {
  const watchBounds given = textextract::readers::boundsFor({}, 0, {}, {}, 0, nullptr, {})->watch;
  b.idle = b.engine + b.grace;
  b.wallFactor = given.wallFactor;
  b.wallSlack = given.wallSlack;
  b.wallCeiling = given.wallCeiling;
  return b;
}

TEST(WatchDecision, EachBoundEndsTheReaderPastItAndNotBefore) {
  // An engine of 10 s with 5 s of grace, 60 s of OCR besides, 35 s after a container's stop,
  // and 20 s of OCR for each image begun. Every reading here has begun images enough for all of
  // the document's OCR time.
  const watchBounds b =
      withWall({milliseconds(10000), milliseconds(5000), milliseconds(60000), milliseconds(35000), seconds(20)});
  const nanoseconds justOver(1);
  watchReadings withImages;
  withImages.imagesBegun = 3;
  const nanoseconds wall = wallBound(b, withImages);
  struct Case {
    const char* name;
    watchReadings r;
    std::optional<ReadingEnd> end;
    const char* why;
  };
  const Case kCases[] = {
      {"nothing spent yet", {}, std::nullopt, ""},
      {"engine at its time and grace", {seconds(15), {}, {}, false, {}}, std::nullopt, ""},
      {"engine past its time and grace", {seconds(15) + justOver, {}, {}, false, {}}, ReadingEnd::engineTime,
       "no answer 5 s after its time"},
      {"engine within its bound, OCR at the whole", {seconds(10), seconds(65), {}, false, {}}, std::nullopt, ""},
      {"engine and OCR past the whole", {seconds(10), seconds(65) + justOver, {}, false, {}}, ReadingEnd::ocrTime,
       "no answer 5 s after its OCR time"},
      {"OCR alone past the whole", {{}, seconds(75) + justOver, {}, false, {}}, ReadingEnd::ocrTime,
       "no answer 5 s after its OCR time"},
      {"engine bound first when both pass", {seconds(16), seconds(70), {}, false, {}}, ReadingEnd::engineTime,
       "no answer 5 s after its time"},
      {"container stopped, an image and grace still allowed", {seconds(1), seconds(36), {}, true, seconds(2)},
       std::nullopt, ""},
      {"container stopped, past an image and grace", {seconds(1), seconds(36) + justOver, {}, true, seconds(2)},
       ReadingEnd::containerTime, "no answer 35 s after its container's time"},
      {"the same time spent with no stop", {seconds(1), seconds(36) + justOver, {}, false, {}}, std::nullopt,
       ""},
      {"wall clock at its bound", {{}, {}, wall, false, {}}, std::nullopt, ""},
      {"wall clock past its bound", {{}, {}, wall + justOver, false, {}}, ReadingEnd::wallTime,
       "no answer in 660 s"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    watchReadings r = c.r;
    r.imagesBegun = withImages.imagesBegun;
    const auto d = decideWatch(b, r);
    EXPECT_EQ(d.end, c.end);
    EXPECT_EQ(d.why, c.why);
  }
}

// OCR time is given for the images a reader begins, up to the document's: a reader that never
// begins one has the engine's time alone, whatever it says it is doing.
TEST(WatchDecision, OcrTimeIsGivenForTheImagesBegun) {
  const watchBounds b =
      withWall({milliseconds(10000), milliseconds(5000), milliseconds(60000), milliseconds(35000), seconds(20)});
  const nanoseconds justOver(1);
  struct Case {
    const char* name;
    nanoseconds ocr;
    uint32_t images;
    std::optional<ReadingEnd> end;
  };
  const Case kCases[] = {
      {"no image, OCR time spent all the same", justOver, 0, std::nullopt},
      {"no image, past the engine's time and grace", seconds(15) + justOver, 0, ReadingEnd::ocrTime},
      {"one image, at its time", seconds(35), 1, std::nullopt},
      {"one image, past its time", seconds(35) + justOver, 1, ReadingEnd::ocrTime},
      {"two images, within theirs", seconds(55), 2, std::nullopt},
      {"many images, at the document's time", seconds(75), 40, std::nullopt},
      {"many images, past the document's time", seconds(75) + justOver, 40, ReadingEnd::ocrTime},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    watchReadings r;
    r.ocr = c.ocr;
    r.imagesBegun = c.images;
    EXPECT_EQ(decideWatch(b, r).end, c.end);
  }
}

// The wall-clock backstop grows with the CPU time the reader has been given, so a long
// document's slow but working reader is never ended by it first; but no file, however large or
// many its images, passes the ceiling.
TEST(WatchDecision, WallBoundIsAMultipleOfTheCpuBoundUpToACeiling) {
  struct Case {
    watchBounds b;
    uint32_t images;
    nanoseconds givenBefore;  // to the file's earlier readings
    nanoseconds wall;
  };
  const Case kCases[] = {
      {withWall({milliseconds(10000), milliseconds(5000), milliseconds(60000), {}, seconds(20)}), 3, {}, seconds(660)},
      {withWall({milliseconds(10000), milliseconds(5000), milliseconds(60000), {}, seconds(20)}), 0, {}, seconds(180)},
      {withWall({milliseconds(10000), milliseconds(5000), milliseconds(60000), {}, seconds(20)}), 0, seconds(60), seconds(660)},
      {withWall({milliseconds(500), milliseconds(2000), milliseconds(0), {}, seconds(20)}), 5, {}, seconds(80)},
      {withWall({milliseconds(40000), milliseconds(20000), std::chrono::hours(10), {}, seconds(36)}), 100000, {},
       textextract::readers::kWallCeiling},
      {withWall({milliseconds(40000), milliseconds(20000), milliseconds(0), {}, seconds(36)}), 0, std::chrono::hours(1),
       textextract::readers::kWallCeiling},
  };
  for (const auto& c : kCases) {
    watchReadings r;
    r.imagesBegun = c.images;
    r.givenBefore = c.givenBefore;
    EXPECT_EQ(wallBound(c.b, r), c.wall);
  }
}

// The bounds of one reading are decided once, from the document's bounds, what an earlier
// reading spent and the container's time left; the watch gets the same engine time the reader
// does, the OCR time of the file's size, and past a container's stop the grace and one image.
TEST(ReadingBounds, EachReadingGetsWhatIsLeftOfItsTimes) {
  using textextract::readers::boundsFor;
  const milliseconds doc(40000);
  const uint64_t bytes = 3u << 20;
  struct Case {
    const char* name;
    std::optional<milliseconds> containerLeft;  // none: not a container's member
    nanoseconds spentBefore;
    bool read;  // a reading is given at all
    milliseconds engine;
    bool containerBinds;
    milliseconds grace;
    seconds fileCpu;  // the kernel's bound: twice the engine's and the OCR's times, and a minute
  };
  const Case kCases[] = {
      {"the whole document time", std::nullopt, {}, true, doc, false, milliseconds(20000), seconds(620)},
      {"what a crowded first reading left", std::nullopt, seconds(30), true, milliseconds(10000), false,
       milliseconds(5000), seconds(560)},
      {"a first reading that spent it all", std::nullopt, seconds(50), true, milliseconds(1), false,
       milliseconds(2000), seconds(541)},
      {"a container with more left", milliseconds(60000), {}, true, doc, false, milliseconds(20000), seconds(620)},
      {"a container with less left", milliseconds(3000), {}, true, milliseconds(3000), true, milliseconds(2000),
       seconds(546)},
      {"a container with nothing left", milliseconds(0), {}, false, {}, false, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<textextract::WorkBudget> budget;
    if (c.containerLeft) budget.emplace(*c.containerLeft);
    const auto b = boundsFor(doc, 123, nanoseconds(0), nanoseconds(0), bytes, budget ? &*budget : nullptr, c.spentBefore);
    ASSERT_EQ(b.has_value(), c.read);
    if (!b) continue;
    EXPECT_EQ(b->engine, c.engine);
    EXPECT_EQ(b->containerBinds, c.containerBinds);
    EXPECT_EQ(b->memory, 123u);
    EXPECT_EQ(b->watch.engine, c.engine);
    EXPECT_EQ(b->watch.grace, c.grace);
    EXPECT_EQ(b->ocrImage, textextract::kOcrImageTime);
    EXPECT_EQ(b->ocrDocument, textextract::OcrDocumentTime(bytes));
    EXPECT_EQ(b->watch.ocr, textextract::OcrDocumentTime(bytes));
    EXPECT_EQ(b->watch.afterStop, c.grace + textextract::kOcrImageTime);
    EXPECT_EQ(b->watch.ocrImage, textextract::kOcrImageTime + seconds(6));  // its grace, and a second more
    EXPECT_EQ(b->document, doc);
    EXPECT_EQ(b->imageGrace, seconds(5));
    EXPECT_EQ(b->fileCpu, c.fileCpu);
    EXPECT_EQ(b->fileCpuHard, c.fileCpu + seconds(10));
    EXPECT_EQ(b->watch.idle, c.engine + c.grace);
    EXPECT_EQ(b->watch.wallFactor, 8u);
    EXPECT_EQ(b->watch.wallSlack, seconds(60));
    EXPECT_EQ(b->watch.wallCeiling, textextract::readers::kWallCeiling);
  }
  // Options left zero take the defaults here, and nowhere else: the engine's time and a
  // context's memory; the kernel's bound stays within a prepared reader's own.
  const auto defaults = boundsFor({}, 0, {}, std::chrono::hours(10), bytes, nullptr, {});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->document, pdfiumw::kDocumentTime);
  EXPECT_EQ(defaults->engine, pdfiumw::kDocumentTime);
  EXPECT_EQ(defaults->memory, pdfiumw::kContextMemory);
  EXPECT_EQ(defaults->fileCpu, seconds(textextract::readers::kReaderCpuLimit));
  EXPECT_EQ(defaults->fileCpuHard, seconds(textextract::readers::kReaderCpuLimit + 10));
  // A pool's own OCR times replace the defaults, and the document's no longer grows with the file.
  const auto own = boundsFor(doc, 123, seconds(5), seconds(7), bytes, nullptr, {});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->ocrImage, seconds(5));
  EXPECT_EQ(own->ocrDocument, seconds(7));
  EXPECT_EQ(own->watch.ocr, seconds(7));
  EXPECT_EQ(own->watch.afterStop, milliseconds(20000) + seconds(5));
  // An image's grace is a sixth of its bound, at most 5 s: less for a short bound, and for an
  // image its document's time leaves less than the whole.
  EXPECT_EQ(own->imageGrace, nanoseconds(seconds(5)) / 6);
  EXPECT_EQ(own->watch.ocrImage, seconds(5) + nanoseconds(seconds(5)) / 6 + seconds(1));
  EXPECT_EQ(textextract::readers::imageGrace(seconds(5), seconds(12)), seconds(2));
  EXPECT_EQ(textextract::readers::imageGrace(seconds(5), nanoseconds(5)), nanoseconds(0));
  // A reader's page of its own is read under the defaults.
  EXPECT_EQ(textextract::readers::warmUpBounds(), *boundsFor({}, 0, {}, {}, 0, nullptr, {}));
}

}  // namespace
