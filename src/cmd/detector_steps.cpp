#include "cmd/detector_steps.h"

#include <re2/re2.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "cmd/detectors_setup.h"
#include "cmd/detectors_state.h"
#include "strutil/quote.h"
#include "textsearch/machines.h"
#include "textsearch/near_terms.h"
#include "usaddr/usaddr.h"

namespace cmd {

using textsearch::Hit;
using textsearch::Hits;

namespace {

constexpr int64_t kMaxCSZSpread = 2000;
constexpr int64_t kAddressWindow = 50;

void storeList(File& f, const std::string& type, const strutil::Set& set, bool always) {
  if (!always && set.Empty()) return;
  f.MatchesMap()[type] = set.List();
}

constexpr uint64_t kLow = 0x7f7f7f7f7f7f7f7full, kHigh = 0x8080808080808080ull;

// Per byte of x (no carries: each part stays below 0x100): the high bit set where the byte
// is in 'a'..'z', and where it is a space.
uint64_t lowerBytes(uint64_t x) {
  const uint64_t y = x & kLow;
  return (y + 0x1f1f1f1f1f1f1f1full) & ~(y + 0x0505050505050505ull) & ~x & kHigh;
}
uint64_t spaceBytes(uint64_t x) {
  const uint64_t y = x ^ 0x2020202020202020ull;
  return ~(((y & kLow) + kLow) | y) & kHigh;
}

// The end of the run of ASCII lower-case letters starting at i: eight bytes at a time, so
// that a word costs one predictable loop exit instead of a branch per letter.
size_t lowerRunEnd(const unsigned char* p, size_t i, size_t n) {
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    const uint64_t other = ~lowerBytes(x) & kHigh;
    if (other != 0) {
      static_assert(std::endian::native == std::endian::little);
      return i + static_cast<size_t>(std::countr_zero(other)) / 8;
    }
  }
  while (i < n && p[i] >= 'a' && p[i] <= 'z') ++i;
  return i;
}

// The end of the stretch from i of ASCII lower-case words of at most maxWord letters, each
// followed by spaces: i itself or just past a space. Eight bytes at a time.
size_t restingWordsEnd(const unsigned char* p, size_t i, size_t n, size_t maxWord) {
  size_t end = i, run = 0;  // past the last space so far, and the letters since
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    const uint64_t space = spaceBytes(x);
    const uint64_t other = ~(lowerBytes(x) | space) & kHigh;
    const unsigned limit = other == 0 ? 8 : static_cast<unsigned>(std::countr_zero(other)) / 8;
    const uint64_t spaces = limit == 8 ? space : space & ((uint64_t{1} << (8 * limit)) - 1);
    if (spaces == 0) {
      run += limit;
      if (limit < 8 || run > maxWord) return end;
      continue;
    }
    // Words inside the block are shorter than 8 letters; only the first can run long.
    if (run + static_cast<size_t>(std::countr_zero(spaces)) / 8 > maxWord) return end;
    const unsigned last = (63 - static_cast<unsigned>(std::countl_zero(spaces))) / 8;
    end = i + last + 1;
    run = 7 - last;
    if (limit < 8) return end;
  }
  for (; i < n; ++i) {
    if (p[i] == ' ') {
      end = i + 1;
      run = 0;
    } else if (p[i] >= 'a' && p[i] <= 'z' && ++run <= maxWord) {
      continue;
    } else {
      break;
    }
  }
  return end;
}

}  // namespace

