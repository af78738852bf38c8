// Runs every detector step over arbitrary bytes (the text of a file), the known-form step over
// its form-feed separated pages, and checks the term matcher's searches (undelimited,
// delimited, delimited with compact states) against each other on terms taken from the
// input's first line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/detector_steps.h"
#include "cmd/detectors_setup.h"
#include "cmd/detectors_state.h"
#include "cmd/file_json.h"
#include "textsearch/machines.h"
#include "textsearch/delimiters.h"
#include "textsearch/multistring_matcher.h"

static const cmd::Detectors* gDetectors = nullptr;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gDetectors = cmd::Detectors::Load(cmd::Detectors::Use::scan).release();
  return 0;
}

static void checkMatcher(std::string_view in) {
  size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return;
  std::vector<std::string> terms;
  std::string_view line = in.substr(0, nl);
  while (!line.empty() && terms.size() < 16) {
    size_t sp = line.find(' ');
    terms.emplace_back(line.substr(0, sp));
    line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  }
  auto full = textsearch::NewMultistringMatcher(terms);
  auto delimited = textsearch::NewDelimitedMatcher(terms, textsearch::delimters);
  // Nearly every state compact: it must move as the full rows of the small automaton do.
  auto compact = textsearch::NewDelimitedMatcher(terms, textsearch::delimters, 2);
  if (!full.ok() || !delimited.ok() || !compact.ok()) return;
  std::string_view text = in.substr(nl + 1);
  std::vector<textsearch::IdHit> all, kept, compactKept;
  full->MatchIds(text, all);
  delimited->MatchIds(text, kept);
  compact->MatchIds(text, compactKept);
  if (compactKept.size() != kept.size()) std::abort();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (compactKept[i].Position != kept[i].Position || compactKept[i].Id != kept[i].Id) std::abort();
  }
  // Every delimited occurrence is an occurrence.
  size_t j = 0;
  for (const auto& h : kept) {
    const std::string_view term = delimited->Term(h.Id);
    while (j < all.size() && !(all[j].Position == h.Position && full->Term(all[j].Id) == term)) ++j;
    if (j == all.size()) std::abort();
  }
}

// The whole-text pass (with its shortcuts) must find what the plain driver finds.
static void checkWholeTextPass(std::string_view text) {
  cmd::File f = cmd::termsMatchingFileMetrics({}, text, cmd::File{}, cmd::scanOptions{.detectors = *gDetectors}, false);
  auto ssn = textsearch::NewSSNFSM();
  auto email = textsearch::NewEmailFSM();
  auto aws = textsearch::NewAWSCredFSM();
  auto card = textsearch::NewCreditCardFSM();
  auto found = textsearch::SingleRuneMachineMatcherB({ssn.get(), email.get(), aws.get(), card.get()}, text);
  const std::pair<const char*, const char*> kinds[] = {
      {"ssn", "ssn"}, {"email", "email"}, {"aws_credential", "aws_credential"}, {"credit_card", "credit_card"}};
  for (const auto& [machine, type] : kinds) {
    strutil::Set want;
    for (const auto& h : found[machine]) {
      if (std::string_view(machine) != "ssn" || textsearch::SSNHasValidPrefix(h.Term)) want.Include(h.Term);
    }
    strutil::Set got;
    if (f.Matches && f.Matches->count(type)) got.IncludeList(f.Matches->at(type));
    if (got.Size() != want.Size()) std::abort();
    for (const std::string& t : want.List()) {
      if (!got.Has(t)) std::abort();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  cmd::File f = cmd::runDetectorSteps(cmd::File{}, text, cmd::scanOptions{.detectors = *gDetectors}, true);
  std::vector<std::string> pages;
  for (size_t start = 0; start <= text.size();) {
    size_t ff = text.find('\f', start);
    pages.emplace_back(text.substr(start, ff == std::string_view::npos ? std::string_view::npos : ff - start));
    if (ff == std::string_view::npos) break;
    start = ff + 1;
  }
  f = cmd::knownFormsFileMetrics(std::move(f), pages, *gDetectors);
  std::string json = cmd::FileToJSON(f);
  if (json.empty()) std::abort();
  checkMatcher(text);
  checkWholeTextPass(text);
  return 0;
}
