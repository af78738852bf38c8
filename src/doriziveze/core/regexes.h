// The core package's regular expressions, compiled once (internal to core; see parser.h).
#pragma once

#include <re2/re2.h>

namespace doriziveze::core {

struct CoreRegexes {
  RE2 rePdfVersion;
  RE2 reEOF;
  RE2 reXrefTable;
  RE2 reStartXref;
  RE2 reNumeric;
  RE2 reExponential;
  RE2 reReference;
  RE2 reIndirectObject;
  RE2 reXrefSubsection;
  RE2 reXrefEntry;
  RE2 repairReXrefTable;
  RE2 reXrefMarker;
  CoreRegexes();
};

const CoreRegexes& regexes();

}  // namespace doriziveze::core
