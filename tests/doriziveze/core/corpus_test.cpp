// The real files of the shared corpus, read in place: every one opens (or fails to open)
// without crash or hang, within a time budget per file; those that qpdf checks cleanly and
// that are not encrypted open and resolve every object.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "../corpus_manifest.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/stream_encoder.h"

namespace doriziveze::core {
namespace {

namespace fs = std::filesystem;

// The manifest's qpdf check status by file name ("0" for a clean check).
// The CPU time this thread has spent: a budget in it holds however loaded the machine is.
std::chrono::nanoseconds threadCpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::unordered_map<std::string, std::string> qpdfStatus(const fs::path& manifest) {
  std::unordered_map<std::string, std::string> out;
  for (const auto& [name, e] : doriziveze::testing::ReadCorpusManifest(manifest)) {
    out[name] = e.userPassword.empty() ? e.qpdfCheck : "password";
  }
  return out;
}

TEST(Corpus, EveryFileOpensWithoutCrashOrHang) {
  fs::path dir = doriziveze::testing::CorpusDir();
  if (!fs::exists(dir / "files")) GTEST_SKIP() << "corpus not present";
  auto status = qpdfStatus(dir / "manifest.tsv");
  // Sanitized builds run several times slower; the budget, in CPU time, is for hangs (a loop
  // that does not end), not for speed.
  const auto budget = std::chrono::seconds(20);
  int files = 0, opened = 0;
  for (const auto& path : doriziveze::testing::CorpusFilesToVisit()) {
    ++files;
    struct {
      const fs::path& path() const { return p; }
      const fs::path& p;
    } e{path};
    std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    const auto start = threadCpu();
    auto src = common::FileReadSeeker::Open(e.path().string());
    ASSERT_TRUE(src);
    auto p = NewParser(std::move(src).value());
    bool clean = status.count(name) && status[name] == "0";
    if (!p) {
      EXPECT_FALSE(clean) << "qpdf-clean file failed to open: " << p.error().message();
      continue;
    }
    ++opened;
    auto enc = (*p)->IsEncrypted();
    bool encrypted = !enc || *enc;
    TraversedSet seen;  // one per document, as the document reader keeps it
    for (auto n : (*p)->GetObjectNums()) {
      auto o = (*p)->LookupByNumber(n);
      if (clean && !encrypted) {
        EXPECT_TRUE(o) << "object " << n << ": " << o.error().message();
      }
      if (!o) continue;
      (void)ResolveReferencesDeep(*o, &seen);
      if (auto s = As<PdfObjectStream>(*o)) (void)DecodeStream(*s);
    }
    EXPECT_LT(threadCpu() - start, budget);
  }
  EXPECT_GT(files, 0);
  EXPECT_GT(opened, files / 2);
}

}  // namespace
}  // namespace doriziveze::core
