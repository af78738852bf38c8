#include "textsearch/multistring_matcher.h"

#include <cstring>
#include <unordered_map>

#include "strutil/quote.h"

namespace textsearch {

using doriziveze::common::Error;
using doriziveze::common::Result;
using doriziveze::common::Status;
using Dfa = MultistringMatcher::Dfa;

namespace {

// The vectors behind a Dfa built at run time.
struct DfaTables {
  std::vector<uint32_t> rows, nodes;
  std::vector<int32_t> termAt, outLink;
  std::vector<Dfa::Emit> emits;
};

// The terms of a matcher built at run time.
struct TermTables {
  std::string bytes;
  std::vector<uint32_t> offsets{0}, runes, sorted;
};

// Per state, its longest term and whether shorter ones end there too.
void fillEmits(DfaTables& d, std::span<const uint32_t> termRunes) {
  d.emits.assign(d.termAt.size(), Dfa::Emit{});
  for (size_t s = 0; s < d.termAt.size(); ++s) {
    const int32_t st = d.termAt[s] >= 0 ? static_cast<int32_t>(s) : d.outLink[s];
    if (st < 0) continue;
    const uint32_t id = static_cast<uint32_t>(d.termAt[st]);
    d.emits[s] = {id, termRunes[id] | (d.outLink[st] >= 0 ? MultistringMatcher::kOut : 0)};
  }
}

// Builds the trie of the terms into d (states numbered breadth first, so that the shallow
// states every search visits lie together), then its DFA. isDelimiterByte, when given,
// makes the delimited variant: a match may start only at the text's start or after a
// delimiter byte, and a state SINK (the last) waits inside a word for the next delimiter;
// its states past the first denseStates take the compact form.
Status buildDfa(Dfa& d, DfaTables& d2, const std::vector<std::string_view>& terms,
                std::span<const uint32_t> termRunes, const bool* isDelimiterByte, size_t denseStates) {
  std::array<bool, 256> used{};
  for (std::string_view t : terms) {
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
  for (std::string_view t : terms) termBytes += t.size();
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
  std::vector<uint32_t>& tr = d2.rows;
  tr.assign(states * k, 0);
  d2.termAt.assign(states, -1);
  for (size_t u = 0; u < trieStates; ++u) {
    d2.termAt[newId[u]] = termAt[u];
    for (uint32_t c = 0; c < k; ++c) {
      if (uint32_t v = trie[u * k + c]) tr[size_t(newId[u]) * k + c] = newId[v];
    }
  }
  trie.clear();
  trie.shrink_to_fit();
  // The compact states' own children, before the failure moves fill their rows.
  const size_t dense = isDelimiterByte == nullptr ? trieStates : std::clamp<size_t>(denseStates, 1, trieStates);
  std::vector<uint32_t> childStart(trieStates - dense + 1, 0), children;
  for (size_t u = dense; u < trieStates; ++u) {
    for (uint32_t c = 0; c < k; ++c) {
      if (tr[u * k + c] != 0) children.push_back(c);
    }
    childStart[u - dense + 1] = static_cast<uint32_t>(children.size());
  }

  // Failure links breadth first; missing transitions become those of the failure state.
  const uint32_t sink = static_cast<uint32_t>(trieStates);
  std::vector<uint32_t> fail(states, 0), queue;
  queue.reserve(trieStates);
  d2.outLink.assign(states, -1);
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
    d2.outLink[u] = d2.termAt[f] >= 0 ? static_cast<int32_t>(f) : d2.outLink[f];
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
  fillEmits(d2, termRunes);
  auto ends = [&](size_t u) { return d2.termAt[u] >= 0 || d2.outLink[u] >= 0; };
  // Values: rows for the dense states and the sink (its row follows theirs), node offsets
  // past them for the others.
  const uint32_t denseLimit = static_cast<uint32_t>((dense + (isDelimiterByte ? 1 : 0)) * k);
  std::vector<uint32_t> value(states);
  size_t words = 0;
  for (size_t u = 0; u < states; ++u) {
    if (u < dense) {
      value[u] = static_cast<uint32_t>(u * k);
    } else if (u == sink) {
      value[u] = static_cast<uint32_t>(dense * k);
    } else {
      value[u] = static_cast<uint32_t>(denseLimit + words);
      const uint32_t n = childStart[u - dense + 1] - childStart[u - dense];
      words += 3 + (n > 0 ? n - 1 : 0) + (ends(u) ? 2 : 0);
    }
  }
  if (words > 0 && denseLimit + words >= (1u << 23)) return Error("term automaton too large");
  auto flagged = [&](uint32_t v) { return value[v] | (ends(v) ? MultistringMatcher::kOut : 0); };
  d2.nodes.reserve(words);
  for (size_t u = dense; u < trieStates; ++u) {
    const uint32_t from = childStart[u - dense], to = childStart[u - dense + 1];
    auto child = [&](uint32_t i) {
      const uint32_t c = children[i];
      const uint32_t v = flagged(tr[u * k + c]);
      return c | (v & ~MultistringMatcher::kOut) << 8 | (v & MultistringMatcher::kOut);
    };
    // Classes stop below 255, so an entry of class 255 is no child.
    d2.nodes.push_back(from < to ? child(from) : 0xff);
    d2.nodes.push_back(value[fail[u]]);
    d2.nodes.push_back(static_cast<uint32_t>(u) | (to > from ? to - from - 1 : 0) << 24);
    for (uint32_t i = from + 1; i < to; ++i) d2.nodes.push_back(child(i));
    if (ends(u)) {
      d2.nodes.push_back(d2.emits[u].id);
      d2.nodes.push_back(d2.emits[u].runes);
    }
  }
  for (size_t u = 0; u < dense; ++u) {
    for (uint32_t c = 0; c < k; ++c) tr[u * k + c] = flagged(tr[u * k + c]);
  }
  if (isDelimiterByte != nullptr) {
    for (uint32_t c = 0; c < k; ++c) tr[dense * k + c] = flagged(tr[size_t(sink) * k + c]);
    d.sinkValue = static_cast<uint32_t>(dense * k);
  }
  tr.resize(denseLimit);
  tr.shrink_to_fit();
  d.denseLimit = denseLimit;
  return {};
}

// The move from the state of value t (flag ignored) on class c. Always inlined: a call on
// every byte lengthens the chain of dependent loads the search waits on.
__attribute__((always_inline)) inline uint32_t step(const Dfa& d, uint32_t t, uint32_t c) {
  uint32_t v = t & ~MultistringMatcher::kOut;
  auto to = [](uint32_t e) { return ((e >> 8) & 0x7fffff) | (e & MultistringMatcher::kOut); };
  while (v >= d.denseLimit) {
    const uint32_t* node = d.nodes.data() + (v - d.denseLimit);
    if ((node[0] & 0xff) == c) return to(node[0]);  // most deep states have one child
    const uint32_t n = node[2] >> 24;
    for (uint32_t i = 0; i < n; ++i) {
      if ((node[3 + i] & 0xff) == c) return to(node[3 + i]);
    }
    v = node[1];
  }
  return d.rows[v + c];
}

// Writing and reading the tables: every array is preceded by its element count (u64) and
// starts at a multiple of 8 bytes, so that it can be used where it lies.
void put64(std::string& out, uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }

template <class T>
void putArray(std::string& out, std::span<const T> a) {
  put64(out, a.size());
  out.append(reinterpret_cast<const char*>(a.data()), a.size_bytes());
  out.append((8 - out.size() % 8) % 8, '\0');
}

struct Reader {
  std::string_view& in;
  bool ok = true;
  uint64_t u64() {
    if (in.size() < 8) {
      ok = false;
      return 0;
    }
    uint64_t v;
    std::memcpy(&v, in.data(), 8);
    in.remove_prefix(8);
    return v;
  }
  template <class T>
  std::span<const T> array() {
    const uint64_t n = u64();
    if (!ok || n > in.size() / sizeof(T) ||
        reinterpret_cast<uintptr_t>(in.data()) % alignof(T) != 0) {
      ok = false;
      return {};
    }
    std::span<const T> a(reinterpret_cast<const T*>(in.data()), n);
    const size_t bytes = (n * sizeof(T) + 7) / 8 * 8;
    in.remove_prefix(std::min(bytes, in.size()));
    return a;
  }
};

constexpr uint64_t kTablesMagic = 0x32626174736d7476ull;  // "vtmstab2"

}  // namespace

Status MultistringMatcher::addTerms(const std::vector<std::string>& terms) {
  auto t = std::make_shared<TermTables>();
  std::unordered_map<std::string, uint32_t> ids;
  for (const std::string& raw : terms) {
    if (raw.empty()) continue;
    std::string v = strutil::ValidUtf8(raw);
    if (ids.emplace(v, static_cast<uint32_t>(t->runes.size())).second) {
      t->runes.push_back(static_cast<uint32_t>(strutil::ToRunes(v).size()));
      t->bytes += v;
      t->offsets.push_back(static_cast<uint32_t>(t->bytes.size()));
    }
  }
  if (t->runes.empty()) return Error(kErrEmptyKeywords);
  if (t->bytes.size() >= UINT32_MAX) return Error("term automaton too large");
  termOwner_ = t;
  termBytes_ = t->bytes;
  termOffsets_ = t->offsets;
  termRunes_ = t->runes;
  t->sorted.resize(t->runes.size());
  for (uint32_t i = 0; i < t->sorted.size(); ++i) t->sorted[i] = i;
  std::sort(t->sorted.begin(), t->sorted.end(), [&](uint32_t a, uint32_t b) { return Term(a) < Term(b); });
  sortedIds_ = t->sorted;
  return {};
}

Status MultistringMatcher::buildAutomaton(Dfa& d, const bool* isDelimiterByte,
                                          size_t denseStates) const {
  std::vector<std::string_view> terms(TermCount());
  for (uint32_t id = 0; id < terms.size(); ++id) terms[id] = Term(id);
  auto t = std::make_shared<DfaTables>();
  Dfa built;
  if (auto st = buildDfa(built, *t, terms, termRunes_, isDelimiterByte, denseStates); !st) return st;
  built.rows = t->rows;
  built.nodes = t->nodes;
  built.termAt = t->termAt;
  built.outLink = t->outLink;
  built.emits = t->emits;
  built.owner = std::move(t);
  d = std::move(built);
  return {};
}

Result<MultistringMatcher> NewMultistringMatcher(const std::vector<std::string>& terms) {
  MultistringMatcher m;
  if (auto st = m.addTerms(terms); !st) return st.error();
  if (auto st = m.buildAutomaton(m.ac_, nullptr, 0); !st) return st.error();
  return m;
}

Result<MultistringMatcher> NewDelimitedMatcher(const std::vector<std::string>& terms,
                                               const strutil::Set& delimiters, size_t denseStates) {
  MultistringMatcher m;
  if (auto st = m.addTerms(terms); !st) return st.error();
  m.MustHaveDelimeter = true;
  m.setDelimiterTables(delimiters);
  if (!m.buildDelimited(denseStates)) return Error("term automaton could not be built");
  return m;
}

void MultistringMatcher::setDelimiterTables(const strutil::Set& delimiters) {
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
  // The set's order is not fixed; the search only asks membership.
  std::sort(otherDelims_.begin(), otherDelims_.end());
}

Status MultistringMatcher::buildDelimited(size_t denseStates) {
  bool byteDelim[256] = {};
  for (int b = 0; b < 128; ++b) byteDelim[b] = asciiDelim_[b];
  dfa_ = Dfa{};
  if (TermCount() == 0) return Error(kErrEmptyKeywords);
  auto st = buildAutomaton(dfa_, byteDelim, denseStates);
  if (!st) dfa_ = Dfa{};
  return st;
}

void MultistringMatcher::SetDelimeters(const strutil::Set& delimiters) {
  setDelimiterTables(delimiters);
  (void)buildDelimited(kDenseStates);
}

void MultistringMatcher::AppendTables(std::string& out) const {
  out.append((8 - out.size() % 8) % 8, '\0');
  put64(out, kTablesMagic);
  put64(out, MustHaveDelimeter ? 1 : 0);
  std::vector<std::string> delims = Delimeters.List();
  std::sort(delims.begin(), delims.end());
  std::string joined;
  std::vector<uint32_t> ends;
  for (const std::string& d : delims) {
    joined += d;
    ends.push_back(static_cast<uint32_t>(joined.size()));
  }
  putArray<char>(out, joined);
  putArray<uint32_t>(out, ends);
  putArray<char>(out, termBytes_);
  putArray<uint32_t>(out, termOffsets_);
  putArray<uint32_t>(out, termRunes_);
  putArray<uint32_t>(out, sortedIds_);
  for (const Dfa* d : {&ac_, &dfa_}) {
    put64(out, d->classes);
    putArray<uint8_t>(out, d->byteClass);
    putArray<uint8_t>(out, d->asciiClass);
    putArray<uint32_t>(out, d->rows);
    putArray<uint32_t>(out, d->nodes);
    put64(out, d->sinkValue);
    putArray<int32_t>(out, d->termAt);
    putArray<int32_t>(out, d->outLink);
    putArray<Dfa::Emit>(out, d->emits);
  }
}

Result<MultistringMatcher> MultistringMatcher::FromTables(std::string_view& in) {
  const Error bad("term tables are damaged");
  MultistringMatcher m;
  Reader r{in};
  if (r.u64() != kTablesMagic) return bad;
  m.MustHaveDelimeter = r.u64() == 1;
  auto joined = r.array<char>();
  auto ends = r.array<uint32_t>();
  m.termBytes_ = r.array<char>();
  m.termOffsets_ = r.array<uint32_t>();
  m.termRunes_ = r.array<uint32_t>();
  m.sortedIds_ = r.array<uint32_t>();
  if (!r.ok || m.termOffsets_.size() != m.termRunes_.size() + 1 ||
      m.sortedIds_.size() != m.termRunes_.size() || m.termOffsets_.back() != m.termBytes_.size()) {
    return bad;
  }
  strutil::Set delims;
  for (size_t i = 0, at = 0; i < ends.size(); at = ends[i++]) {
    if (ends[i] < at || ends[i] > joined.size()) return bad;
    delims.Include(std::string_view(joined.data() + at, ends[i] - at));
  }
  m.setDelimiterTables(delims);
  for (Dfa* d : {&m.ac_, &m.dfa_}) {
    d->classes = static_cast<uint32_t>(r.u64());
    auto bc = r.array<uint8_t>();
    auto ac = r.array<uint8_t>();
    d->rows = r.array<uint32_t>();
    d->nodes = r.array<uint32_t>();
    const uint64_t sink = r.u64();
    d->termAt = r.array<int32_t>();
    d->outLink = r.array<int32_t>();
    d->emits = r.array<Dfa::Emit>();
    const size_t states = d->termAt.size();
    if (!r.ok || bc.size() != d->byteClass.size() || ac.size() != d->asciiClass.size() ||
        d->rows.size() > (states + 1) * d->classes || d->rows.size() + d->nodes.size() >= kOut ||
        (d->classes > 0 && d->rows.size() % d->classes != 0) || d->outLink.size() != states ||
        d->emits.size() != states || (sink != UINT32_MAX && sink + d->classes > d->rows.size())) {
      return bad;
    }
    d->denseLimit = static_cast<uint32_t>(d->rows.size());
    d->sinkValue = static_cast<uint32_t>(sink);
    std::copy(bc.begin(), bc.end(), d->byteClass.begin());
    std::copy(ac.begin(), ac.end(), d->asciiClass.begin());
  }
  return m;
}

bool MultistringMatcher::isDelimiter(char32_t c) const {
  if (c < 0x80) return asciiDelim_[c];
  return std::binary_search(otherDelims_.begin(), otherDelims_.end(), c);
}

std::optional<uint32_t> MultistringMatcher::Find(std::string_view term) const {
  auto it = std::lower_bound(sortedIds_.begin(), sortedIds_.end(), term,
                             [&](uint32_t id, std::string_view t) { return Term(id) < t; });
  if (it == sortedIds_.end() || Term(*it) != term) return std::nullopt;
  return *it;
}

size_t MultistringMatcher::MemoryBytes() const {
  size_t n = termBytes_.size_bytes() + termOffsets_.size_bytes() + termRunes_.size_bytes() +
             sortedIds_.size_bytes();
  for (const Dfa* d : {&ac_, &dfa_}) {
    n += d->rows.size_bytes() + d->nodes.size_bytes() + d->emits.size_bytes() + d->termAt.size_bytes() +
         d->outLink.size_bytes();
  }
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
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  const size_t n = b.size();
  // One walk over the text: its byte, the value of its state (flagged when terms end
  // there) and its rune index, kept as the byte index less off (which only runes beyond
  // ASCII change) to spare an add per byte.
  struct Walk {
    size_t i = 0;
    int64_t off = 0;
    uint32_t t = 0;
    int64_t idx() const { return static_cast<int64_t>(i) - off; }
  };
  // The terms ending at the state of value t, before rune idx. Walks are passed by value
  // here and below, so that they stay in registers.
  auto emit = [&](int64_t idx, uint32_t t, std::vector<IdHit>& o) __attribute__((noinline)) {
    const int64_t end = idx - 1;
    const uint32_t v = t & ~kOut;
    uint32_t state;
    Dfa::Emit e;
    if (v >= d.denseLimit) {
      // A compact state carries its emit: the node's line is loaded for the next move
      // anyway, while the emits' table is not in the cache.
      const uint32_t* node = d.nodes.data() + (v - d.denseLimit);
      const uint32_t extra = node[2] >> 24;
      state = node[2] & 0xffffff;
      e = {node[3 + extra], node[4 + extra]};
    } else {
      state = v / d.classes;
      e = d.emits[state];
    }
    if (!(e.runes & kOut)) {
      o.push_back({end - e.runes + 1, e.id});
      return;
    }
    forTermsAt(d, state, [&](uint32_t id) { o.push_back({end - termRunes_[id] + 1, id}); });
  };
  // A rune beyond ASCII at byte i: the next state's value, and the rune's length in len.
  auto wide = [&](size_t i, int64_t idx, uint32_t t, size_t& len, std::vector<IdHit>& o)
      __attribute__((noinline)) {
    const char32_t r = strutil::ToLowerRune(strutil::DecodeRune(b, i, len));
    if (isDelimiter(r)) {
      // A delimiter beyond ASCII (U+FFFD, also for every invalid byte) ends any term and
      // opens the next one.
      if (t & kOut) emit(idx, t, o);
      return uint32_t{0};
    }
    std::string enc;
    strutil::AppendUtf8(enc, r);
    for (unsigned char e : enc) t = step(d, t, d.byteClass[e]);
    return t;
  };
  // The DFA guarantees a delimiter (or the text's start) before every term it reports; the
  // rune after the term is tested here: a term counts when a delimiter or the end follows.
  auto rune = [&](Walk& w, std::vector<IdHit>& o) __attribute__((always_inline)) {
    const unsigned char c0 = p[w.i];
    if (c0 < 0x80) [[likely]] {
      // One branch, taken only where a term ends.
      if ((w.t >> 31) & asciiDelim_[c0]) emit(w.idx(), w.t, o);
      w.t = step(d, w.t, d.asciiClass[c0]);
      ++w.i;
    } else {
      size_t len;
      w.t = wide(w.i, w.idx(), w.t, len, o);
      w.i += len;
      w.off += static_cast<int64_t>(len) - 1;
    }
  };
  // A long text is cut after delimiters into kWalks pieces, walked side by side: each walk
  // waits on its own table loads, so the core overlaps them. A piece is walked as if the
  // text began there. Then the true walk (the plain single walk, which the first piece's
  // walk is) is carried on into each next piece beside that piece's walk run again; once
  // both reach the same state after the same rune they see the same from there on, so the
  // piece's hits from there are the true ones and the true walk goes on from its end.
  // Where they never meet, the true walk has covered the whole piece itself.
  size_t cut[kWalks + 1];
  size_t walks = 1;
  cut[0] = 0;
  if (n >= kSplitBytes) {
    for (size_t j = 1; j < kWalks; ++j) {
      size_t at = std::max(n / kWalks * j, cut[walks - 1]);
      while (at < n && !(p[at] < 0x80 && asciiDelim_[p[at]])) ++at;
      if (at + 1 >= n) break;
      cut[walks++] = at + 1;
    }
  }
  cut[walks] = n;
  Walk t;
  if (walks == 1) {
    while (t.i < n) rune(t, out);
    if (t.t & kOut) emit(t.idx(), t.t, out);
    return;
  }
  thread_local std::array<std::vector<IdHit>, kWalks> pieceHits;
  thread_local std::vector<IdHit> discard;
  std::array<Walk, kWalks> w;
  std::array<std::vector<IdHit>*, kWalks> o;
  for (size_t j = 0; j < kWalks; ++j) {
    w[j].i = cut[std::min(j, walks)];
    w[j].off = static_cast<int64_t>(w[j].i);
    o[j] = j == 0 ? &out : &pieceHits[j];
    if (j > 0) o[j]->clear();
  }
  if (walks == kWalks) {
    // A rune takes at most 4 bytes, so r / 4 steps keep every walk inside its piece.
    static_assert(kWalks == 4);
    Walk w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
    std::vector<IdHit>&o1 = pieceHits[1], &o2 = pieceHits[2], &o3 = pieceHits[3];
    for (;;) {
      const size_t r = std::min({cut[1] - w0.i, cut[2] - w1.i, cut[3] - w2.i, cut[4] - w3.i});
      if (r < 4) break;
      for (size_t k = r / 4; k > 0; --k) {
        rune(w0, out);
        rune(w1, o1);
        rune(w2, o2);
        rune(w3, o3);
      }
    }
    w = {w0, w1, w2, w3};
  }
  for (size_t j = 0; j < walks; ++j) {
    while (w[j].i < cut[j + 1]) rune(w[j], *o[j]);
  }
  t = w[0];
  for (size_t j = 1; j < walks; ++j) {
    Walk y;  // the piece's walk again, to find where the true walk meets it
    y.i = cut[j];
    y.off = static_cast<int64_t>(y.i);
    while (t.t != y.t && y.i < cut[j + 1]) {
      rune(t, out);
      rune(y, discard);
      discard.clear();
    }
    if (t.t != y.t) continue;
    // They agree after y.idx() runes of the piece: its hits ending at or after the last of
    // them were found by both; the true walk found the ones before.
    const int64_t base = t.idx() - y.idx(), met = y.idx();
    for (const IdHit& h : pieceHits[j]) {
      if (h.Position + static_cast<int64_t>(termRunes_[h.Id]) >= met) out.push_back({h.Position + base, h.Id});
    }
    t = w[j];
    t.off -= base;
  }
  if (t.t & kOut) emit(t.idx(), t.t, out);
  for (size_t j = 1; j < kWalks; ++j) {
    if (pieceHits[j].capacity() > (size_t(1) << 22)) std::vector<IdHit>().swap(pieceHits[j]);
  }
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
  for (const IdHit& h : ids) hits.push_back({h.Position, std::string(Term(h.Id))});
  return hits;
}

}  // namespace textsearch
