// The detectors a command runs: the term automaton with its category map, the exact-match
// groups, the street-suffix automaton, the known-form detectors and the user regular-expression
// rules. Also the term delimiter set and the common e-mail domains.
// Thread safety: a Detectors is built once at a command's start and only read afterwards, so any
// number of scan workers may read it at once.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "strutil/set.h"

namespace docsim {
struct FormDetector;
}
namespace re2 {
class RE2;
}

namespace cmd {

// The term delimiter set: the detector delimiter set (which holds CR and "=").
extern const strutil::Set& delimters;
// "@" followed by a common webmail or access-provider domain, lower case.
extern const strutil::Set commonEmailSuffixes;

struct TermAutomata;
// Rule name -> compiled pattern.
using RegexRules = std::map<std::string, std::unique_ptr<re2::RE2>>;
using FormDetectors = std::map<std::string, docsim::FormDetector>;
// Group name -> its lower-cased, distinct terms.
using ExactMatchGroups = std::map<std::string, std::vector<std::string>>;

class Detectors {
 public:
  // What a command runs beside the built-in finders: `scan` and `scanfile` the known forms and
  // both rule files, the viewers' rescans the groups of exact-match.json only.
  enum class Use { scan, rescan };

  // The built-ins and the rule files of the current folder, read in that order:
  // "exact-match.json", then for a scan the known forms and "custom_regex.json". A refused
  // rule file or a build failure is logged and ends the process with status 1.
  static std::unique_ptr<const Detectors> Load(Use use);

  ~Detectors();
  Detectors(const Detectors&) = delete;
  Detectors& operator=(const Detectors&) = delete;

  const TermAutomata& automata() const { return *automata_; }
  // Empty when there is no usable exact-match.json.
  const ExactMatchGroups& exactMatchGroups() const { return exactMatch_; }
  // Null where the command runs no known-form step.
  const FormDetectors* forms() const { return forms_.get(); }
  // Empty where the command runs no rules of custom_regex.json.
  const RegexRules& regexes() const { return regexes_; }

 private:
  Detectors();

  std::unique_ptr<TermAutomata> automata_;
  ExactMatchGroups exactMatch_;
  std::unique_ptr<FormDetectors> forms_;
  RegexRules regexes_;
};

}  // namespace cmd