usaddr::Clusters clustersFromIds(const TermAutomata& a, const std::vector<textsearch::IdHit>& ids,
                                 idGrouping grouping) {
  static constexpr uint16_t kBits[3] = {kCity, kState, kZip};
  usaddr::PositionMap maps[3];
  const size_t terms = a.m.TermCount();
  std::vector<std::pair<uint32_t, int64_t>> pairs;
  std::vector<uint32_t> start;
  std::vector<int64_t> positions;
  for (int k = 2; k >= 0; --k) {  // ZIP codes first: without one there is no cluster
    size_t n = 0;
    for (const auto& h : ids) n += (a.categories[h.Id] & kBits[k]) != 0;
    if (n == 0) return {};
    const bool counting = grouping == idGrouping::counting ||
                          (grouping == idGrouping::automatic && n * 16 >= terms);
    if (!counting) {
      // Few hits (a small file): sorting them costs less than a pass over every term id.
      // Hits of one term come in ascending position, so (id, position) order is the
      // counting sort's order.
      pairs.clear();
      for (const auto& h : ids) {
        if (a.categories[h.Id] & kBits[k]) pairs.emplace_back(h.Id, h.Position);
      }
      std::sort(pairs.begin(), pairs.end());
      for (size_t i = 0; i < pairs.size();) {
        size_t j = i;
        std::vector<int64_t> at;
        for (; j < pairs.size() && pairs[j].first == pairs[i].first; ++j) at.push_back(pairs[j].second);
        maps[k].emplace(std::string(a.m.Term(pairs[i].first)), std::move(at));
        i = j;
      }
      continue;
    }
    start.assign(terms + 1, 0);
    for (const auto& h : ids) {
      if (a.categories[h.Id] & kBits[k]) ++start[h.Id + 1];
    }
    for (size_t i = 0; i < terms; ++i) start[i + 1] += start[i];
    positions.resize(n);
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (const auto& h : ids) {
      if (a.categories[h.Id] & kBits[k]) positions[next[h.Id]++] = h.Position;
    }
    for (size_t id = 0; id < terms; ++id) {
      if (start[id] == start[id + 1]) continue;
      maps[k].emplace(std::string(a.m.Term(static_cast<uint32_t>(id))),
                      std::vector<int64_t>(positions.begin() + start[id], positions.begin() + start[id + 1]));
    }
  }
  return usaddr::buildClusters(maps[0], maps[1], maps[2]);
}

