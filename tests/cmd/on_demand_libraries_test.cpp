// The OCR and mail libraries are opened on first use, so commands that read only text start
// without them.
// Each test case runs in a process of its own (ctest), which is what makes "not loaded" hold.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cmd/detectors_setup.h"
#include "cmd/mbox.h"
#include "cmd/scan_file.h"
#include "textextract/textextract.h"

namespace cmd {
namespace {

bool loaded(const char* soname) {
  void* h = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

const char* const kOcr = "libtesseract.so.5";
const char* const kMail = "libgmime-3.0.so.0";

TEST(OnDemandLibraries, TextScanLeavesOcrAndMailUnloadedUntilFirstUse) {
  const auto detectors = Detectors::Load(Detectors::Use::rescan);
  std::string path = ::testing::TempDir() + "on_demand_" + std::to_string(::getpid()) + ".txt";
  std::ofstream(path, std::ios::binary) << "reference 078-05-1120 only\n";
  File f;
  f.Path = path;
  File got = scanFile(f, scanOptions{.detectors = *detectors});
  std::filesystem::remove(path);
  ASSERT_TRUE(got.Matches);
  EXPECT_FALSE(got.Matches->empty());
  EXPECT_FALSE(loaded(kOcr));
  EXPECT_FALSE(loaded(kMail));

  auto pool = textextract::ocrPool();
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_TRUE(loaded(kOcr));
  EXPECT_FALSE(loaded(kMail));
}

TEST(OnDemandLibraries, MailboxLoadsMailAndReadsThroughIt) {
  std::string path = ::testing::TempDir() + "on_demand_" + std::to_string(::getpid()) + ".mbox";
  std::ofstream(path, std::ios::binary)
      << "From a@example.com Mon Jan  1 00:00:00 2024\nSubject: numbers\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"XX\"\n\n"
         "--XX\nContent-Type: text/html\nContent-Transfer-Encoding: quoted-printable\n\n<p>Caf=E9</p>\n"
         "--XX\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"n.txt\"\n"
         "Content-Transfer-Encoding: base64\n\nbm90ZXM=\n--XX--\n";
  EXPECT_FALSE(loaded(kMail));
  std::vector<MailMessage> got;
  auto err = readMbox(path, [&](MailMessage&& m) { got.push_back(std::move(m)); });
  std::filesystem::remove(path);
  EXPECT_FALSE(err) << err->message;
  EXPECT_TRUE(loaded(kMail));
  EXPECT_FALSE(loaded(kOcr));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subject, "numbers");
  // The line break before a boundary belongs to the boundary.
  EXPECT_EQ(got[0].html.data, "<p>Caf\xe9</p>");
  ASSERT_EQ(got[0].attachments.size(), 1u);
  EXPECT_EQ(got[0].attachments[0].fileName, "n.txt");
  EXPECT_EQ(got[0].attachments[0].data, "notes");
}

}  // namespace
}  // namespace cmd
