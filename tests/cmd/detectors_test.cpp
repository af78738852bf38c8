#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cmd/detector_steps.h"
#include "cmd/detectors_setup.h"
#include "cmd/detectors_state.h"
#include "docsim/docsim.h"
#include "textsearch/machines.h"

namespace cmd {
namespace {

// The detectors of a scan and of a viewer's rescan, loaded once from a folder holding the two
// optional configuration files.
const Detectors* gScan = nullptr;
const Detectors* gRescan = nullptr;

class DetectorEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/velmorandi_detectors_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "exact-match.json")
        << R"({"project": ["Falcon", "budget", "falcon", ""], "empty": [""]})";
    std::ofstream(dir_ / "custom_regex.json")
        << R"({"emp": {"regex": "[A-Z]{3}[0-9]{6}", "description": "employee id"},
               "bad": {"regex": "(", "description": "does not compile"},
               "zz": {"regex": "zz+"}})";
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    scan_ = Detectors::Load(Detectors::Use::scan);
    rescan_ = Detectors::Load(Detectors::Use::rescan);
    gScan = scan_.get();
    gRescan = rescan_.get();
    std::filesystem::current_path(old_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

 private:
  std::filesystem::path dir_, old_;
  std::unique_ptr<const Detectors> scan_, rescan_;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DetectorEnv);

MatchMap sorted(MatchMap m) {
  for (auto& [k, v] : m) std::sort(v.begin(), v.end());
  return m;
}

File scan(std::string_view text, bool regex = false, const Detectors* d = nullptr) {
  return runDetectorSteps(File{}, text, scanOptions{.detectors = d != nullptr ? *d : *gScan}, regex);
}

const std::vector<std::string> kNone;

