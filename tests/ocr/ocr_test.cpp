#include "ocr/ocr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "pdfiumw/pdfiumw.h"
#include "../read_file.h"

namespace {

// Renders one line of text with ImageMagick into the given format, on `background` ("none"
// for a transparent one), with `options` for the writer (such as the PNG colour type).
std::string renderText(const std::string& text, const std::string& ext,
                       const std::string& background = "white", const std::string& options = "") {
  std::string out = ::testing::TempDir() + "ocr_" + std::to_string(::getpid()) + ext;
  std::string cmd = "/usr/bin/convert -size 1400x160 xc:" + background +
                    " -font DejaVu-Sans -pointsize 44 -fill black -annotate +20+100 '" + text +
                    "' -density 300 " + options + " " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::string bytes = ReadWholeFile(out);
  std::remove(out.c_str());
  return bytes;
}

class OCRPool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto p = ocr::NewPool();
    ASSERT_TRUE(p) << p.error().message();
    pool_ = *p;
  }
  static void TearDownTestSuite() { pool_.reset(); }
  static std::shared_ptr<ocr::Pool> pool_;
};
std::shared_ptr<ocr::Pool> OCRPool::pool_;

TEST_F(OCRPool, ReadsPngAndJpegFromMemory) {
  struct Case {
    const char* ext;
  };
  static const Case kCases[] = {{".png"}, {".jpg"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ext);
    auto text = pool_->OCR(renderText("Jane Roe 078-05-1120", c.ext));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_NE(text->find("078-05-1120"), std::string::npos) << *text;
  }
}

// Black text on a transparent background reads as on white, whatever the alpha's layout.
TEST_F(OCRPool, ReadsPngWithTransparency) {
  struct Case {
    const char* name;
    const char* options;
    char colourType;  // IHDR byte 25: 4 gray+alpha, 6 RGBA
  };
  static const Case kCases[] = {
      {"rgba", "-define png:color-type=6", 6},
      {"gray+alpha", "-define png:color-type=4", 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string png = renderText("Employee SSN 078-05-1120", ".png", "none", c.options);
    ASSERT_GT(png.size(), 25u);
    ASSERT_EQ(png[25], c.colourType);
    auto text = pool_->OCR(png);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_NE(text->find("SSN 078-05-1120"), std::string::npos) << *text;
  }
}

TEST_F(OCRPool, BadImagesFailQuietly) {
  std::string png = renderText("damaged", ".png");
  std::string hugeHeader = png.substr(0, 24);
  // IHDR width and height of 20000 x 20000: 400 million pixels.
  const unsigned char dims[8] = {0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20};
  hugeHeader.replace(16, 8, reinterpret_cast<const char*>(dims), 8);
  struct Case {
    const char* name;
    std::string in;
  };
  const Case kCases[] = {
      {"truncated png", png.substr(0, png.size() / 3)},
      {"garbage", "this is not an image at all"},
      {"empty", ""},
      {"png header claiming 400 megapixels", hugeHeader + png.substr(24)},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = pool_->OCR(c.in);
    if (r) {
      EXPECT_EQ(r->find("damaged"), std::string::npos);
    }
  }
  auto refused = pool_->OCRGray(reinterpret_cast<const unsigned char*>("x"), 20000, 20000, 0);
  EXPECT_TRUE(!refused && doriziveze::common::Is(refused.error(), pdfiumw::kErrImageTooLarge));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "") << "libraries wrote to standard error";
}

