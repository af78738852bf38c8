// Known-form detection: a page matches a known page when the Jaccard similarity of their
// word-pair sets reaches the threshold. The corpus of known pages is embedded.
// Thread safety: detectors are read-only after construction.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "doriziveze/common/result.h"

namespace docsim {

struct EmbeddedFile {
  std::string_view path;  // e.g. "documents/irs/f1040.pdf-0.txt"
  std::string_view data;
};

// The embedded corpus: every file under "documents/" (folders are implied by the paths).
const std::vector<EmbeddedFile>& KnownDocuments();

using Features = std::unordered_set<std::string>;

// Word pairs: each two neighbouring words (maximal runs of letters and numbers of the
// lower-cased text) joined by one space.
Features extractFeatures(std::string_view text);

struct FormDetector {
  Features TemplateFeatures;
  double Threshold = 0.6;
  bool DetectForm(std::string_view inputText) const;
  bool DetectFeatures(const Features& input) const;
};

FormDetector NewFormDetector(std::string_view pageText, double threshold);

// One detector per ".txt" file of the tree, keyed by its path.
doriziveze::common::Result<std::map<std::string, FormDetector>> FormDetectorsFromFS(
    const std::vector<EmbeddedFile>& efs, double threshold);

// The paths of the detectors matching each page (one entry per matching page), and whether
// there was any.
std::pair<bool, std::vector<std::string>> MatchAgainstAllKnownForms(
    const std::vector<std::string>& pages, const std::map<std::string, FormDetector>& detectors);

}  // namespace docsim
