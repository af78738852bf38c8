// The shared PDF corpus's manifest (read in place): per file its user password, the page
// count qpdf gives and qpdf's check status.
#pragma once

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
};

// The folder of the corpus; the test skips when it is absent.
inline std::filesystem::path CorpusDir() { return std::filesystem::path(VELMORANDI_SHARED_DIR) / "corpus" / "pdf"; }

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
    if (cols.size() > 5) out[cols[0]] = CorpusEntry{cols[3], cols[4], cols[5]};
  }
  return out;
}

}  // namespace doriziveze::testing