TEST_F(OCRPool, ManyCallersShareTheEngines) {
  std::string png = renderText("SSN 219-09-9999", ".png");
  std::vector<std::thread> ts;
  std::atomic<int> hits{0};
  for (int i = 0; i < 12; ++i) {
    ts.emplace_back([&] {
      auto t = pool_->OCR(png);
      if (t && t->find("219-09-9999") != std::string::npos) ++hits;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(hits.load(), 12);
}

// An image over its CPU time is cut short through the engine's cancel hook (a bound of one
// nanosecond has passed at the first word), keeps no more than it read, and leaves the engine
// whole for the next image.
TEST_F(OCRPool, RecognitionOverItsTimeIsCutShort) {
  auto img = pdfiumw::DecodeImage(renderText("Jane Roe 078-05-1120 and Employee SSN 219-09-9999", ".png"));
  ASSERT_TRUE(img) << img.error().message();
  ocr::Limits limits;
  limits.cpuTime = std::chrono::nanoseconds(1);
  auto cut = pool_->Recognize(img->gray.data(), img->width, img->height, img->dpi, limits);
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_TRUE(cut->cutShort);
  EXPECT_EQ(cut->text.find("219-09-9999"), std::string::npos) << cut->text;

  auto whole = pool_->Recognize(img->gray.data(), img->width, img->height, img->dpi, ocr::Limits{});
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_FALSE(whole->cutShort);
  EXPECT_EQ(whole->scaledBy, 1);
  EXPECT_NE(whole->text.find("219-09-9999"), std::string::npos) << whole->text;
  EXPECT_GT(whole->spent.count(), 0);
}

// An image over the memory or the specks it may have is read shrunk by a whole factor, in the
// memory it reserves once its scale is known; a reservation refused fails it.
TEST_F(OCRPool, ImageOverItsMemoryOrSpecksIsReadShrunk) {
  auto img = pdfiumw::DecodeImage(renderText("Employee SSN 078-05-1120", ".png"));
  ASSERT_TRUE(img) << img.error().message();
  const uint64_t pixels = static_cast<uint64_t>(img->width) * static_cast<uint64_t>(img->height);
  const uint64_t whole = ocr::MemoryFor(pixels, ocr::Specks(img->gray.data(), img->width, img->height));
  struct Case {
    const char* name;
    uint64_t memory, specks;
    int leastScale, mostScale;
  };
  const Case kCases[] = {
      {"within both", whole, 0, 1, 1},
      {"a quarter of its memory beside the base", ocr::MemoryFor(pixels / 4, 0), 0, 2, 3},
      {"one speck", 0, 1, 9, 1 << 20},  // shrunk until the text is a blot or two
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    uint64_t reserved = 0;
    ocr::Limits limits;
    limits.memory = c.memory;
    limits.specks = c.specks;
    limits.reserve = [&reserved](uint64_t bytes) {
      reserved = bytes;
      return std::make_shared<int>(0);
    };
    auto r = pool_->Recognize(img->gray.data(), img->width, img->height, img->dpi, limits);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_GE(r->scaledBy, c.leastScale);
    EXPECT_LE(r->scaledBy, c.mostScale);
    EXPECT_EQ(reserved, r->memory);
    if (c.memory > 0) {
      EXPECT_LE(r->memory, c.memory);
    }
  }
  ocr::Limits refused;
  refused.reserve = [](uint64_t) { return std::shared_ptr<void>(); };
  auto r = pool_->Recognize(img->gray.data(), img->width, img->height, img->dpi, refused);
  EXPECT_TRUE(!r && doriziveze::common::Is(r.error(), ocr::kErrNoRoom));
}

// Shrinking averages each block, the partial blocks at the edges over the pixels they have.
TEST(Shrink, EachPixelIsTheMeanOfItsBlock) {
  struct Case {
    const char* name;
    int width, height, factor;
    std::vector<unsigned char> in, want;
    int wantWidth, wantHeight;
  };
  const Case kCases[] = {
      {"by one", 2, 1, 1, {7, 9}, {7, 9}, 2, 1},
      {"whole blocks", 4, 2, 2, {0, 255, 10, 10, 255, 0, 20, 20}, {128, 15}, 2, 1},
      {"partial edges", 3, 3, 2, {0, 0, 90, 0, 0, 90, 30, 30, 60}, {0, 90, 30, 60}, 2, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int w = 0, h = 0;
    EXPECT_EQ(ocr::Shrink(c.in.data(), c.width, c.height, c.factor, &w, &h), c.want);
    EXPECT_EQ(w, c.wantWidth);
    EXPECT_EQ(h, c.wantHeight);
  }
}

// Specks: the runs of each kind that touch no run of theirs above (8-connected), after the
// image is made black and white at its Otsu threshold.
TEST(Specks, CountsTheBlobsOfInkAndOfPaper) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;  // '#' ink, '.' paper
    uint64_t want;
  };
  const Case kCases[] = {
      {"blank", {"....", "...."}, 1},
      {"one dot", {"....", ".#..", "...."}, 2},
      {"two dots", {"#...", "....", "...#"}, 3},
      {"diagonal neighbours are one blob", {"#...", ".#..", "..#."}, 2},
      {"a ring and its hole", {"###", "#.#", "###", "..."}, 3},
      {"a U starts twice", {"#.#", "#.#", "###"}, 3},
      {"a checkerboard", {"#.#.", ".#.#", "#.#.", ".#.#"}, 4},
      // The shades are counted eight pixels at a time, eight alike at once: ink among paper in
      // eight, eight of ink, and ink in what is left over.
      {"ink as the last of eight", {"........", ".......#"}, 2},
      {"eight of ink", {"........", "########"}, 2},
      {"ink only in the last pixel", {".....", "....#"}, 2},
      {"ink only in the last three pixels", {".....", ".....", "..###"}, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> px;
    for (const auto& r : c.rows) {
      for (char ch : r) px.push_back(ch == '#' ? 20 : 230);
    }
    EXPECT_EQ(ocr::Specks(px.data(), static_cast<int>(c.rows[0].size()), static_cast<int>(c.rows.size())), c.want);
  }
}

TEST(TrainedData, IsTheEnglishModel) { EXPECT_EQ(ocr::trainedData().size(), 4113088u); }

}  // namespace
