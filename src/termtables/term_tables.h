// The detectors' term tables: the term automaton over place names, state codes, ZIP codes,
// common names, key words and e-mail domains, each term's categories, and the street-suffix
// automaton. They are made from the embedded lists when the program is built
// (termtables_gen) and searched in place from the executable's read-only data, so a
// scanning command starts without building them; BuildTermTables makes the same tables at
// run time, and the build checks that both agree byte for byte.
// Thread safety: read-only once made; any number of threads may search them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/common/result.h"
#include "textsearch/multistring_matcher.h"

namespace termtables {

// Categories of a term of the term automaton.
enum TermCategory : uint16_t {
  kLastName = 1 << 0,
  kFirstName = 1 << 1,
  kSSNKeyWord = 1 << 2,
  kEmailDomain = 1 << 3,
  kPassportKeyWord = 1 << 4,
  kLicenceKeyWord = 1 << 5,
  kCity = 1 << 6,
  kState = 1 << 7,
  kZip = 1 << 8,
};

struct TermTables {
  textsearch::MultistringMatcher m;        // the term automaton (delimited)
  std::span<const uint16_t> categories;    // TermCategory bits by term id of m
  textsearch::MultistringMatcher addrMatcher;  // street suffixes (delimited)
  std::vector<uint16_t> categoryStore;     // behind categories when built at run time

  TermTables() = default;
  TermTables(TermTables&&) = default;  // moving keeps categories' buffer
  TermTables& operator=(TermTables&&) = default;
};

// The terms of the term automaton in their order: place names, state codes and ZIP codes of
// every ZIP-table row, last names, first names (all lower-cased), then the SSN key words,
// the common e-mail domains, the passport and the licence key words.
std::vector<std::string> AutomatonTerms();

// The tables made from the lists at run time (the plain path the embedded tables equal).
doriziveze::common::Result<TermTables> BuildTermTables();

// The bytes of the tables, and tables that use such bytes in place (they must outlive them).
std::string SerializeTermTables(const TermTables& t);
doriziveze::common::Result<TermTables> LoadTermTables(std::string_view bytes);

// The tables made when the program was built; loaded on first use, which is thread-safe.
// A damaged table ends the process with status 1.
const TermTables& EmbeddedTermTables();
std::string_view EmbeddedTermTableBytes();

}  // namespace termtables
