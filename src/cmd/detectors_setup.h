// Set-up of the detectors for the scanning commands: the term automaton with its category
// map, the exact-match groups, the street-suffix automaton, the known-form detectors and the
// user regular-expression rules. Also the term delimiter set and the common e-mail domains.
// Thread safety: everything here is written only inside ensureAHOMatcher / ensureScanSetup
// (each runs its work once per process, guarded) and is read-only afterwards, so any number
// of scan workers may read it at once.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "strutil/set.h"

namespace cmd {

// The term delimiter set: the detector delimiter set (which holds CR and "=").
extern const strutil::Set& delimters;
// "@" followed by a common webmail or access-provider domain, lower case.
extern const strutil::Set commonEmailSuffixes;
// Group name -> its lower-cased, distinct terms, from "exact-match.json"; empty when there
// is no usable file.
extern std::map<std::string, std::vector<std::string>> exactMatchClusters;

// Builds the term automaton, the exact-match groups and the street-suffix automaton. A
// build failure is logged and ends the process with status 1. Later calls do nothing.
void ensureAHOMatcher();
// Loads the known-form detectors and the rules of "custom_regex.json" (current
// directory). Later calls do nothing.
void ensureScanSetup();

}  // namespace cmd
