// MultistringMatcher: finds every occurrence of a fixed term list in one pass over the
// lower-cased text, optionally only where a term stands between delimiters.
//
// The terms' UTF-8 bytes form a trie with dense rows over byte classes (bytes no term holds
// share one class); the text is lower-cased rune by rune on the fly and rune positions are
// counted as it is read. A delimited search walks the trie only from the runes that follow
// a delimiter, so most bytes cost one table lookup; an undelimited search runs the
// Aho-Corasick DFA built over the same trie.
// Thread safety: built once, then Matches/MatchIds only read it, so any number of threads
// may search at once.
#pragma once

#include <algorithm>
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

  // Sets Delimeters (one-rune members count; longer ones never match a rune) and builds the
  // automaton of the delimited search.
  void SetDelimeters(const strutil::Set& delimiters);

  // Occurrences ordered by the index of their last rune, shorter before longer on a tie.
  Hits Matches(std::string_view b) const;
  // The same, as term ids, appended to out.
  void MatchIds(std::string_view b, std::vector<IdHit>& out) const;

  const std::string& Term(uint32_t id) const { return terms_[id]; }
  size_t TermCount() const { return terms_.size(); }
  std::optional<uint32_t> Find(std::string_view term) const;
  size_t States() const { return std::max(ac_.termAt.size(), dfa_.termAt.size()); }
  size_t MemoryBytes() const;

  static constexpr uint32_t kOut = 0x80000000u;

  // One DFA over byte classes: rows of premultiplied next states, flagged (kOut) where the
  // state ends a term or has a shorter term ending with it.
  struct Dfa {
    uint32_t classes = 0;
    std::array<uint8_t, 256> byteClass{};  // class of a byte of lower-cased text
    std::array<uint8_t, 128> asciiClass{};  // class of an ASCII byte before lower-casing
    std::vector<uint32_t> rows;
    std::vector<int32_t> termAt;   // term id ending at a state, or -1
    std::vector<int32_t> outLink;  // nearest state of the failure chain ending a term, or -1
    // Per state, its longest term and that term's rune count, with kOut set in runes when
    // shorter terms end here too: one load serves the common single hit.
    struct Emit {
      uint32_t id = 0;
      uint32_t runes = 0;
    };
    std::vector<Emit> emits;
  };

 private:
  friend doriziveze::common::Result<MultistringMatcher> NewMultistringMatcher(
      const std::vector<std::string>& terms);
  friend doriziveze::common::Result<MultistringMatcher> NewDelimitedMatcher(
      const std::vector<std::string>& terms, const strutil::Set& delimiters);
  doriziveze::common::Status addTerms(const std::vector<std::string>& terms);
  bool isDelimiter(char32_t c) const;
  void fillEmits(Dfa& d) const;
  void matchDelimited(std::string_view b, std::vector<IdHit>& out) const;
  void matchUndelimited(std::string_view b, std::vector<IdHit>& out) const;
  // Every term ending at state s, shorter first.
  template <class Fn>
  void forTermsAt(const Dfa& d, uint32_t s, Fn&& fn) const;

  Dfa ac_;   // every occurrence (Aho-Corasick)
  Dfa dfa_;  // occurrences that start after a delimiter; ends are tested by the search
  std::vector<std::string> terms_;
  std::vector<uint32_t> termRunes_;
  std::unordered_map<std::string, uint32_t> ids_;
  std::array<bool, 128> asciiDelim_{};
  std::vector<char32_t> otherDelims_;
};

// Fails with "empty keywords" when no term is given (empty terms are ignored).
doriziveze::common::Result<MultistringMatcher> NewMultistringMatcher(
    const std::vector<std::string>& terms);
// A matcher with MustHaveDelimeter set and the given delimiters, built without the automaton
// of the undelimited search (half the memory); clearing MustHaveDelimeter finds nothing.
doriziveze::common::Result<MultistringMatcher> NewDelimitedMatcher(
    const std::vector<std::string>& terms, const strutil::Set& delimiters);

}  // namespace textsearch
