// What a Detectors holds (detectors_setup.h), for the detector steps and their tests.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cmd/detectors_setup.h"
#include "cmd/file.h"
#include "docsim/docsim.h"
#include "strutil/set.h"
#include "termtables/term_tables.h"
#include "textsearch/cluster_matcher.h"
#include "textsearch/hit.h"
#include "textsearch/multistring_matcher.h"
#include "textsearch/rune_text.h"
#include "usaddr/usaddr.h"

namespace cmd {

// Categories of a term of the term automaton.
using termtables::TermCategory;
using termtables::kLastName, termtables::kFirstName, termtables::kSSNKeyWord,
    termtables::kEmailDomain, termtables::kPassportKeyWord, termtables::kLicenceKeyWord,
    termtables::kCity, termtables::kState, termtables::kZip;

struct TermAutomata {
  textsearch::MultistringMatcher m;            // the term automaton
  std::span<const uint16_t> categories;        // TermCategory bits by term id of m
  std::map<std::string, strutil::Set> termsMap;  // "last_name", "first_name", "ssn", "email"
  std::optional<textsearch::ClusterMatcher> cm;  // absent while there are no groups
  textsearch::MultistringMatcher addrMatcher;  // street suffixes
};

// Parses the text of "exact-match.json": terms lower-cased, empty ones and repeats dropped,
// groups left empty dropped (each with a warning). Problems are logged; the result may be
// empty.
ExactMatchGroups parseExactMatch(std::string_view json);

// Compiles the rules of the text of "custom_regex.json" in name order; a rule that does not
// compile is logged and skipped.
RegexRules compileCustomRegex(std::string_view json);

// The steps, each taking the record and returning it updated; those with options use the
// options' detectors.
File scanBytesWithRules(std::string_view b, File file, const RegexRules& rules);
// City-state-ZIP clusters straight from the automaton's ids, the same clusters (in another
// order) as usaddr::ClustersFromHits of the hits as strings: place, state and ZIP hits are
// grouped by term id without a string or a hash lookup per hit, by a counting sort over all
// term ids (many hits) or by sorting the hits (few hits; automatic picks by count).
enum class idGrouping { automatic, counting, sorting };
usaddr::Clusters clustersFromIds(const TermAutomata& a, const std::vector<textsearch::IdHit>& ids,
                                 idGrouping grouping);
File addrClustersToFileMetrics(const usaddr::Clusters& addrClusters, File file,
                               const scanOptions& options);
File uniqueStreetAddrsFileMetrics(const usaddr::Clusters& addrClusters,
                                  std::string_view extractedText, File file,
                                  const scanOptions& options);
// haveTermHits: with term hits all eight match types are set, even empty; without, only
// those with findings.
File termsMatchingFileMetrics(const textsearch::Hits& hits, std::string_view extractedText,
                              File file, const scanOptions& options, bool haveTermHits);
// The street address in one window; `atTextStart`: the window begins at the text's first rune,
// so a house number there is whole.
textsearch::Hits findStreetAddress(const TermAutomata& a, std::string_view window, bool atTextStart);
std::vector<std::string> lookForNineDigitsAroundSSNTerms(const textsearch::Hits& hits,
                                                         const textsearch::RuneText& in);

}  // namespace cmd