TEST(DetectorSteps, MatchTypes) {
  struct Case {
    const char* name;
    std::string text;
    MatchMap want;  // only the listed types are compared; "*" lists must be absent
  };
  const Case kCases[] = {
      {"no findings", "zqx qqv", {}},
      {"term-less SSN", "xq 123-45-6789 qx", {{"ssn", {"123-45-6789"}}}},
      {"term-less card and e-mail", "qq 4111 1111 1111 1111 jane+hr@example.org.",
       {{"credit_card", {"4111111111111111"}}, {"email", {"jane+hr@example.org"}}}},
      {"names", "Thomas and Mary",
       {{"first_name", {"mary", "thomas"}}, {"last_name", {"thomas"}}, {"ssn", kNone},
        {"email", kNone}, {"passport", kNone}, {"drivers_license", kNone},
        {"aws_credential", kNone}, {"credit_card", kNone}, {"csz", kNone}, {"address", kNone}}},
      {"city, state and ZIP", "Cold Bay, AK 99571 and again Cold Bay, AK 99571",
       {{"csz", {"Cold Bay AK 99571"}}}},
      {"street address", "Ship to 123 N. Main St\nCold Bay, AK 99571",
       {{"address", {"123 N Main St"}}}},
      {"house number opens the text", "123 Main St\nCold Bay, AK 99571", {{"address", {"123 Main St"}}}},
      {"house number opens the text, city on the next line", "1600 Pennsylvania Avenue\nWashington DC 20500",
       {{"address", {"1600 Pennsylvania Avenue"}}, {"csz", {"Washington DC 20500"}}}},
      {"house number with a letter before it opens the text", "x123 Main St\nCold Bay, AK 99571",
       {{"address", kNone}}},
      // "99123": the window starts inside the number, which may be cut there.
      {"house number cut by the window", "99123 Main St\n" + std::string(38, ' ') + "Cold Bay, AK 99571",
       {{"address", kNone}}},
      {"the same number whole inside the window", "99 123 Main St\n" + std::string(37, ' ') + "Cold Bay, AK 99571",
       {{"address", {"123 Main St"}}}},
      {"suffix in full", "Ship to 123 Main Street\nCold Bay, AK 99571",
       {{"address", {"123 Main Street"}}}},
      {"suffix glued to a letter", "Ship to 123 Main Stx\nCold Bay, AK 99571", {{"address", kNone}}},
      {"first suffix with two words decides", std::string(40, 'z') + " go to Oak Lane 12 Main St\nCold Bay, AK 99571",
       {{"address", kNone}}},
      {"same without the first suffix", std::string(40, 'z') + " go to Oak 12 Main St\nCold Bay, AK 99571",
       {{"address", {"12 Main St"}}}},
      {"five words before the suffix", "to 12 a b c d e St\nCold Bay, AK 99571",
       {{"address", kNone}}},
      {"nine digits near a key word", "social security number 123456789 on file",
       {{"ssn", {"123456789"}}}},
      {"invalid area near a key word", "ssn 666123456 on file", {{"ssn", kNone}}},
      {"passport", "my passport: X12345678.", {{"passport", {"X12345678"}}}},
      {"licence ending the text", "Drivers License D1234567", {{"drivers_license", {"D1234567"}}}},
      {"AWS key in KEY=VALUE", "AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE\r\n",
       {{"aws_credential", {"AKIAIOSFODNN7EXAMPLE"}}}},
      {"CR LF line ends", "Name: Mary\r\nSSN: 123-45-6789\r\n", {{"ssn", {"123-45-6789"}}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    File f = scan(c.text);
    ASSERT_TRUE(f.Matches.has_value());
    MatchMap got = sorted(*f.Matches);
    if (c.want.empty()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    for (const auto& [type, list] : sorted(c.want)) {
      ASSERT_TRUE(got.count(type)) << type;
      EXPECT_EQ(got[type], list) << type;
    }
  }
}

TEST(DetectorSteps, TermlessTextStoresOnlyFindings) {
  File f = scan("xq 123-45-6789 qx");
  EXPECT_EQ(f.Matches->size(), 1u);
  EXPECT_EQ(f.PotentialTaxIDsOrSSNs, 1);
}

TEST(DetectorSteps, Counts) {
  File f = scan("Thomas writes to jane@gmail.com and (@yahoo.com), Cold Bay, AK 99571 "
                "Cold Bay, AK 99571");
  EXPECT_EQ(f.UniqueCommonFirstNames, 1);
  EXPECT_EQ(f.UniqueCommonLastNames, 1);
  EXPECT_EQ(f.UniqueEmails, 1);
  EXPECT_EQ(f.UniqueCommonEmailDomainSuffixes, 1);  // only the domain standing on its own
  EXPECT_EQ(f.CSZClusters, 2);
  EXPECT_EQ(f.UniqueCSZClusters, 1);
  EXPECT_EQ(f.ExactMatches, 0);
}

TEST(DetectorSteps, FarCityLeavesNoCluster) {
  File f = scan("Cold Bay " + std::string(2100, 'x') + " AK 99571");
  EXPECT_EQ(f.CSZClusters, 0);
  EXPECT_TRUE((*f.Matches)["csz"].empty());
}

TEST(DetectorSteps, WithoutReturnMatchesOnlyCounts) {
  const scanOptions opts{.detectors = *gScan, .returnMatches = false};
  File f = runDetectorSteps(File{}, "Thomas 123-45-6789 ", opts, false);
  EXPECT_TRUE(f.Matches->empty());
  EXPECT_EQ(f.PotentialTaxIDsOrSSNs, 1);
}

TEST(ExactMatch, GroupsFromTheFile) {
  for (const Detectors* d : {gScan, gRescan}) {
    ASSERT_EQ(d->exactMatchGroups().size(), 1u);
    EXPECT_EQ(d->exactMatchGroups().at("project"), (std::vector<std::string>{"falcon", "budget"}));
    EXPECT_EQ(scan("The FALCONS' budgetary note", true, d).ExactMatches, 1);
    EXPECT_EQ(scan("falcon alone", true, d).ExactMatches, 0);
  }
}

TEST(ExactMatch, Parse) {
  struct Case {
    const char* json;
    std::map<std::string, std::vector<std::string>> want;
  };
  static const Case kCases[] = {
      {R"({"a": ["X", "x", "y"]})", {{"a", {"x", "y"}}}},
      {R"({})", {}},
      {R"({"a": [""]})", {}},
      {R"(["x"])", {}},
      {R"({"a": "x"})", {}},
      {R"({"a": [1]})", {}},
      {"not json", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parseExactMatch(c.json), c.want);
  }
}

TEST(RegexRules, LoadedInNameOrderSkippingBadOnes) {
  EXPECT_EQ(gScan->regexes().size(), 2u);  // "bad" is skipped
  File f = scan("ABC123456\r\nABC123456\nzzz XYZ654321", true);
  EXPECT_EQ(sorted(*f.Matches)["regex_emp"], (std::vector<std::string>{"ABC123456", "XYZ654321"}));
  EXPECT_EQ((*f.Matches)["regex_zz"], (std::vector<std::string>{"zzz"}));
  File none = scan("nothing here", true);
  EXPECT_FALSE(none.Matches->count("regex_emp"));
  // The rules leave the later steps' results as they are.
  File with = scan("Thomas 123-45-6789 ABC123456", true);
  File without = scan("Thomas 123-45-6789 ABC123456", false);
  with.Matches->erase("regex_emp");
  EXPECT_EQ(sorted(*with.Matches), sorted(*without.Matches));
  // A viewer's rescan runs exact-match.json's groups only, from the same folder.
  EXPECT_TRUE(gRescan->regexes().empty());
  EXPECT_FALSE(scan("ABC123456", true, gRescan).Matches->count("regex_emp"));
}

TEST(RegexRules, EmptyMatchesFollowTheFindAllRule) {
  RegexRules rules = compileCustomRegex(R"({"e": {"regex": "a*"}})");
  File f = scanBytesWithRules("baaa", File{}, rules);
  EXPECT_EQ(sorted(*f.Matches)["regex_e"], (std::vector<std::string>{"", "aaa"}));
  EXPECT_TRUE(compileCustomRegex("[1,2]").empty());
}

TEST(KnownForms, PageTexts) {
  std::string page;
  for (const auto& d : docsim::KnownDocuments()) {
    if (d.path == "documents/irs/fw9.pdf-0.txt") page = std::string(d.data);
  }
  File f = knownFormsFileMetrics(File{}, {"unrelated", page}, *gScan);
  ASSERT_TRUE(f.Matches.has_value());
  EXPECT_EQ((*f.Matches)["documents"], (std::vector<std::string>{"documents/irs/fw9.pdf-0.txt"}));
  EXPECT_FALSE(knownFormsFileMetrics(File{}, {"unrelated"}, *gScan).Matches.has_value());
  // A viewer's rescan has no known-form step.
  EXPECT_EQ(gRescan->forms(), nullptr);
  EXPECT_FALSE(knownFormsFileMetrics(File{}, {"unrelated", page}, *gRescan).Matches.has_value());
}

TEST(DetectorSteps, ClustersFromIdsEqualTheClustersOfTheHits) {
  // Few hits and many (a text past the sorting limit) against the plain grouping by strings.
  auto key = [](const usaddr::Cluster& c) {
    return c.City + "|" + c.State + "|" + c.Zip + "|" + std::to_string(c.Positions[0]) + "|" +
           std::to_string(c.Positions[1]) + "|" + std::to_string(c.Positions[2]);
  };
  auto keys = [&](const usaddr::Clusters& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(key(c));
    std::sort(out.begin(), out.end());
    return out;
  };
  const char* pieces[] = {"Cold Bay, AK 99571", "Austin TX 78701", "Springfield, IL 62701", "TX",
                          "Austin", "78701", "New York NY 10001", "in", "the"};
  for (int count : {3, 40, 20000}) {
    SCOPED_TRACE(count);
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(pieces[(i * 5) % std::size(pieces)]) + " ";
    const TermAutomata& a = gScan->automata();
    std::vector<textsearch::IdHit> ids;
    a.m.MatchIds(text, ids);
    const auto want = keys(usaddr::ClustersFromHits(a.m.Matches(text)));
    EXPECT_FALSE(want.empty());
    for (idGrouping g : {idGrouping::automatic, idGrouping::counting, idGrouping::sorting}) {
      EXPECT_EQ(keys(clustersFromIds(a, ids, g)), want);
    }
  }
}

TEST(DetectorSteps, StepOverIdsEqualsTheStepsOverTheHitsAsStrings) {
  // Names, domains and key words repeated in a shuffled order: the lists must come out in
  // the same order too, since a set lists its members by the order they came in.
  const char* pieces[] = {"Thomas", "Mary", "Smith", "jones", "gmail.com", "ssn 123-45-6789",
                          "passport X12345678", "drivers license D1234567", "Austin, TX 78701",
                          "123 Main St", "tax id 234567890", "the", "James", "yahoo.com", "Lee"};
  unsigned r = 11;
  for (int count : {1, 30, 3000}) {
    SCOPED_TRACE(count);
    std::string text;
    for (int i = 0; i < count; ++i) {
      r = r * 1103515245u + 12345u;
      text += pieces[(r >> 16) % std::size(pieces)];
      text += (r >> 8) % 5 == 0 ? ".\n" : " ";
    }
    const File got = scan(text);
    const textsearch::Hits hits = gScan->automata().m.Matches(text);
    const usaddr::Clusters clusters = usaddr::ClustersFromHits(hits);
    const scanOptions options{.detectors = *gScan};
    File want = addrClustersToFileMetrics(clusters, File{}, options);
    want = uniqueStreetAddrsFileMetrics(clusters, text, std::move(want), options);
    want = termsMatchingFileMetrics(hits, text, std::move(want), options, !hits.empty());
    EXPECT_EQ(got.Matches, want.Matches);
    EXPECT_EQ(got.UniqueCommonLastNames, want.UniqueCommonLastNames);
    EXPECT_EQ(got.UniqueCommonFirstNames, want.UniqueCommonFirstNames);
    EXPECT_EQ(got.UniqueCommonEmailDomainSuffixes, want.UniqueCommonEmailDomainSuffixes);
    EXPECT_EQ(got.PotentialTaxIDsOrSSNs, want.PotentialTaxIDsOrSSNs);
  }
}

TEST(DetectorSteps, WholeTextPassFindsWhatThePlainDriverFinds) {
  // Pieces glued by spaces, newlines, letters and hyphens in every order.
  const char* pieces[] = {"123-45-6789", "a@example.com", "AKIAIOSFODNN7EXAMPLE", "4111 1111 1111 1111",
                          "378282246310005", "x", "word", "  ", "-", "B", "@", "9", ".", "Ab",
                          // the longest local part the e-mail machine keeps, and one letter more
                          "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx",
                          "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxy"};
  std::string text;
  unsigned r = 7;
  for (int i = 0; i < 4000; ++i) {
    r = r * 1103515245u + 12345u;
    text += pieces[(r >> 16) % std::size(pieces)];
    text += " \n-a"[(r >> 8) % 4];
  }
  // A card after many numbers: it counts only because the words before them dilute the
  // digits, so every rune of the words must be counted.
  std::string dense;
  for (int i = 0; i < 12; ++i) dense += "one two three four five six seven eight nine ten ";
  for (int i = 0; i < 16; ++i) dense += "12345 ";
  dense += "4111 1111 1111 1111 ";
  struct Case {
    const std::string& text;
    std::vector<const char*> found;  // the types that find something
  };
  const Case cases[] = {{text, {"ssn", "email", "aws_credential", "credit_card"}}, {dense, {"credit_card"}}};
  for (const Case& c : cases) {
    File f = termsMatchingFileMetrics({}, c.text, File{}, scanOptions{.detectors = *gScan}, false);
    auto ssn = textsearch::NewSSNFSM();
    auto email = textsearch::NewEmailFSM();
    auto aws = textsearch::NewAWSCredFSM();
    auto card = textsearch::NewCreditCardFSM();
    auto found = textsearch::SingleRuneMachineMatcherB({ssn.get(), email.get(), aws.get(), card.get()}, c.text);
    for (const char* type : c.found) {
      SCOPED_TRACE(type);
      std::vector<std::string> want;
      for (const auto& h : found[type]) want.push_back(h.Term);
      std::sort(want.begin(), want.end());
      want.erase(std::unique(want.begin(), want.end()), want.end());
      std::vector<std::string> got =
          f.Matches && f.Matches->count(type) ? (*f.Matches)[type] : std::vector<std::string>{};
      std::sort(got.begin(), got.end());
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(got, want);
    }
  }
}

TEST(DetectorSteps, ConcurrentScansAreIndependent) {
  const std::string a = "Thomas 123-45-6789 Cold Bay, AK 99571", b = "Mary jane@example.com";
  const MatchMap wantA = sorted(*scan(a).Matches), wantB = sorted(*scan(b).Matches);
  bool ok = true;
  auto worker = [&](const std::string& text, const MatchMap& want) {
    for (int i = 0; i < 50; ++i) {
      if (sorted(*scan(text).Matches) != want) ok = false;
    }
  };
  std::thread t1(worker, a, wantA), t2(worker, b, wantB);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace cmd