File scanBytesWithRules(std::string_view b, File file, const RegexRules& rules) {
  if (rules.empty()) return file;
  std::map<std::string, strutil::Set> found;
  size_t pos = 0;
  while (pos <= b.size()) {
    size_t nl = b.find('\n', pos);
    if (nl == std::string_view::npos && pos == b.size()) break;  // no line after a final LF
    std::string_view line = b.substr(pos, nl == std::string_view::npos ? b.size() - pos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (const auto& [name, re] : rules) {
      // Every non-overlapping match; an empty match right after a match is not one.
      size_t at = 0;
      ptrdiff_t prevEnd = -1;
      re2::StringPiece m;
      while (at <= line.size() &&
             re->Match(re2::StringPiece(line.data(), line.size()), at, line.size(),
                       re2::RE2::UNANCHORED, &m, 1)) {
        const size_t start = static_cast<size_t>(m.data() - line.data());
        const size_t end = start + m.size();
        bool accept = true;
        if (end == at) {
          if (static_cast<ptrdiff_t>(start) == prevEnd) accept = false;
          if (at >= line.size()) {
            at = line.size() + 1;
          } else {
            size_t len;
            strutil::DecodeRune(line, at, len);
            at += len;
          }
        } else {
          at = end;
        }
        prevEnd = static_cast<ptrdiff_t>(end);
        if (accept) found[name].Include(std::string_view(m.data(), m.size()));
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  for (auto& [name, set] : found) {
    auto& list = file.MatchesMap()["regex_" + name];
    for (std::string& s : set.List()) list.push_back(std::move(s));
  }
  return file;
}

File addrClustersToFileMetrics(const usaddr::Clusters& addrClusters, File file,
                               const scanOptions& options) {
  usaddr::Clusters kept = usaddr::FilterByPositionSpread(addrClusters, kMaxCSZSpread);
  strutil::Set texts;
  for (const auto& c : kept) texts.Include(c.City + " " + c.State + " " + c.Zip);
  if (!kept.empty()) {
    file.CSZClusters = static_cast<int64_t>(kept.size());
    file.UniqueCSZClusters = static_cast<int64_t>(texts.Size());
  }
  if (options.returnMatches) storeList(file, "csz", texts, true);
  return file;
}

Hits findStreetAddress(const TermAutomata& a, std::string_view window, bool atTextStart) {
  const std::u32string runes = strutil::ToRunes(window);
  for (const Hit& suffix : a.addrMatcher.Matches(window)) {
    const int64_t p = suffix.Position;
    if (p <= 0 || runes[p - 1] != ' ') continue;
    std::vector<std::u32string> words;  // nearest first
    std::vector<int64_t> starts;
    std::u32string bag;                 // right to left
    int64_t bagStart = -1;
    auto takeWord = [&] {
      std::u32string w(bag.rbegin(), bag.rend());
      words.push_back(w);
      starts.push_back(bagStart);
      bag.clear();
      return usaddr::allDigits(w);
    };
    int64_t i = p - 1;
    for (; i >= 0; --i) {
      const char32_t c = runes[i];
      if (c == '\n' || c == '\t') {
        if (!bag.empty() && usaddr::allDigits(bag)) takeWord();
        break;
      }
      if (!textsearch::IsDelimiter(c)) {
        bag.push_back(c);
        bagStart = i;
      } else if ((c == ' ' || c == ',') && !bag.empty() && takeWord()) {
        break;
      }
    }
    // A word that reaches the window's first rune may be cut, unless the text starts there:
    // then it is read as one at a line's start.
    if (i < 0 && atTextStart && !bag.empty() && usaddr::allDigits(bag)) takeWord();
    if (words.size() < 2) continue;
    std::reverse(words.begin(), words.end());
    std::reverse(starts.begin(), starts.end());
    if (!usaddr::allDigits(words.front()) || words.size() > 5) return {};
    std::u32string term;
    for (const auto& w : words) {
      term += w;
      term += U' ';
    }
    const size_t suffixRunes = strutil::ToRunes(suffix.Term).size();
    term += runes.substr(static_cast<size_t>(p), suffixRunes);
    return {Hit{starts.front(), strutil::FromRunes(term)}};
  }
  return {};
}

File uniqueStreetAddrsFileMetrics(const usaddr::Clusters& addrClusters,
                                  std::string_view extractedText, File file,
                                  const scanOptions& options) {
  strutil::Set addresses;
  if (!extractedText.empty() && !addrClusters.empty()) {
    std::vector<int64_t> positions;
    for (const auto& c : addrClusters) positions.push_back(c.Positions[0]);
    // A repeated position gives the same window and the same address.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    const textsearch::RuneText runes(extractedText);
    // The windows come in the order of the positions, ascending, and none of those that start
    // at the text's first rune is passed over (the text is not empty).
    const auto startWindows = static_cast<size_t>(
        std::upper_bound(positions.begin(), positions.end(), kAddressWindow) - positions.begin());
    size_t window = 0;
    textsearch::WindowProcessB(runes, positions, kAddressWindow, [&](std::string_view w) {
      for (const Hit& h : findStreetAddress(options.detectors.automata(), w, window++ < startWindows)) addresses.Include(h.Term);
    });
  }
  if (options.returnMatches) storeList(file, "address", addresses, true);
  file.UniqueAddresses = static_cast<int64_t>(addresses.Size());
  return file;
}

std::vector<std::string> lookForNineDigitsAroundSSNTerms(const Hits& hits,
                                                         const textsearch::RuneText& in) {
  std::vector<std::string> out;
  for (Hit& h : textsearch::FindNearTerms(hits, in, textsearch::SSNAssociatedTerms,
                                          textsearch::NewNineDigitNumberFSM)) {
    if (textsearch::SSNHasValidPrefix(h.Term)) out.push_back(std::move(h.Term));
  }
  return out;
}

namespace {

// What the metric step takes from the term hits. The sets are filled in the order in which
// their terms first occur: the order a set lists its members in depends on it.
struct TermFindings {
  strutil::Set lastNames, firstNames, domains;
  Hits ssnHits;
  bool nearTerms = false;  // a passport or licence key word
};

File metricsFromTermFindings(TermFindings& found, const Hits& keyWordHits,
                             std::string_view extractedText, File file, const scanOptions& options,
                             bool haveTermHits);

// The findings straight from the automaton's ids: each term's categories say which sets it
// belongs to, so names and domains become strings once per distinct term instead of once
// per hit, and no hit is looked up by its string. Must equal termsMatchingFileMetrics' own
// look-ups over the hits as strings; keyWordHits gets the hits of the key words, in order.
TermFindings termFindingsFromIds(const TermAutomata& a, const std::vector<textsearch::IdHit>& ids,
                                 Hits& keyWordHits) {
  TermFindings found;
  constexpr uint16_t kNames = kLastName | kFirstName | kEmailDomain;
  constexpr uint16_t kKeyWords = kSSNKeyWord | kPassportKeyWord | kLicenceKeyWord;
  // Per term, seen once already; cleared again below, so a small text pays for its own hits
  // only.
  thread_local std::vector<bool> seen;
  seen.resize(a.m.TermCount());
  for (const auto& h : ids) {
    const uint16_t c = a.categories[h.Id];
    if ((c & kNames) && !seen[h.Id]) {
      seen[h.Id] = true;
      const std::string_view term = a.m.Term(h.Id);
      if (c & kLastName) found.lastNames.Include(term);
      if (c & kFirstName) found.firstNames.Include(term);
      if (c & kEmailDomain) found.domains.Include(term);
    }
    if (c & kKeyWords) {
      keyWordHits.push_back({h.Position, std::string(a.m.Term(h.Id))});
      if (c & kSSNKeyWord) found.ssnHits.push_back(keyWordHits.back());
      if (c & (kPassportKeyWord | kLicenceKeyWord)) found.nearTerms = true;
    }
  }
  for (const auto& h : ids) seen[h.Id] = false;
  return found;
}

}  // namespace

File termsMatchingFileMetrics(const Hits& hits, std::string_view extractedText, File file,
                              const scanOptions& options, bool haveTermHits) {
  const TermAutomata& a = options.detectors.automata();
  TermFindings found;
  const strutil::Set& last = a.termsMap.at("last_name");
  const strutil::Set& first = a.termsMap.at("first_name");
  const strutil::Set& email = a.termsMap.at("email");
  const strutil::Set& ssn = a.termsMap.at("ssn");
  for (const Hit& h : hits) {
    if (last.Has(h.Term)) found.lastNames.Include(h.Term);
    if (first.Has(h.Term)) found.firstNames.Include(h.Term);
    if (email.Has(h.Term)) found.domains.Include(h.Term);
    if (ssn.Has(h.Term)) found.ssnHits.push_back(h);
    found.nearTerms = found.nearTerms || textsearch::PassportAssociatedTerms.Has(h.Term) ||
                      textsearch::DriversLicenseAssociatedTerms.Has(h.Term);
  }
  return metricsFromTermFindings(found, hits, extractedText, std::move(file), options, haveTermHits);
}

namespace {

File metricsFromTermFindings(TermFindings& found, const Hits& keyWordHits,
                             std::string_view extractedText, File file, const scanOptions& options,
                             bool haveTermHits) {
  strutil::Set& lastNames = found.lastNames;
  strutil::Set& firstNames = found.firstNames;
  strutil::Set& domains = found.domains;
  strutil::Set taxIds, emails, passports, licences, keys, cards;
  if (!found.ssnHits.empty() || found.nearTerms) {
    const textsearch::RuneText runes(extractedText);
    for (std::string& t : lookForNineDigitsAroundSSNTerms(found.ssnHits, runes)) taxIds.Include(t);
    for (const Hit& h : textsearch::FindPassportNumbersNearTerms(keyWordHits, runes)) passports.Include(h.Term);
    for (const Hit& h : textsearch::FindDriversLicenseNearTerms(keyWordHits, runes)) licences.Include(h.Term);
  }
  if (!extractedText.empty()) {
    // A machine whose item needs a character the text lacks cannot report anything: an
    // e-mail address needs "@", a dashed number "-" and digits, a card digits and a key id
    // one of its prefixes' first two letters.
    const std::string_view t = extractedText;
    const bool digits = t.find_first_of("0123456789") != std::string_view::npos;
    const bool wantEmail = t.find('@') != std::string_view::npos;
    const bool wantSSN = digits && t.find('-') != std::string_view::npos;
    bool wantAWS = false;
    for (size_t a = t.find('A'); a != std::string_view::npos && !wantAWS; a = t.find('A', a + 1)) {
      wantAWS = a + 1 < t.size() && std::string_view("BCGIKNPRS").find(t[a + 1]) != std::string_view::npos;
    }
    // One pass for the whole-text machines; concrete types keep the calls direct.
    textsearch::numberMaskMachine ssn(U"_111-11-1111_", "ssn");
    textsearch::emailMachine email;
    textsearch::awsCredMachine aws;
    textsearch::creditCardMachine card;
    textsearch::MachineHit hit;
    if (wantEmail || wantSSN || wantAWS || digits) {
      // Inlined into the rune loop: a call per rune would cost as much as the machines.
      auto space = [&]() __attribute__((always_inline)) {
        if (wantSSN && ssn.IngestSpace(hit) && textsearch::SSNHasValidPrefix(hit.term)) {
          taxIds.Include(hit.term);
        }
        if (wantEmail && email.IngestSpace(hit)) emails.Include(hit.term);
        if (wantAWS && aws.IngestSpace(hit)) keys.Include(hit.term);
        if (digits && card.IngestRune(' ', hit)) cards.Include(hit.term);
      };
      auto other = [&](char32_t c) __attribute__((always_inline)) {
        if (wantSSN && ssn.IngestRune(c, hit) && textsearch::SSNHasValidPrefix(hit.term)) {
          taxIds.Include(hit.term);
        }
        if (wantEmail && email.IngestRune(c, hit)) emails.Include(hit.term);
        if (wantAWS && aws.IngestRune(c, hit)) keys.Include(hit.term);
        if (digits && card.IngestRune(c, hit)) cards.Include(hit.term);
      };
      // A run of lower-case ASCII letters, the most common span: the SSN and key machines
      // are back at their start after its first letter whatever follows, and while the card
      // machine holds no digit and the e-mail local part has room, the run is taken whole.
      auto lowerRun = [&](const unsigned char* run, size_t m) {
        if (wantSSN) ssn.IngestLower(run[0], hit);
        if (wantAWS) aws.IngestLower();
        for (size_t k = 0; k < m;) {
          if ((!wantEmail || email.TakesLetter()) && (!digits || card.Idle())) {
            const size_t took = wantEmail ? email.IngestLetters(run + k, m - k) : m - k;
            if (digits) card.IngestNonDigits(run[k + took - 1], took);
            k += took;
            continue;
          }
          if (wantEmail && email.IngestRune(run[k], hit)) emails.Include(hit.term);
          if (digits && card.IngestRune(run[k], hit)) cards.Include(hit.term);
          ++k;
        }
      };
      // The start and the end of the text count as spaces.
      const auto* p = reinterpret_cast<const unsigned char*>(t.data());
      const size_t n = t.size();
      space();
      for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b >= 'a' && b <= 'z') {
          size_t j = lowerRunEnd(p, i + 1, n);
          lowerRun(p + i, j - i);
          i = j;
        } else if (b == ' ') {
          space();
          ++i;
          // At rest after a space, every machine comes back to the same state after a
          // lower-case word and a space (the card machine only counts the runes), so such
          // words are passed over whole; the plain driver feeding each rune must find the
          // same.
          if ((!wantSSN || ssn.RestsAfterSpace()) && (!wantEmail || email.RestsAfterSpace()) &&
              (!wantAWS || aws.RestsAfterSpace()) && (!digits || card.Idle())) {
            const size_t j = restingWordsEnd(p, i, n, textsearch::emailMachine::kLettersKept);
            if (j > i && digits) card.IngestNonDigits(' ', j - i);
            i = j;
          }
        } else if (b < 0x80) {
          other(b);
          ++i;
        } else {
          size_t len;
          other(strutil::DecodeRune(t, i, len));
          i += len;
        }
      }
      space();
    }
  }
  if (options.returnMatches) {
    storeList(file, "email", emails, haveTermHits);
    storeList(file, "ssn", taxIds, haveTermHits);
    storeList(file, "passport", passports, haveTermHits);
    storeList(file, "first_name", firstNames, haveTermHits);
    storeList(file, "last_name", lastNames, haveTermHits);
    storeList(file, "drivers_license", licences, haveTermHits);
    storeList(file, "aws_credential", keys, haveTermHits);
    storeList(file, "credit_card", cards, haveTermHits);
  }
  file.PotentialTaxIDsOrSSNs = static_cast<int64_t>(taxIds.Size());
  file.UniqueEmails = static_cast<int64_t>(emails.Size());
  file.UniqueCommonLastNames = static_cast<int64_t>(lastNames.Size());
  file.UniqueCommonFirstNames = static_cast<int64_t>(firstNames.Size());
  file.UniqueCommonEmailDomainSuffixes = static_cast<int64_t>(domains.Size());
  return file;
}

}  // namespace

File runDetectorSteps(File f, std::string_view text, const scanOptions& options,
                      bool withRegexRules) {
  const Detectors& detectors = options.detectors;
  const TermAutomata& a = detectors.automata();
  f.MatchesMap();
  // Each worker keeps its hit buffer between files: a fresh one would fault in its pages
  // again for every text.
  thread_local std::vector<textsearch::IdHit> ids;
  ids.clear();
  a.m.MatchIds(text, ids);
  if (!detectors.exactMatchGroups().empty() && a.cm) {
    const size_t n = a.cm->FindClusters(text).size();
    if (n > 0) f.ExactMatches = static_cast<int64_t>(n);
  }
  if (withRegexRules) f = scanBytesWithRules(text, std::move(f), detectors.regexes());
  if (!ids.empty()) {
    usaddr::Clusters clusters = clustersFromIds(a, ids, idGrouping::automatic);
    f = addrClustersToFileMetrics(clusters, std::move(f), options);
    f = uniqueStreetAddrsFileMetrics(clusters, text, std::move(f), options);
  }
  Hits keyWordHits;
  TermFindings found = termFindingsFromIds(a, ids, keyWordHits);
  const bool haveTermHits = !ids.empty();
  if (ids.capacity() > (size_t(1) << 22)) std::vector<textsearch::IdHit>().swap(ids);
  return metricsFromTermFindings(found, keyWordHits, text, std::move(f), options, haveTermHits);
}

File knownFormsFileMetrics(File f, const std::vector<std::string>& pageTexts, const Detectors& detectors) {
  const FormDetectors* forms = detectors.forms();
  if (forms == nullptr) return f;
  auto [matched, paths] = docsim::MatchAgainstAllKnownForms(pageTexts, *forms);
  if (matched) f.MatchesMap()["documents"] = std::move(paths);
  return f;
}

}  // namespace cmd
