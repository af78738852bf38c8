#include "textsearch/multistring_matcher.h"

#include "strutil/quote.h"

namespace textsearch {

using doriziveze::common::Error;
using doriziveze::common::Result;
using doriziveze::common::Status;
using Dfa = MultistringMatcher::Dfa;

namespace {

// Builds the trie of the terms into d (states numbered breadth first, so that the shallow
// states every search visits lie together), then its DFA. isDelimiterByte, when given,
// makes the delimited variant: a match may start only at the text's start or after a
// delimiter byte, and a state SINK (the last) waits inside a word for the next delimiter.
Status buildDfa(Dfa& d, const std::vector<std::string>& terms, const bool* isDelimiterByte) {
  std::array<bool, 256> used{};
  for (const std::string& t : terms) {
    for (unsigned char b : t) used[b] = true;
  }
  // Class 0: bytes of no term that are no delimiter; one shared class for unused delimiters.
  uint32_t k = 1;
  uint8_t unusedDelimiter = 0;
  for (int b = 0; b < 256; ++b) {
    if (used[b]) {
      d.byteClass[b] = static_cast<uint8_t>(k++);
    } else if (isDelimiterByte != nullptr && isDelimiterByte[b]) {
      if (unusedDelimiter == 0) unusedDelimiter = static_cast<uint8_t>(k++);
      d.byteClass[b] = unusedDelimiter;
    }
  }
  if (k > 255) return Error("term automaton has too many byte classes");
  d.classes = k;
  for (int b = 0; b < 128; ++b) d.asciiClass[b] = d.byteClass[(b >= 'A' && b <= 'Z') ? b + 32 : b];
  std::vector<bool> delimClass(k, false);
  if (isDelimiterByte != nullptr) {
    for (int b = 0; b < 256; ++b) {
      if (isDelimiterByte[b]) delimClass[d.byteClass[b]] = true;
    }
  }

  // At most one state per term byte: reserving that spares the copies of a growing table.
  size_t termBytes = 0;
  for (const std::string& t : terms) termBytes += t.size();
  std::vector<uint32_t> trie;
  trie.reserve((termBytes + 2) * k);
  trie.assign(k, 0);
  std::vector<int32_t> termAt(1, -1);
  termAt.reserve(termBytes + 2);
  for (uint32_t id = 0; id < terms.size(); ++id) {
    size_t s = 0;
    for (unsigned char b : terms[id]) {
      const size_t slot = s * k + d.byteClass[b];
      if (trie[slot] == 0) {
        trie[slot] = static_cast<uint32_t>(termAt.size());
        termAt.push_back(-1);
        trie.resize(trie.size() + k, 0);
      }
      s = trie[slot];
    }
    termAt[s] = static_cast<int32_t>(id);
  }
  const size_t trieStates = termAt.size();
  const size_t states = trieStates + (isDelimiterByte ? 1 : 0);
  if (states * k >= MultistringMatcher::kOut) return Error("term automaton too large");

  std::vector<uint32_t> order;
  order.reserve(trieStates);
  std::vector<uint32_t> newId(trieStates, 0);
  order.push_back(0);
  for (size_t head = 0; head < order.size(); ++head) {
    for (uint32_t c = 0; c < k; ++c) {
      if (uint32_t v = trie[size_t(order[head]) * k + c]) {
        newId[v] = static_cast<uint32_t>(order.size());
        order.push_back(v);
      }
    }
  }
  std::vector<uint32_t>& tr = d.rows;
  tr.assign(states * k, 0);
  d.termAt.assign(states, -1);
  for (size_t u = 0; u < trieStates; ++u) {
    d.termAt[newId[u]] = termAt[u];
    for (uint32_t c = 0; c < k; ++c) {
      if (uint32_t v = trie[u * k + c]) tr[size_t(newId[u]) * k + c] = newId[v];
    }
  }
  trie.clear();
  trie.shrink_to_fit();

  // Failure links breadth first; missing transitions become those of the failure state.
  const uint32_t sink = static_cast<uint32_t>(trieStates);
  std::vector<uint32_t> fail(states, 0), queue;
  queue.reserve(trieStates);
  d.outLink.assign(states, -1);
  if (isDelimiterByte != nullptr) {
    for (uint32_t c = 0; c < k; ++c) tr[size_t(sink) * k + c] = delimClass[c] ? 0 : sink;
  }
  for (uint32_t c = 0; c < k; ++c) {
    uint32_t& v = tr[c];
    const uint32_t none = (isDelimiterByte == nullptr || delimClass[c]) ? 0 : sink;
    if (v != 0) {
      fail[v] = none;
      queue.push_back(v);
    } else {
      v = none;
    }
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t u = queue[head];
    const uint32_t f = fail[u];
    d.outLink[u] = d.termAt[f] >= 0 ? static_cast<int32_t>(f) : d.outLink[f];
    for (uint32_t c = 0; c < k; ++c) {
      uint32_t& v = tr[size_t(u) * k + c];
      if (v != 0) {
        fail[v] = tr[size_t(f) * k + c];
        queue.push_back(v);
      } else {
        v = tr[size_t(f) * k + c];
      }
    }
  }
  for (uint32_t& v : tr) {
    const bool out = d.termAt[v] >= 0 || d.outLink[v] >= 0;
    v = v * k | (out ? MultistringMatcher::kOut : 0);
  }
  return {};
}

}  // namespace

Status MultistringMatcher::addTerms(const std::vector<std::string>& terms) {
  for (const std::string& raw : terms) {
    if (raw.empty()) continue;
    std::string t = strutil::ValidUtf8(raw);
    if (ids_.emplace(t, static_cast<uint32_t>(terms_.size())).second) {
      termRunes_.push_back(static_cast<uint32_t>(strutil::ToRunes(t).size()));
      terms_.push_back(std::move(t));
    }
  }
  if (terms_.empty()) return Error(kErrEmptyKeywords);
  return {};
}

Result<MultistringMatcher> NewMultistringMatcher(const std::vector<std::string>& terms) {
  MultistringMatcher m;
  if (auto st = m.addTerms(terms); !st) return st.error();
  if (auto st = buildDfa(m.ac_, m.terms_, nullptr); !st) return st.error();
  m.fillEmits(m.ac_);
  return m;
}

Result<MultistringMatcher> NewDelimitedMatcher(const std::vector<std::string>& terms,
                                               const strutil::Set& delimiters) {
  MultistringMatcher m;
  if (auto st = m.addTerms(terms); !st) return st.error();
  m.MustHaveDelimeter = true;
  m.SetDelimeters(delimiters);
  if (m.dfa_.rows.empty()) return Error("term automaton could not be built");
  return m;
}

void MultistringMatcher::SetDelimeters(const strutil::Set& delimiters) {
  Delimeters = delimiters;
  asciiDelim_.fill(false);
  otherDelims_.clear();
  for (const std::string& d : delimiters.List()) {
    std::u32string r = strutil::ToRunes(d);
    if (r.size() != 1) continue;
    if (r[0] < 0x80) {
      asciiDelim_[r[0]] = true;
    } else {
      otherDelims_.push_back(r[0]);
    }
  }
  bool byteDelim[256] = {};
  for (int b = 0; b < 128; ++b) byteDelim[b] = asciiDelim_[b];
  dfa_ = Dfa{};
  if (!terms_.empty() && !buildDfa(dfa_, terms_, byteDelim)) dfa_ = Dfa{};
  fillEmits(dfa_);
}

void MultistringMatcher::fillEmits(Dfa& d) const {
  d.emits.assign(d.termAt.size(), Dfa::Emit{});
  for (size_t s = 0; s < d.termAt.size(); ++s) {
    const int32_t st = d.termAt[s] >= 0 ? static_cast<int32_t>(s) : d.outLink[s];
    if (st < 0) continue;
    const uint32_t id = static_cast<uint32_t>(d.termAt[st]);
    d.emits[s] = {id, termRunes_[id] | (d.outLink[st] >= 0 ? kOut : 0)};
  }
}

bool MultistringMatcher::isDelimiter(char32_t c) const {
  if (c < 0x80) return asciiDelim_[c];
  return std::find(otherDelims_.begin(), otherDelims_.end(), c) != otherDelims_.end();
}

std::optional<uint32_t> MultistringMatcher::Find(std::string_view term) const {
  auto it = ids_.find(std::string(term));
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

size_t MultistringMatcher::MemoryBytes() const {
  size_t n = 0;
  for (const Dfa* d : {&ac_, &dfa_}) {
    n += d->rows.capacity() * sizeof(uint32_t) + d->emits.capacity() * sizeof(Dfa::Emit) +
         (d->termAt.capacity() + d->outLink.capacity()) * sizeof(int32_t);
  }
  n += termRunes_.capacity() * sizeof(uint32_t);
  for (const std::string& t : terms_) n += sizeof(std::string) + (t.size() > 15 ? t.size() : 0);
  n += ids_.size() * (sizeof(std::string) + 32);
  return n;
}

template <class Fn>
void MultistringMatcher::forTermsAt(const Dfa& d, uint32_t s, Fn&& fn) const {
  // The state's own term is the longest; shorter ones follow its output links.
  uint32_t chain[32];
  size_t n = 0;
  int32_t st = d.termAt[s] >= 0 ? static_cast<int32_t>(s) : d.outLink[s];
  for (; st >= 0; st = d.outLink[st]) {
    if (n == std::size(chain)) {
      // Very deep chains (terms that are suffixes of each other many times over) are rare;
      // collect them on the heap.
      std::vector<uint32_t> all(chain, chain + n);
      for (; st >= 0; st = d.outLink[st]) all.push_back(static_cast<uint32_t>(d.termAt[st]));
      for (size_t i = all.size(); i-- > 0;) fn(all[i]);
      return;
    }
    chain[n++] = static_cast<uint32_t>(d.termAt[st]);
  }
  for (size_t i = n; i-- > 0;) fn(chain[i]);
}

void MultistringMatcher::MatchIds(std::string_view b, std::vector<IdHit>& out) const {
  if (MustHaveDelimeter) {
    matchDelimited(b, out);
  } else {
    matchUndelimited(b, out);
  }
}

void MultistringMatcher::matchDelimited(std::string_view b, std::vector<IdHit>& out) const {
  const Dfa& d = dfa_;
  if (d.rows.empty()) return;
  const uint32_t* tr = d.rows.data();
  const uint32_t k = d.classes;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  // The DFA guarantees a delimiter (or the text's start) before every term it reports; the
  // rune after the term is tested here: a term counts when a delimiter or the end follows.
  uint32_t t = 0;  // last transition: current state, flagged when terms end here
  int64_t idx = 0;
  auto emit = [&] {
    const int64_t end = idx - 1;
    const uint32_t state = (t & ~kOut) / k;
    const Dfa::Emit e = d.emits[state];
    if (!(e.runes & kOut)) {
      out.push_back({end - e.runes + 1, e.id});
      return;
    }
    forTermsAt(d, state, [&](uint32_t id) { out.push_back({end - termRunes_[id] + 1, id}); });
  };
  for (size_t i = 0, n = b.size(); i < n; ++idx) {
    const unsigned char c0 = p[i];
    if (c0 < 0x80) {
      if ((t & kOut) && asciiDelim_[c0]) emit();
      t = tr[(t & ~kOut) + d.asciiClass[c0]];
      ++i;
      continue;
    }
    size_t len;
    const char32_t r = strutil::ToLowerRune(strutil::DecodeRune(b, i, len));
    i += len;
    if (isDelimiter(r)) {
      // A delimiter beyond ASCII (U+FFFD, also for every invalid byte) ends any term and
      // opens the next one.
      if (t & kOut) emit();
      t = 0;
      continue;
    }
    std::string enc;
    strutil::AppendUtf8(enc, r);
    for (unsigned char e : enc) t = tr[(t & ~kOut) + d.byteClass[e]];
  }
  if (t & kOut) emit();
}

void MultistringMatcher::matchUndelimited(std::string_view b, std::vector<IdHit>& out) const {
  const Dfa& d = ac_;
  if (d.rows.empty()) return;
  const uint32_t* tr = d.rows.data();
  const uint32_t k = d.classes;
  int64_t idx = 0;
  auto emit = [&](uint32_t state) {
    forTermsAt(d, state, [&](uint32_t id) { out.push_back({idx - termRunes_[id] + 1, id}); });
  };
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  uint32_t s = 0;
  for (size_t i = 0, n = b.size(); i < n; ++idx) {
    const unsigned char c0 = p[i];
    if (c0 < 0x80) {
      ++i;
      const uint32_t t = tr[s + d.asciiClass[c0]];
      s = t & ~kOut;
      if (t & kOut) emit(s / k);
      continue;
    }
    size_t len;
    const char32_t r = strutil::ToLowerRune(strutil::DecodeRune(b, i, len));
    i += len;
    std::string enc;
    strutil::AppendUtf8(enc, r);
    for (unsigned char e : enc) {
      const uint32_t t = tr[s + d.byteClass[e]];
      s = t & ~kOut;
      // A term always ends on the last byte of a rune.
      if (t & kOut) emit(s / k);
    }
  }
}

Hits MultistringMatcher::Matches(std::string_view b) const {
  std::vector<IdHit> ids;
  MatchIds(b, ids);
  Hits hits;
  hits.reserve(ids.size());
  for (const IdHit& h : ids) hits.push_back({h.Position, terms_[h.Id]});
  return hits;
}

}  // namespace textsearch
