/*
 * Builds the term automaton and the street-suffix automaton from word lists, and converts them to
 * and from a flat byte image. BuildTermTables makes the automaton first, then looks each list's
 * terms up in it to set their category bits by term id. SerializeTermTables writes a magic number,
 * the category count, the categories and both automatons' tables; LoadTermTables must read them
 * back in that same order.
 */
#include "termtables/term_tables.h"

#include <algorithm>
#include <cstring>

#include "commonnames/commonnames.h"
#include "strutil/set.h"
#include "textsearch/delimiters.h"
#include "textsearch/near_terms.h"
#include "usaddr/usaddr.h"

namespace termtables {

using doriziveze::common::Error;
using doriziveze::common::Result;

namespace {

constexpr uint64_t kMagic = 0x31737472656d7476ull;  // "vtmrts1"

// "@" and a common webmail domain: the set whose order the automaton's terms follow.
const strutil::Set& emailSuffixes() {
  static const strutil::Set s = [] {
    strutil::Set out;
    out.IncludeList(commonnames::EmailDomains());
    return out;
  }();
  return s;
}

// Both the key and its variants become terms, lower-cased; a word that occurs in more than one
// place is listed again.
std::vector<std::string> streetSuffixTerms() {
  std::vector<std::string> terms;
  for (const auto& [key, variants] : usaddr::StreetNameSuffixes()) {
    terms.push_back(strutil::ToLower(key));
    for (const std::string& v : variants) terms.push_back(strutil::ToLower(v));
  }
  return terms;
}

}  // namespace

std::vector<std::string> AutomatonTerms() {
  std::vector<std::string> terms;
  for (const std::string& c : usaddr::Cities()) terms.push_back(strutil::ToLower(c));
  for (const std::string& s : usaddr::States()) terms.push_back(strutil::ToLower(s));
  for (const std::string& z : usaddr::Zips()) terms.push_back(z);
  const auto last = strutil::ListToLower(commonnames::LastNames());
  const auto first = strutil::ListToLower(commonnames::FirstNames());
  terms.insert(terms.end(), last.begin(), last.end());
  terms.insert(terms.end(), first.begin(), first.end());
  for (const strutil::Set* set : {&textsearch::SSNAssociatedTerms, &emailSuffixes(),
                                  &textsearch::PassportAssociatedTerms,
                                  &textsearch::DriversLicenseAssociatedTerms}) {
    const auto list = set->List();
    terms.insert(terms.end(), list.begin(), list.end());
  }
  return terms;
}

Result<TermTables> BuildTermTables() {
  TermTables t;
  auto m = textsearch::NewDelimitedMatcher(AutomatonTerms(), textsearch::delimters);
  if (!m) return m.error();
  t.m = std::move(m.value());
  // One slot for each term id, sized before any marking; a term that no list marks keeps 0.
  t.categoryStore.assign(t.m.TermCount(), 0);
  auto mark = [&](const std::vector<std::string>& list, uint16_t bit) {
    for (const std::string& term : list) {
      // Bits are OR-ed because a term may be in several lists: one that is both a last and a first
      // name gets 1 | 2 = 3. Terms the automaton does not hold are skipped.
      if (auto id = t.m.Find(term)) t.categoryStore[*id] |= bit;
    }
  };
  const auto& zipTerms = usaddr::termsMap();
  mark(strutil::ListToLower(commonnames::LastNames()), kLastName);
  mark(strutil::ListToLower(commonnames::FirstNames()), kFirstName);
  mark(textsearch::SSNAssociatedTerms.List(), kSSNKeyWord);
  mark(emailSuffixes().List(), kEmailDomain);
  mark(textsearch::PassportAssociatedTerms.List(), kPassportKeyWord);
  mark(textsearch::DriversLicenseAssociatedTerms.List(), kLicenceKeyWord);
  mark(zipTerms.at("city").List(), kCity);
  mark(zipTerms.at("state").List(), kState);
  mark(zipTerms.at("zip").List(), kZip);
  // The span points into the vector's buffer, so categoryStore must not be resized from here on.
  t.categories = t.categoryStore;
  auto addr = textsearch::NewDelimitedMatcher(streetSuffixTerms(), textsearch::delimters);
  if (!addr) return addr.error();
  t.addrMatcher = std::move(addr.value());
  return t;
}

std::string SerializeTermTables(const TermTables& t) {
  // The header and categories are copied as they lie in memory, so the image has the byte order of
  // the machine that wrote it.
  std::string out(reinterpret_cast<const char*>(&kMagic), 8);
  const uint64_t n = t.categories.size();
  out.append(reinterpret_cast<const char*>(&n), 8);
  out.append(reinterpret_cast<const char*>(t.categories.data()), t.categories.size_bytes());
  t.m.AppendTables(out);
  t.addrMatcher.AppendTables(out);
  return out;
}

Result<TermTables> LoadTermTables(std::string_view bytes) {
  const Error bad("term tables are damaged");
  uint64_t head[2];
  // The categories are used where they lie, through a typed pointer, so the start must be aligned
  // as well as long enough for the header.
  if (bytes.size() < sizeof head || reinterpret_cast<uintptr_t>(bytes.data()) % 8 != 0) return bad;
  std::memcpy(head, bytes.data(), sizeof head);
  bytes.remove_prefix(sizeof head);
  // Dividing the size, instead of doubling a count taken from the data, keeps a huge count from
  // overflowing past the check.
  if (head[0] != kMagic || head[1] > bytes.size() / 2) return bad;
  TermTables t;
  t.categories = {reinterpret_cast<const uint16_t*>(bytes.data()), head[1]};
  // Skips the categories up to the next multiple of 8: three of them take 6 bytes, so 8 are
  // skipped. The minimum keeps the rounding from running past the end.
  bytes.remove_prefix(std::min<size_t>((head[1] * 2 + 7) / 8 * 8, bytes.size()));
  auto m = textsearch::MultistringMatcher::FromTables(bytes);
  if (!m) return m.error();
  auto addr = textsearch::MultistringMatcher::FromTables(bytes);
  if (!addr) return addr.error();
  // Categories are indexed by term id, so a differing count would leave some ids without an entry
  // or entries without a term.
  if (m->TermCount() != t.categories.size()) return bad;
  t.m = std::move(m.value());
  t.addrMatcher = std::move(addr.value());
  return t;
}

}  // namespace termtables
