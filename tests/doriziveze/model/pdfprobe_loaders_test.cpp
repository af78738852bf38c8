// pdfprobe's outline, field and signature listings: one line per entry, tab-separated columns
// that no text can break, and exit status 1 for a file that does not open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../corpus_manifest.h"
#include "../tool_output.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

namespace fs = std::filesystem;

struct Probe {
  std::string out;
  int exitStatus;
};

Probe probe(const std::string& args) {
  auto r = doriziveze::testing::RunTool(std::string(PDFPROBE_EXE) + " " + args + " 2>/dev/null");
  return {r.out, WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1};
}

class PdfprobeLoaders : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(VELMORANDI_BINARY_DIR) / "fixtures" / ("pdfprobe-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    auto p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return "'" + p + "'";
  }
  fs::path dir_;
};

TEST_F(PdfprobeLoaders, TextsWithSpacesTabsAndNewlinesStayInTheirColumns) {
  const auto file = write(
      "doc.pdf",
      testing::Document({"<</Type /Catalog /Pages 2 0 R /Outlines 4 0 R /AcroForm <</Fields [7 0 R]>>>>",
                         "<</Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792]>>",
                         "<</Type /Page /Parent 2 0 R>>", "<</Type /Outlines /First 5 0 R /Last 6 0 R /Count 2>>",
                         "<</Title (two\\nlines) /Parent 4 0 R /Next 6 0 R /Dest [3 0 R /Fit]>>",
                         "<</Title (tab\\there \\\\ back) /Parent 4 0 R /Prev 5 0 R>>",
                         "<</FT /Tx /T (first name) /V (Jane\\tRoe\\r\\n) /Ff 2>>"}));
  auto outlines = probe("outlines " + file);
  EXPECT_EQ(outlines.exitStatus, 0);
  EXPECT_EQ(outlines.out, "1\ttwo\\nlines\t1\n1\ttab\\there \\\\ back\t-\n");
  auto fields = probe("fields " + file);
  EXPECT_EQ(fields.exitStatus, 0);
  EXPECT_EQ(fields.out, "7\tfirst name\t2\tTx\tJane\\tRoe\\r\\n\n");
}

// A file whose password is not given, one that is no PDF, and one that does not exist.
TEST_F(PdfprobeLoaders, EveryCommandFailsOnAFileThatDoesNotOpen) {
  const std::string locked = "'" + (doriziveze::testing::CorpusDir() / "files" / "pdfjs__encrypted-attachment.pdf").string() + "'";
  const std::string files[] = {locked, write("junk.pdf", "not a pdf at all"), "'" + (dir_ / "missing.pdf").string() + "'"};
  for (const auto& f : files) {
    if (f == locked && !fs::exists(doriziveze::testing::CorpusDir() / "files")) continue;
    for (const char* cmd : {"outlines", "fields", "signatures", "annots", "pages", "objects"}) {
      auto r = probe(std::string(cmd) + " " + f);
      EXPECT_EQ(r.exitStatus, 1) << cmd << " " << f;
      EXPECT_EQ(r.out, "") << cmd << " " << f;
    }
  }
  if (fs::exists(doriziveze::testing::CorpusDir() / "files")) {
    EXPECT_EQ(probe("info " + locked).exitStatus, 0);  // the encryption is what it reports
  }
}

// A FIFO would block the open and /dev/zero never ends: every command that reads a file refuses
// them, and a folder, before opening anything.
TEST_F(PdfprobeLoaders, EveryFileCommandRefusesWhatIsNoRegularFile) {
  const std::string fifo = (dir_ / "pipe.pdf").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string paths[] = {fifo, "/dev/zero", dir_.string()};
  for (const auto& path : paths) {
    for (const char* cmd : {"objects", "pages", "outlines", "cmap", "jbig2", "jbig2enc"}) {
      SCOPED_TRACE(std::string(cmd) + " " + path);
      // The timeout only turns a hang into a failure; a refusal takes no time.
      auto r = doriziveze::testing::RunTool("timeout 20 " + std::string(PDFPROBE_EXE) + " " + cmd + " '" + path +
                                            "' 2>&1");
      EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 1);
      EXPECT_EQ(r.out, "pdfprobe: not a regular file: " + path + "\n");
    }
  }
}

}  // namespace
}  // namespace doriziveze::model
