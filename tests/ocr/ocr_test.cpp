#include "ocr/ocr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "pdfiumw/pdfiumw.h"

namespace {

std::string readFile(const std::string& p) {
  std::stringstream ss;
  ss << std::ifstream(p, std::ios::binary).rdbuf();
  return ss.str();
}

// Renders one line of text with ImageMagick into the given format, on `background` ("none"
// for a transparent one), with `options` for the writer (such as the PNG colour type).
std::string renderText(const std::string& text, const std::string& ext,
                       const std::string& background = "white", const std::string& options = "") {
  std::string out = ::testing::TempDir() + "ocr_" + std::to_string(::getpid()) + ext;
  std::string cmd = "/usr/bin/convert -size 1400x160 xc:" + background +
                    " -font DejaVu-Sans -pointsize 44 -fill black -annotate +20+100 '" + text +
                    "' -density 300 " + options + " " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::string bytes = readFile(out);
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

TEST(TrainedData, IsTheEnglishModel) { EXPECT_EQ(ocr::trainedData().size(), 4113088u); }

}  // namespace
