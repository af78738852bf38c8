// The shared PDF corpus (read in place): its folder, the files a run visits, and its manifest
// (per file its user password, the page count qpdf gives, qpdf's check status, its features and
// the statuses of the reference texts).
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace doriziveze::testing {

struct CorpusEntry {
  std::string userPassword;  // empty: none
  std::string pagesQpdf;     // empty when qpdf gives no count
  std::string qpdfCheck;     // "0" for a clean check
  std::string features;         // comma-separated
  std::string pdftotextStatus;  // "ok" when pdftotext read the file cleanly
  std::string mutoolStatus;     // "timeout" when mutool did not finish
};

// The folder of the corpus; the test skips when it is absent.
inline std::filesystem::path CorpusDir() { return std::filesystem::path(VELMORANDI_SHARED_DIR) / "corpus" / "pdf"; }

// Sanitized builds visit every fourth file so that a corpus run stays a few seconds long; the
// plain build visits them all.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kCorpusSampleEvery = 4;
#else
inline constexpr int kCorpusSampleEvery = 1;
#endif

// Every kCorpusSampleEvery-th item, from the first.
template <class T>
std::vector<T> SampleCorpus(const std::vector<T>& items) {
  std::vector<T> out;
  for (std::size_t i = 0; i < items.size(); i += kCorpusSampleEvery) out.push_back(items[i]);
  return out;
}

// The corpus's PDF files to visit, sorted by name; empty when the corpus is absent.
inline std::vector<std::filesystem::path> CorpusFilesToVisit() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = CorpusDir() / "files";
  if (!std::filesystem::exists(dir)) return files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return SampleCorpus(files);
}

inline std::unordered_map<std::string, CorpusEntry> ReadCorpusManifest(const std::filesystem::path& manifest) {
  std::unordered_map<std::string, CorpusEntry> out;
  std::ifstream in(manifest);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    if (cols.size() <= 5) continue;
    cols.resize(std::max<std::size_t>(cols.size(), 12));
    out[cols[0]] = CorpusEntry{cols[3], cols[4], cols[5], cols[2], cols[8], cols[11]};
  }
  return out;
}

}  // namespace doriziveze::testing
