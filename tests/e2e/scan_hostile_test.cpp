// A scan of a share that holds one file of each hostile kind, the tests' stand-in for a reader
// taken over by its file among them: each hostile file costs its own bounds only, every file
// is settled in that one scan, and every other file keeps its findings.
#include <chrono>
#include <cstdio>

#include "hostile_fixtures.h"
#include "scan_util.h"

namespace {

using namespace scane2e;

TEST_F(ScanCommand, HostileShareSettlesEveryFileAndKeepsTheOthersFindings) {
  // The stand-in's words, each for a file of its own: a child that sleeps, sends phase messages
  // without end, claims an image it is not reading, claims every image it is asked for was
  // crowded out, ends with a lack's exit status once confined, answers "unread", kills
  // itself, closes its socket, forges a reply, sends garbage, counts memory it never takes,
  // holds memory it never counts, gives up an image past any page, floods its socket.
  const char* kStandIns[] = {"sleep", "drip ", "crowd", "crwdp", "nothr", "nocnf", "nostt", "unred", "kill9",
                             "close", "forge", "garbl", "ceil ", "touch", "page ", "flood"};
  std::vector<std::string> hostile;
  for (const char* what : kStandIns) {
    std::string name = std::string("standin_") + what;
    if (name.back() == ' ') name.pop_back();
    writeFile(tree(name + ".pdf"), testpdf::Build({{std::string("STANDIN:") + what}}));
    hostile.push_back(tree(name + ".pdf").string());
  }
  // Files that are hostile as they are: a 2 KB page tree of 16,777,216 pages, 65,537 pages, an
  // engine crash. The first two keep the text of the pages read.
  writeFile(tree("fanout.pdf"), hostile::RepeatedPageTreePdf({64, 64, 64, 64}));
  writeFile(tree("pages65537.pdf"), hostile::RepeatedPageTreePdf({256, 256}, 1));
  writeFile(tree("crash.pdf"), hostile::ShadingCrashPdf());
  hostile.push_back(tree("crash.pdf").string());
  constexpr int kOrdinary = 8;
  for (int i = 0; i < kOrdinary; ++i) {
    writeFile(tree("doc" + std::to_string(i) + ".pdf"), testpdf::Build({{"Employee SSN 078-05-1120"}}));
    writeFile(tree("notes" + std::to_string(i) + ".txt"), "Employee SSN 078-05-1120\n");
  }

  RunResult r = e2e::Finish(dir_, start(dir_, {"scan", "tree"}, {}, VELMORANDI_STANDIN_EXE));
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path db = dir_ / "velmorandi.db";
  EXPECT_EQ(countRows(db, "select count(*) from files where scan_finished_at is null"), 0);
  Rows rows = readDB(db);
  for (const std::string& path : hostile) {
    SCOPED_TRACE(path);
    EXPECT_NE(rows.files.at(path).at("results"), "");
  }
  for (const char* name : {"fanout.pdf", "pages65537.pdf"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(rows.files.at(tree(name).string()).at("results").find("truncated: first 65536 of "), std::string::npos)
        << rows.files.at(tree(name).string()).at("results");
    EXPECT_TRUE(hasMatch(rows, tree(name).string(), "ssn=078-05-1120"));
  }
  for (int i = 0; i < kOrdinary; ++i) {
    for (const std::string name : {"doc" + std::to_string(i) + ".pdf", "notes" + std::to_string(i) + ".txt"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(rows.files.at(tree(name).string()).at("results"), "");
      EXPECT_TRUE(hasMatch(rows, tree(name).string(), "ssn=078-05-1120"));
    }
  }
  EXPECT_TRUE(processesIn(dir_).empty());

  // Every file was settled: the next scan reads none of them again.
  RunResult again = velmorandi(dir_, "scan tree");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(scanningLines(again.out), 0u) << again.out;
}

}  // namespace
