// Throughput of the term automaton and of the whole per-file detector step over generated
// English-like text with planted personal data, the automaton's build time and size, and
// the hostile inputs (digits, one long line, e-mail-like tokens, repeated key words).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cmd/detector_steps.h"
#include "cmd/detectors_setup.h"
#include "cmd/detectors_state.h"
#include "commonnames/commonnames.h"
#include "strutil/quote.h"
#include "termtables/term_tables.h"
#include "usaddr/usaddr.h"

namespace {

constexpr size_t kTextBytes = 50 << 20;

const char* const kWords[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
    "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
    "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
    "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "me", "hi",
    "ok", "report", "account", "number", "office", "street", "payment", "customer", "please",
    "contact", "address", "invoice", "meeting", "project", "review", "total", "state",
    "county", "city", "record", "employee", "manager", "department", "service", "order"};

const char* const kPlanted[] = {
    "SSN: 123-45-6789", "social security number 234567890", "jane.doe@example.com",
    "card 4111 1111 1111 1111", "Austin, TX 78701", "123 Main St", "passport X12345678",
    "drivers license D1234567", "AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE", "James Smith",
    "Mary Johnson", "write to @gmail.com", "378282246310005"};

std::string makeText(size_t bytes) {
  std::mt19937 rng(42);
  std::string out;
  out.reserve(bytes + 64);
  const auto& first = commonnames::FirstNames();
  size_t sentence = 0;
  while (out.size() < bytes) {
    unsigned r = rng() % 1000;
    if (r < 4) {
      out += kPlanted[rng() % std::size(kPlanted)];
    } else if (r < 14) {
      out += first[rng() % first.size()];
    } else if (r < 20) {
      out += usaddr::Cities()[rng() % usaddr::Cities().size()];
    } else if (r < 30) {
      out += std::to_string(rng() % 100000);
    } else {
      out += kWords[rng() % std::size(kWords)];
    }
    if (++sentence % 14 == 0) {
      out += ".\n";
    } else {
      out += rng() % 10 == 0 ? ", " : " ";
    }
  }
  return out;
}

const std::string& text() {
  static const std::string t = makeText(kTextBytes);
  return t;
}

const cmd::Detectors& detectors() {
  static const auto d = cmd::Detectors::Load(cmd::Detectors::Use::rescan);
  return *d;
}

const cmd::TermAutomata& automata() { return detectors().automata(); }

void BM_TermAutomatonSearch(benchmark::State& state) {
  const auto& a = automata();
  const std::string& t = text();
  std::vector<textsearch::IdHit> hits;
  for (auto _ : state) {
    hits.clear();
    a.m.MatchIds(t, hits);
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
  state.counters["hits"] = double(hits.size());
}
BENCHMARK(BM_TermAutomatonSearch)->Unit(benchmark::kMillisecond)->MinTime(2);

// The same search with the tables built at run time on the heap instead of the embedded ones.
void BM_TermAutomatonSearchRunTimeTables(benchmark::State& state) {
  static const termtables::TermTables built = std::move(termtables::BuildTermTables().value());
  const std::string& t = text();
  std::vector<textsearch::IdHit> hits;
  for (auto _ : state) {
    hits.clear();
    built.m.MatchIds(t, hits);
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_TermAutomatonSearchRunTimeTables)->Unit(benchmark::kMillisecond)->MinTime(2);

// The search with a given number of states kept as full rows, the rest compact; the last
// argument keeps every state as a row (26 MB instead of 7).
void BM_TermAutomatonSearchDenseStates(benchmark::State& state) {
  static std::map<int64_t, textsearch::MultistringMatcher> built;
  auto it = built.find(state.range(0));
  if (it == built.end()) {
    auto m = textsearch::NewDelimitedMatcher(termtables::AutomatonTerms(), cmd::delimters,
                                             static_cast<size_t>(state.range(0)));
    if (!m.ok()) return state.SkipWithError("build failed");
    it = built.emplace(state.range(0), std::move(m).value()).first;
  }
  const std::string& t = text();
  std::vector<textsearch::IdHit> hits;
  for (auto _ : state) {
    hits.clear();
    it->second.MatchIds(t, hits);
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
  state.counters["MB"] = double(it->second.MemoryBytes()) / (1 << 20);
}
BENCHMARK(BM_TermAutomatonSearchDenseStates)
    ->Arg(4096)
    ->Arg(textsearch::MultistringMatcher::kDenseStates)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);

void BM_DetectorStep(benchmark::State& state) {
  automata();
  const std::string& t = text();
  for (auto _ : state) {
    cmd::File f = cmd::runDetectorSteps(cmd::File{}, t, cmd::scanOptions{.detectors = detectors()}, false);
    benchmark::DoNotOptimize(f.UniqueEmails);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_DetectorStep)->Unit(benchmark::kMillisecond)->MinTime(4);

std::vector<std::string> allTerms() {
  std::vector<std::string> terms;
  for (const auto& c : usaddr::Cities()) terms.push_back(strutil::ToLower(c));
  for (const auto& s : usaddr::States()) terms.push_back(strutil::ToLower(s));
  for (const auto& z : usaddr::Zips()) terms.push_back(z);
  for (const auto& n : strutil::ListToLower(commonnames::LastNames())) terms.push_back(n);
  for (const auto& n : strutil::ListToLower(commonnames::FirstNames())) terms.push_back(n);
  for (const auto& d : commonnames::EmailDomains()) terms.push_back(d);
  return terms;
}

void BM_TermAutomatonBuild(benchmark::State& state) {
  const std::vector<std::string> terms = allTerms();
  size_t bytes = 0, states = 0;
  for (auto _ : state) {
    auto m = textsearch::NewDelimitedMatcher(terms, cmd::delimters);
    if (!m.ok()) state.SkipWithError("build failed");
    bytes = m->MemoryBytes();
    states = m->States();
  }
  state.counters["MB"] = double(bytes) / (1 << 20);
  state.counters["states"] = double(states);
  state.counters["all_automata_MB"] =
      double(automata().m.MemoryBytes() + automata().addrMatcher.MemoryBytes()) / (1 << 20);
}
BENCHMARK(BM_TermAutomatonBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

std::string hostile(int kind) {
  constexpr size_t n = 15 << 20;
  std::string s;
  s.reserve(n + 64);
  std::mt19937 rng(7);
  while (s.size() < n) {
    switch (kind) {
      case 0:  // digits only
        s.push_back(char('0' + rng() % 10));
        break;
      case 1:  // one line of words and numbers
        s += kWords[rng() % std::size(kWords)];
        s += ' ';
        s += std::to_string(rng());
        s += ' ';
        break;
      case 2:  // e-mail-like tokens
        s += "user" + std::to_string(rng() % 100000) + "@host" + std::to_string(rng() % 100) + ".com ";
        break;
      case 3:  // a key word over and over
        s += "ssn passport drivers license 123456789 ";
        break;
      default:  // invalid UTF-8 and NUL bytes
        s.push_back(char(0x80 + rng() % 64));
        s.push_back('\0');
        s.push_back(' ');
        break;
    }
  }
  return s;
}

void BM_Hostile(benchmark::State& state) {
  automata();
  const std::string s = hostile(int(state.range(0)));
  for (auto _ : state) {
    cmd::File f = cmd::runDetectorSteps(cmd::File{}, s, cmd::scanOptions{.detectors = detectors()}, false);
    benchmark::DoNotOptimize(f.UniqueEmails);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_Hostile)
    ->ArgName("kind")  // 0 digits, 1 long line, 2 e-mails, 3 key words, 4 invalid UTF-8
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

// With VELMORANDI_BENCH_INPUTS=DIR the inputs are written to DIR (text.txt, hostile0..4.txt)
// instead, so that the same texts can be scanned by other builds and compared.
int main(int argc, char** argv) {
  if (const char* dir = std::getenv("VELMORANDI_BENCH_INPUTS")) {
    std::ofstream(std::string(dir) + "/text.txt", std::ios::binary) << text();
    for (int k = 0; k <= 4; ++k) {
      std::ofstream(std::string(dir) + "/hostile" + std::to_string(k) + ".txt", std::ios::binary) << hostile(k);
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
