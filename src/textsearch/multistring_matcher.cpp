#include "textsearch/multistring_matcher.h"

#include <algorithm>

#include "strutil/quote.h"

namespace textsearch {

using doriziveze::common::Error;
using doriziveze::common::Result;

Result<MultistringMatcher> NewMultistringMatcher(const std::vector<std::string>& terms) {
  MultistringMatcher m;
  for (const std::string& raw : terms) {
    if (raw.empty()) continue;
    std::string t = strutil::ValidUtf8(raw);
    if (m.ids_.emplace(t, static_cast<uint32_t>(m.terms_.size())).second) {
      m.termRunes_.push_back(static_cast<uint32_t>(strutil::ToRunes(t).size()));
      m.terms_.push_back(std::move(t));
    }
  }
  if (m.terms_.empty()) return Error(kErrEmptyKeywords);

  // Byte classes: one per byte that some term holds, class 0 for every other byte.
  std::array<bool, 256> used{};
  for (const std::string& t : m.terms_) {
    for (unsigned char b : t) used[b] = true;
  }
  uint32_t k = 1;
  for (int b = 0; b < 256; ++b) {
    if (used[b]) m.byteClass_[b] = static_cast<uint8_t>(k++);
  }
  m.classes_ = k;
  for (int b = 0; b < 128; ++b) {
    int lower = (b >= 'A' && b <= 'Z') ? b + 32 : b;
    m.asciiClass_[b] = m.byteClass_[lower];
  }

  // The trie, stored in the DFA rows themselves (0 = no child yet; the root is state 0).
  std::vector<uint32_t>& tr = m.trans_;
  tr.assign(k, 0);
  m.termAt_.assign(1, -1);
  uint32_t maxRunes = 0;
  for (uint32_t id = 0; id < m.terms_.size(); ++id) {
    uint32_t s = 0;
    for (unsigned char b : m.terms_[id]) {
      uint32_t& next = tr[size_t(s) * k + m.byteClass_[b]];
      if (next == 0) {
        next = static_cast<uint32_t>(m.termAt_.size());
        m.termAt_.push_back(-1);
        tr.resize(tr.size() + k, 0);
      }
      s = tr[size_t(s) * k + m.byteClass_[b]];
    }
    m.termAt_[s] = static_cast<int32_t>(id);
    maxRunes = std::max(maxRunes, m.termRunes_[id]);
  }
  const size_t states = m.termAt_.size();
  if (states * k >= MultistringMatcher::kOut) return Error("term automaton too large");

  // Failure links in breadth-first order turn the trie into a DFA.
  std::vector<uint32_t> fail(states, 0), queue;
  queue.reserve(states);
  m.outLink_.assign(states, -1);
  for (uint32_t c = 0; c < k; ++c) {
    if (uint32_t v = tr[c]) queue.push_back(v);
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    uint32_t u = queue[head];
    uint32_t f = fail[u];
    m.outLink_[u] = m.termAt_[f] >= 0 ? static_cast<int32_t>(f) : m.outLink_[f];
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
  // Premultiply the targets and flag those where some term ends.
  for (uint32_t& v : tr) {
    uint32_t target = v;
    bool out = m.termAt_[target] >= 0 || m.outLink_[target] >= 0;
    v = target * k | (out ? MultistringMatcher::kOut : 0);
  }

  uint32_t ring = 2;
  while (ring < maxRunes + 2) ring <<= 1;
  m.ringMask_ = ring - 1;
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
  size_t n = trans_.capacity() * sizeof(uint32_t) + termAt_.capacity() * sizeof(int32_t) +
             outLink_.capacity() * sizeof(int32_t) + termRunes_.capacity() * sizeof(uint32_t);
  for (const std::string& t : terms_) n += sizeof(std::string) + (t.size() > 15 ? t.size() : 0);
  n += ids_.size() * (sizeof(std::string) + 32);
  return n;
}

void MultistringMatcher::MatchIds(std::string_view b, std::vector<IdHit>& out) const {
  const uint32_t k = classes_;
  const uint32_t* tr = trans_.data();
  const bool must = MustHaveDelimeter;
  std::vector<char32_t> ring(must ? ringMask_ + 1 : 0);
  std::vector<IdHit> pending;  // occurrences that ended at the previous rune
  std::vector<uint32_t> chain;

  uint32_t s = 0;
  int64_t idx = 0;
  auto emit = [&](uint32_t state) {
    // Terms ending at this rune: the state's own term is the longest; list shorter first.
    chain.clear();
    int32_t st = termAt_[state] >= 0 ? static_cast<int32_t>(state) : outLink_[state];
    for (; st >= 0; st = outLink_[st]) chain.push_back(static_cast<uint32_t>(termAt_[st]));
    for (size_t i = chain.size(); i-- > 0;) {
      const uint32_t id = chain[i];
      const int64_t start = idx - termRunes_[id] + 1;
      if (!must) {
        out.push_back({start, id});
      } else if (start == 0 || isDelimiter(ring[(start - 1) & ringMask_])) {
        pending.push_back({start, id});
      }
    }
  };

  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  const size_t n = b.size();
  for (size_t i = 0; i < n; ++idx) {
    const unsigned char c0 = p[i];
    if (c0 < 0x80) {
      ++i;
      if (must) {
        if (!pending.empty()) {
          if (asciiDelim_[c0]) out.insert(out.end(), pending.begin(), pending.end());
          pending.clear();
        }
        ring[idx & ringMask_] = c0;
      }
      const uint32_t t = tr[s + asciiClass_[c0]];
      s = t & ~kOut;
      if (t & kOut) emit(s / k);
      continue;
    }
    size_t len;
    char32_t r = strutil::ToLowerRune(strutil::DecodeRune(b, i, len));
    i += len;
    if (must) {
      if (!pending.empty()) {
        if (isDelimiter(r)) out.insert(out.end(), pending.begin(), pending.end());
        pending.clear();
      }
      ring[idx & ringMask_] = r;
    }
    std::string enc;
    strutil::AppendUtf8(enc, r);
    for (unsigned char e : enc) {
      const uint32_t t = tr[s + byteClass_[e]];
      s = t & ~kOut;
      if (t & kOut) {
        // A term always ends on the last byte of a rune.
        emit(s / k);
      }
    }
  }
  out.insert(out.end(), pending.begin(), pending.end());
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
