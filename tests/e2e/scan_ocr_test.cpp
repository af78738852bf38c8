// The real `scan` and `textextract` over images and an image-only PDF: OCR end to end.
#include "scan_util.h"

namespace {

using namespace scane2e;

TEST_F(ScanCommand, OcrOfImagesAndImageOnlyPdfs) {
  makeImageFixtures();
  RunResult r = velmorandi(dir_, "scan tree");
  ASSERT_EQ(r.status, 0) << r.err;
  Rows rows = readDB(dir_ / "velmorandi.db");
  for (const char* name : {"scan.png", "photo.jpg", "imageonly.pdf"}) {
    SCOPED_TRACE(name);
    std::string p = tree(name).string();
    EXPECT_TRUE(hasMatch(rows, p, "ssn=078-05-1120"));
    EXPECT_EQ(rows.files.at(p).at("results"), "");
  }
  RunResult png = velmorandi(dir_, "textextract tree/scan.png");
  EXPECT_EQ(png.status, 0);
  EXPECT_NE(png.out.find("078-05-1120"), std::string::npos) << png.out;
}

}  // namespace
