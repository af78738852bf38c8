// The detector steps over one extracted text, in the scan's fixed order, and the known-form
// step of PDFs, with the options' detectors. Callable from any number of worker threads at
// once; each call owns its record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/detectors_setup.h"
#include "cmd/file.h"

namespace cmd {

// Term hits, exact-match groups, the user regular-expression rules (those the detectors
// hold, only when withRegexRules), city-state-ZIP groups and street addresses (only when the term automaton
// found a term), then names, tax ids, e-mail addresses, passport, licence, AWS key-id and
// card numbers. Returns the record with its metrics set and its match map extended.
File runDetectorSteps(File f, std::string_view text, const scanOptions& options,
                      bool withRegexRules);

// Known tax-form pages: compares each page text of a PDF (in page order) with the loaded
// form detectors and, when any page matches, sets match type "documents" to the matching
// corpus paths (one entry per matching page). Detectors without forms match nothing.
File knownFormsFileMetrics(File f, const std::vector<std::string>& pageTexts, const Detectors& detectors);

}  // namespace cmd
