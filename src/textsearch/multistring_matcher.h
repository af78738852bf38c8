// MultistringMatcher: finds every occurrence of a fixed term list in one pass over the
// lower-cased text, optionally only where a term stands between delimiters.
//
// It is an Aho-Corasick automaton over the UTF-8 bytes of the terms, made a dense DFA over
// byte classes (bytes no term holds share one class); the text is lower-cased rune by rune
// on the fly and rune positions are counted as it is read.
// Thread safety: built once, then Matches/MatchIds only read it, so any number of threads
// may search at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "doriziveze/common/result.h"
#include "strutil/set.h"
#include "textsearch/hit.h"

namespace textsearch {

inline constexpr doriziveze::common::ErrorId kErrEmptyKeywords{"empty keywords"};

// One occurrence: the rune index of its first rune and the id of its term.
struct IdHit {
  int64_t Position;
  uint32_t Id;
};

class MultistringMatcher {
 public:
  bool MustHaveDelimeter = false;
  strutil::Set Delimeters;

  // Sets Delimeters (one-rune members count; longer ones never match a rune).
  void SetDelimeters(const strutil::Set& delimiters);

  // Occurrences ordered by the index of their last rune, shorter before longer on a tie.
  Hits Matches(std::string_view b) const;
  // The same, as term ids, appended to out.
  void MatchIds(std::string_view b, std::vector<IdHit>& out) const;

  const std::string& Term(uint32_t id) const { return terms_[id]; }
  size_t TermCount() const { return terms_.size(); }
  std::optional<uint32_t> Find(std::string_view term) const;
  size_t States() const { return termAt_.size(); }
  size_t MemoryBytes() const;

 private:
  friend doriziveze::common::Result<MultistringMatcher> NewMultistringMatcher(
      const std::vector<std::string>& terms);
  bool isDelimiter(char32_t c) const;

 public:
  static constexpr uint32_t kOut = 0x80000000u;

 private:
  uint32_t classes_ = 1;
  std::array<uint8_t, 256> byteClass_{};  // class of a byte of lower-cased text
  std::array<uint8_t, 128> asciiClass_{};  // class of an ASCII byte before lower-casing
  std::vector<uint32_t> trans_;            // state*classes + class -> next*classes | kOut
  std::vector<int32_t> termAt_;            // term id ending at a state, or -1
  std::vector<int32_t> outLink_;           // nearest proper suffix state ending a term, or -1
  std::vector<std::string> terms_;
  std::vector<uint32_t> termRunes_;
  std::unordered_map<std::string, uint32_t> ids_;
  uint32_t ringMask_ = 1;
  std::array<bool, 128> asciiDelim_{};
  std::vector<char32_t> otherDelims_;
};

// Fails with "empty keywords" when no term is given (empty terms are ignored).
doriziveze::common::Result<MultistringMatcher> NewMultistringMatcher(
    const std::vector<std::string>& terms);

}  // namespace textsearch
