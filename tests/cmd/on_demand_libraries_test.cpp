// The OCR library is opened on first use, so commands that read only text start without it.
// Each test case runs in a process of its own (ctest), which is what makes "not loaded" hold.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cmd/detectors_setup.h"
#include "cmd/scan_file.h"
#include "textextract/textextract.h"

namespace cmd {
namespace {

bool loaded(const char* soname) {
  void* h = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

TEST(OnDemandLibraries, TextScanLeavesOcrUnloadedUntilFirstUse) {
  ensureAHOMatcher();
  std::string path = ::testing::TempDir() + "on_demand_" + std::to_string(::getpid()) + ".txt";
  std::ofstream(path, std::ios::binary) << "reference 078-05-1120 only\n";
  File f;
  f.Path = path;
  File got = scanFile(f, scanOptions{true});
  std::filesystem::remove(path);
  ASSERT_TRUE(got.Matches);
  EXPECT_FALSE(got.Matches->empty());
  EXPECT_FALSE(loaded("libtesseract.so.5"));

  auto pool = textextract::ocrPool();
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_TRUE(loaded("libtesseract.so.5"));
}

}  // namespace
}  // namespace cmd
