// The slow end-to-end runs: `scan` and `textextract` over images and an image-only PDF (OCR),
// a hostile PDF whose memory is measured, and a scan killed mid-way and started again.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "hostile_fixtures.h"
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

// Pages of noise, whose layout analysis Tesseract's cancel hook does not reach, are read at a
// reduced scale in seconds, each recorded with that problem, beside the text files' findings;
// a PDF that draws its noise image on every page reads it once.
TEST_F(ScanCommand, NoisePagesAreReadShrunkAndTheScanGoesOn) {
  writeFile(tree("noise.png"), hostile::NoisePng(3000));
  writeFile(tree("noise.pdf"), hostile::NoiseImagePagesPdf(40));
  writeFile(tree("notes.txt"), "Employee SSN 078-05-1120\n");
  RunResult r = velmorandi(dir_, "scan tree");
  ASSERT_EQ(r.status, 0) << r.err;
  Rows rows = readDB(dir_ / "velmorandi.db");
  const std::string shrunk =
      std::string("ocr: 1 of 1 images ") + "read at a reduced scale (too large or too many specks to read whole)";
  for (const char* name : {"noise.png", "noise.pdf"}) {
    SCOPED_TRACE(name);
    const std::string p = tree(name).string();
    ASSERT_TRUE(rows.files.count(p));
    EXPECT_EQ(rows.files.at(p).at("results"), shrunk);
  }
  EXPECT_TRUE(hasMatch(rows, tree("notes.txt").string(), "ssn=078-05-1120"));
}

// Runs the executable as velmorandi() does, under a generous `timeout` (status 124 when it
// fires), and gives the peak resident memory of the run in kilobytes: `peakKB` that of the
// largest process, `treeKB` the largest sum, at any look, of the peaks of the processes then
// running in `cwd` (the command and its readers), which is at least what they held together.
RunResult velmorandiPeak(const fs::path& cwd, const std::string& args, long* largestKB, long* treeKB) {
  RunResult r;
  const pid_t pid = e2e::Start(cwd, {"/bin/sh", "-c", "exec /usr/bin/timeout 300 '" VELMORANDI_EXE "' " + args});
  if (pid < 0) return r;
  int st = 0;
  rusage ru{};
  *treeKB = 0;
  // Looks until the command has ended; its own timeout bounds the loop.
  for (;;) {
    const pid_t got = ::wait4(pid, &st, WNOHANG, &ru);
    if (got == pid) break;
    if (got < 0) return r;
    long sum = 0;
    for (int p : processesIn(cwd)) sum += peakKB(p);
    *treeKB = std::max(*treeKB, sum);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  *largestKB = ru.ru_maxrss;  // the largest of the process and the descendants it waited for
  *treeKB = std::max(*treeKB, *largestKB);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = ReadWholeFile(cwd / "out.txt");
  r.err = ReadWholeFile(cwd / "err.txt");
  return r;
}

// A PDF whose content stream is a JBIG2 "bomb" (pages of gigabytes) fails with a logged
// reason in bounded memory, in `textextract` and in a scan, which goes on with the other files.
TEST_F(ScanCommand, HostilePdfFailsInBoundedMemoryAndTheScanGoesOn) {
  const fs::path bomb = fs::path(VELMORANDI_SHARED_DIR) / "corpus/pdf/files/pdfjs__bomb_giant.pdf";
  if (!fs::exists(bomb)) GTEST_SKIP() << "corpus not present";
  fs::copy_file(bomb, tree("bomb.pdf"));
  writeFile(tree("notes.txt"), "Employee SSN 078-05-1120\n");
  const long kBoundKB = 1 << 20;
  const std::string kReason = "PDF engine: the document needs more memory than a context may hold";

  long peak = 0, together = 0;
  RunResult x = velmorandiPeak(dir_, "textextract tree/bomb.pdf", &peak, &together);
  EXPECT_EQ(x.status, 1) << x.err;  // the own engine refuses it too
  EXPECT_NE(x.err.find(kReason), std::string::npos) << x.err;
  EXPECT_LT(peak, kBoundKB);
  EXPECT_LT(together, kBoundKB) << "the command and its readers together";

  RunResult r = velmorandiPeak(dir_, "scan tree", &peak, &together);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(peak, kBoundKB);
  EXPECT_LT(together, kBoundKB) << "the scanner and its readers together";
  Rows rows = readDB(dir_ / "velmorandi.db");
  const std::string p = tree("bomb.pdf").string();
  ASSERT_TRUE(rows.files.count(p));
  EXPECT_EQ(rows.files.at(p).at("scanned"), "1");
  EXPECT_NE(rows.files.at(p).at("results").find("extract: " + kReason), std::string::npos)
      << rows.files.at(p).at("results");
  EXPECT_TRUE(hasMatch(rows, tree("notes.txt").string(), "ssn=078-05-1120"));
}

}  // namespace

namespace {

using namespace scane2e;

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
  const char* kScanned = "select count(*) from files where scan_started_at is not null";
  // Stopped after its first written transaction, then killed: rows are in, the rest is not.
  const pid_t pid = scanStoppedAfterWrites(dir_, 1);
  ASSERT_GT(pid, 0) << "the scan ended before its first write";
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  int64_t afterKill = countRows(db, kScanned);
  EXPECT_GT(afterKill, 0);
  EXPECT_LT(afterKill, kFiles) << "the scan ended before it was killed";
  RunResult r = velmorandi(dir_, "scan");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(static_cast<int64_t>(scanningLines(r.out)), kFiles - afterKill);
  EXPECT_EQ(countRows(db, kScanned), kFiles);
  EXPECT_EQ(countRows(db, "select count(*) from matches where type = 'ssn'"), kFiles);
}

}  // namespace
