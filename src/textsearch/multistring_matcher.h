// MultistringMatcher: finds every occurrence of a fixed term list in one pass over the
// lower-cased text, optionally only where a term stands between delimiters.
//
// The terms' UTF-8 bytes form a trie with dense rows over byte classes (bytes no term holds
// share one class); the text is lower-cased rune by rune on the fly and rune positions are
// counted as it is read. A delimited search walks the trie only from the runes that follow
// a delimiter, so most bytes cost one table lookup; an undelimited search runs the
// Aho-Corasick DFA built over the same trie.
// The tables can also be written out (AppendTables) and used in place from those bytes
// (FromTables), so a process can search with tables made when the program was built instead
// of building them at start.
// Thread safety: built once, then Matches/MatchIds only read it, so any number of threads
// may search at once. Copies share the (immutable) tables.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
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

  std::string_view Term(uint32_t id) const {
    return {termBytes_.data() + termOffsets_[id], termOffsets_[id + 1] - termOffsets_[id]};
  }
  size_t TermCount() const { return termRunes_.size(); }
  std::optional<uint32_t> Find(std::string_view term) const;
  size_t States() const { return std::max(ac_.termAt.size(), dfa_.termAt.size()); }
  // Bytes of the tables, wherever they live.
  size_t MemoryBytes() const;

  // Appends the matcher's tables (terms, delimiters, automata) to out, for FromTables.
  void AppendTables(std::string& out) const;
  // A matcher that searches the tables written by AppendTables in place: the bytes must stay
  // alive and unchanged while it (or a copy) exists, and be aligned to 8 bytes. Consumes its
  // tables from the front of in. The sizes are checked, not the transitions: the tables are
  // made by the program's own build, and checking them would read every page at start.
  static doriziveze::common::Result<MultistringMatcher> FromTables(std::string_view& in);

  static constexpr uint32_t kOut = 0x80000000u;

  // States of a delimited automaton kept as dense rows (in breadth-first order, so the ones
  // near the start that most bytes visit); the rest take their compact form.
  static constexpr size_t kDenseStates = 16384;
  // Texts from this size are searched in kWalks pieces at once.
  static constexpr size_t kSplitBytes = 4096;
  static constexpr size_t kWalks = 4;

  // One DFA over byte classes. A move gives the next state's value, flagged (kOut) where the
  // state ends a term or has a shorter term ending with it. A value below denseLimit is a
  // row of rows (premultiplied by classes); above, a compact state of nodes at
  // value - denseLimit: its first child (class | value << 8 | kOut flag; class 255 when none), its
  // failure state's value, its state number with the count of further children in the top
  // byte, then those children, then (where it ends a term) its Emit. A compact state
  // moves to its child of the class, else as its failure state moves: the same moves as the
  // full table of rows, in an eighth of the memory, since deep states have one child or two.
  struct Dfa {
    uint32_t classes = 0;
    std::array<uint8_t, 256> byteClass{};  // class of a byte of lower-cased text
    std::array<uint8_t, 128> asciiClass{};  // class of an ASCII byte before lower-casing
    std::span<const uint32_t> rows;
    std::span<const uint32_t> nodes;
    uint32_t denseLimit = 0;  // rows.size()
    // The delimited automaton's last row: inside a word no term continues, until a delimiter.
    uint32_t sinkValue = UINT32_MAX;
    std::span<const int32_t> termAt;   // term id ending at a state, or -1
    std::span<const int32_t> outLink;  // nearest state of the failure chain ending a term, or -1
    // Per state, its longest term and that term's rune count, with kOut set in runes when
    // shorter terms end here too: one load serves the common single hit.
    struct Emit {
      uint32_t id = 0;
      uint32_t runes = 0;
    };
    std::span<const Emit> emits;
    std::shared_ptr<const void> owner;  // the tables built at run time; null when viewed in place
  };

 private:
  friend doriziveze::common::Result<MultistringMatcher> NewMultistringMatcher(
      const std::vector<std::string>& terms);
  friend doriziveze::common::Result<MultistringMatcher> NewDelimitedMatcher(
      const std::vector<std::string>& terms, const strutil::Set& delimiters, size_t denseStates);
  doriziveze::common::Status addTerms(const std::vector<std::string>& terms);
  doriziveze::common::Status buildAutomaton(Dfa& d, const bool* isDelimiterByte,
                                            size_t denseStates) const;
  void setDelimiterTables(const strutil::Set& delimiters);
  doriziveze::common::Status buildDelimited(size_t denseStates);
  bool isDelimiter(char32_t c) const;
  void matchDelimited(std::string_view b, std::vector<IdHit>& out) const;
  void matchUndelimited(std::string_view b, std::vector<IdHit>& out) const;
  // Every term ending at state s, shorter first.
  template <class Fn>
  void forTermsAt(const Dfa& d, uint32_t s, Fn&& fn) const;

  Dfa ac_;   // every occurrence (Aho-Corasick)
  Dfa dfa_;  // occurrences that start after a delimiter; ends are tested by the search
  // The spans point into tables built at run time (owned by termOwner_) or into the bytes
  // given to FromTables.
  std::shared_ptr<const void> termOwner_;
  std::span<const char> termBytes_;       // the terms' bytes back to back
  std::span<const uint32_t> termOffsets_;  // term id -> start in termBytes_, and the end
  std::span<const uint32_t> termRunes_;    // term id -> its length in runes
  std::span<const uint32_t> sortedIds_;    // term ids in byte order of their terms, for Find
  std::array<bool, 128> asciiDelim_{};
  std::vector<char32_t> otherDelims_;
};

// Fails with "empty keywords" when no term is given (empty terms are ignored).
doriziveze::common::Result<MultistringMatcher> NewMultistringMatcher(
    const std::vector<std::string>& terms);
// A matcher with MustHaveDelimeter set and the given delimiters, built without the automaton
// of the undelimited search (half the memory); clearing MustHaveDelimeter finds nothing.
// denseStates: how many states keep full rows (the tests vary it; results never depend on it).
doriziveze::common::Result<MultistringMatcher> NewDelimitedMatcher(
    const std::vector<std::string>& terms, const strutil::Set& delimiters,
    size_t denseStates = MultistringMatcher::kDenseStates);

}  // namespace textsearch
