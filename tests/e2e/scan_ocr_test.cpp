// The slow end-to-end runs: `scan` and `textextract` over images and an image-only PDF (OCR),
// and a scan killed mid-way and started again.
#include <thread>

#include "scan_util.h"

namespace {

using namespace scane2e;

TEST_F(ScanCommand, OcrOfImagesAndImageOnlyPdfs) {
  makeImageFixtures();
  RunResult r = velmorandi(dir_, "scan tree");
  ASSERT_EQ(r.status, 0) << r.err;
  Rows rows = readDB(dir_ / "velmorandi.db");
  for (const char* name : {"scan.png", "photo.jpg", "imageonly.pdf", "rgba.png", "grayalpha.png"}) {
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

namespace {

using namespace scane2e;

int64_t countRows(const fs::path& db, const char* sql) {
  sqlite3* h = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return n;
}

// Killed in the middle of its work, a scan keeps every row it wrote and the next run scans
// only the rest, with no match written twice.
TEST_F(ScanCommand, KilledScanResumesWithoutLosingOrRepeating) {
  const int kFiles = 8000;
  for (int d = 0; d < 40; ++d) {
    fs::create_directories(tree("d" + std::to_string(d)));
    for (int i = 0; i < kFiles / 40; ++i) {
      std::ofstream(tree("d" + std::to_string(d) + "/f" + std::to_string(i) + ".txt"))
          << "record " << i << " SSN 078-05-1120\n";
    }
  }
  ASSERT_EQ(velmorandi(dir_, "enumerate tree").status, 0);
  fs::path db = dir_ / "velmorandi.db";
  sh("cd '" + dir_.string() + "' && ('" VELMORANDI_EXE "' scan >scan1.txt 2>&1 & echo $! > pid)");
  const char* kScanned = "select count(*) from files where scan_started_at is not null";
  int64_t seen = 0;
  for (int i = 0; i < 3000 && seen <= 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = countRows(db, kScanned);
  }
  sh("kill -9 $(cat '" + (dir_ / "pid").string() + "') 2>/dev/null || true");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int64_t afterKill = countRows(db, kScanned);
  EXPECT_GT(afterKill, 0);
  EXPECT_LT(afterKill, kFiles) << "the scan ended before it was killed";
  RunResult r = velmorandi(dir_, "scan");
  ASSERT_EQ(r.status, 0) << r.err;
  int64_t rescanned = 0;
  for (size_t at = r.out.find("scanning \""); at != std::string::npos; at = r.out.find("scanning \"", at + 1)) {
    ++rescanned;
  }
  EXPECT_EQ(rescanned, kFiles - afterKill);
  EXPECT_EQ(countRows(db, kScanned), kFiles);
  EXPECT_EQ(countRows(db, "select count(*) from matches where type = 'ssn'"), kFiles);
}

}  // namespace
