/*
 * Scores how alike two texts are by the word pairs they share. extractFeatures turns a text into a
 * set of pairs, for known pages when a detector is built and for input pages when they are
 * matched, so both sides must go through the same word splitting. DetectFeatures then compares the
 * two sets, and MatchAgainstAllKnownForms runs every detector over every page.
 */
#include "docsim/docsim.h"

#include <utf8proc.h>

#include "strutil/quote.h"
#include "strutil/runes.h"

namespace docsim {

static bool isWordRune(char32_t c) {
  // Setting bit 0x20 folds ASCII capitals onto small letters, so one range test covers both cases.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  if (strutil::IsLetterSlow(c)) return true;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_ND || cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_NO;
}

Features extractFeatures(std::string_view text) {
  Features out;
  std::string prev, cur;
  auto endWord = [&] {
    if (cur.empty()) return;
    if (!prev.empty()) out.insert(prev + " " + cur);
    prev = std::move(cur);
    // A moved-from string has an unspecified value, so it is cleared before the next word is
    // appended.
    cur.clear();
  };
  for (size_t i = 0; i < text.size();) {
    size_t len;
    char32_t r = strutil::DecodeRune(text, i, len);
    i += len;
    if (isWordRune(r)) {
      strutil::AppendUtf8(cur, strutil::ToLowerRune(r));
    } else {
      endWord();
    }
  }
  // The last word may have no separator after it; without this call its pair would be lost.
  endWord();
  return out;
}

FormDetector NewFormDetector(std::string_view pageText, double threshold) {
  return FormDetector{extractFeatures(pageText), threshold};
}

bool FormDetector::DetectFeatures(const Features& input) const {
  size_t inter = 0;
  for (const std::string& f : input) inter += TemplateFeatures.count(f);
  // |T| + |I \ T| is the size of the union.
  size_t uni = TemplateFeatures.size() + (input.size() - inter);
  if (uni == 0) return false;
  // With 5 template pairs, 4 input pairs and 3 shared, the union is 5 + (4 - 3) = 6 and the score
  // 0.5, below a threshold of 0.6.
  return Threshold <= static_cast<double>(inter) / static_cast<double>(uni);
}

bool FormDetector::DetectForm(std::string_view inputText) const {
  return DetectFeatures(extractFeatures(inputText));
}

doriziveze::common::Result<std::map<std::string, FormDetector>> FormDetectorsFromFS(
    const std::vector<EmbeddedFile>& efs, double threshold) {
  std::map<std::string, FormDetector> out;
  for (const EmbeddedFile& f : efs) {
    // Without a slash, rfind gives npos and npos + 1 wraps to 0, which keeps the whole path as the
    // name.
    std::string_view name = f.path.substr(f.path.rfind('/') + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.substr(dot) != ".txt") continue;
    out.emplace(std::string(f.path), NewFormDetector(f.data, threshold));
  }
  return out;
}

std::pair<bool, std::vector<std::string>> MatchAgainstAllKnownForms(
    const std::vector<std::string>& pages, const std::map<std::string, FormDetector>& detectors) {
  std::vector<std::string> result;
  std::vector<Features> features;
  features.reserve(pages.size());
  // Each page is split once here, not once per detector.
  for (const std::string& p : pages) features.push_back(extractFeatures(p));
  for (const auto& [path, d] : detectors) {
    for (const Features& f : features) {
      if (d.DetectFeatures(f)) result.push_back(path);
    }
  }
  return {!result.empty(), result};
}

}  // namespace docsim
