#include "cmd/detectors_setup.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cmd/detectors_state.h"
#include "commonnames/commonnames.h"
#include "fileutil/regular_file.h"
#include "strutil/log.h"
#include "strutil/quote.h"
#include "textsearch/delimiters.h"
#include "textsearch/near_terms.h"

namespace cmd {

const strutil::Set& delimters = textsearch::delimters;

const strutil::Set commonEmailSuffixes = [] {
  strutil::Set s;
  s.IncludeList(commonnames::EmailDomains());
  return s;
}();

namespace {

// A rule file of the folder the command runs in, or nullopt when there is none. Anything but
// a regular file of the user's that only they may change, of bounded size, ends the command
// before it scans: another user's rules, a FIFO that would hang it or a device read without end.
std::optional<std::string> readRuleFile(const char* path) {
  auto text = fileutil::ReadUsersSettingsFile(path);
  if (text) return std::move(*text);
  if (doriziveze::common::Is(text.error(), fileutil::kErrNoSuchFile)) return std::nullopt;
  strutil::Fatalf("{}", text.error().message());
}

ExactMatchGroups setupExactMatch(TermAutomata& a) {
  auto text = readRuleFile("exact-match.json");
  if (!text) return {};  // no file: no groups, silently
  ExactMatchGroups groups = parseExactMatch(*text);
  if (groups.empty()) return groups;
  auto cm = textsearch::NewClusterMatcher(groups);
  if (!cm) strutil::Fatalf("{}", cm.error().message());
  a.cm = std::move(cm.value());
  return groups;
}

// The JSON text as a document; problem is set when it is no JSON object.
nlohmann::json parseObject(std::string_view json, const char* members, std::string& problem) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) {
    problem = "invalid JSON";
  } else if (!doc.is_object()) {
    problem = fmt::format("the file does not hold a JSON object of {}", members);
  }
  return doc;
}

}  // namespace

ExactMatchGroups parseExactMatch(std::string_view json) {
  ExactMatchGroups groups;
  std::string problem;
  nlohmann::json doc = parseObject(json, "group names", problem);
  if (problem.empty()) {
    for (const auto& [name, list] : doc.items()) {
      if (!list.is_array()) {
        problem = fmt::format("group {} is not a list of terms", strutil::Quote(name));
        break;
      }
      for (const auto& t : list) {
        if (!t.is_string()) {
          problem = fmt::format("group {} holds a term that is not a string", strutil::Quote(name));
          break;
        }
      }
      if (!problem.empty()) break;
    }
  }
  if (!problem.empty()) {
    strutil::Logf("Exact match not enabled because: {}", problem);
    return groups;
  }
  for (const auto& [name, list] : doc.items()) {
    strutil::Set seen;
    std::vector<std::string> terms;
    for (const auto& t : list) {
      std::string term = strutil::ToLower(t.get<std::string>());
      if (term.empty() || seen.Has(term)) continue;
      seen.Include(term);
      terms.push_back(std::move(term));
    }
    if (terms.empty()) {
      strutil::Logf("Exact match group {} has no terms and is ignored", strutil::Quote(name));
      continue;
    }
    groups.emplace(name, std::move(terms));
  }
  if (groups.empty()) strutil::Logf("Exact match not enabled because: no group holds a term");
  return groups;
}

RegexRules compileCustomRegex(std::string_view json) {
  RegexRules out;
  std::map<std::string, std::string> rules;
  std::string problem;
  nlohmann::json doc = parseObject(json, "rules", problem);
  if (problem.empty()) {
    for (const auto& [name, rule] : doc.items()) {
      if (!rule.is_object()) {
        problem = fmt::format("rule {} is not an object", strutil::Quote(name));
        break;
      }
      std::string pattern;
      if (rule.contains("regex")) {
        if (!rule["regex"].is_string()) {
          problem = fmt::format("rule {}: regex is not a string", strutil::Quote(name));
          break;
        }
        pattern = rule["regex"].get<std::string>();
      }
      if (rule.contains("description") && !rule["description"].is_string()) {
        problem = fmt::format("rule {}: description is not a string", strutil::Quote(name));
        break;
      }
      rules.emplace(name, std::move(pattern));
    }
  }
  if (!problem.empty()) {
    strutil::Logf("Error decoding custom regex file: {}", problem);
    return out;
  }
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  for (const auto& [name, pattern] : rules) {
    auto re = std::make_unique<re2::RE2>(pattern, opts);
    if (!re->ok()) {
      strutil::Logf("Error compiling regex {}: {}", name, re->error());
      continue;
    }
    out.emplace(name, std::move(re));
  }
  return out;
}

Detectors::Detectors() = default;
Detectors::~Detectors() = default;

std::unique_ptr<const Detectors> Detectors::Load(Use use) {
  std::unique_ptr<Detectors> d(new Detectors());
  auto a = std::make_unique<TermAutomata>();
  a->termsMap["last_name"] = strutil::SetFromList(strutil::ListToLower(commonnames::LastNames()));
  a->termsMap["first_name"] = strutil::SetFromList(strutil::ListToLower(commonnames::FirstNames()));
  a->termsMap["ssn"] = textsearch::SSNAssociatedTerms;
  a->termsMap["email"] = commonEmailSuffixes;
  // The term automaton, its categories and the street-suffix automaton were made when the
  // program was built (termtables::BuildTermTables is the same build at run time); here
  // they are only mapped, so a command starts without building 137,000 states.
  const termtables::TermTables& t = termtables::EmbeddedTermTables();
  a->m = t.m;
  a->categories = t.categories;
  d->exactMatch_ = setupExactMatch(*a);
  a->addrMatcher = t.addrMatcher;
  d->automata_ = std::move(a);
  if (use == Use::rescan) return d;
  auto forms = docsim::FormDetectorsFromFS(docsim::KnownDocuments(), 0.6);
  if (!forms) strutil::Fatalf("{}", forms.error().message());
  d->forms_ = std::make_unique<FormDetectors>(std::move(forms.value()));
  // The rules.
  auto text = readRuleFile("custom_regex.json");
  if (!text) {
    strutil::Logf("No custom regex file found, skipping");
  } else {
    d->regexes_ = compileCustomRegex(*text);
  }
  return d;
}

}  // namespace cmd
