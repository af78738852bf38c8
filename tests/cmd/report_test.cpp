/*
 * Fills a temporary database with rows, builds a report from it and compares the printed text. Two
 * calls feed the report: buildReport gives totals and type counts but leaves TopFilesPerPIIType
 * empty, and topFilesPerPIIType supplies that part, which has to be moved in before
 * FormatTextReport can print it. Other tests fill a Report by hand to look at the printing alone.
 * inertLines splits the printed text and checks that no line holds a character a terminal would
 * act on.
 */
#include "cmd/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "../strutil/escape_cases.h"
#include "strutil/quote.h"
#include "temp_db.h"

namespace cmd {
namespace {

class ReportTest : public TempDBTest {};

// Headings are printed even when their sections have no rows, and the earliest scan time stays at
// its zero value.
TEST_F(ReportTest, EmptyDatabasePrintsZeros) {
  auto r = buildReport(*db_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->EarliestScanTime.IsZero());
  EXPECT_TRUE(r->TopFilesPerPIIType.empty());
  EXPECT_EQ(FormatTextReport(*r),
            "Velmorandi Report\n"
            "\n"
            "      Total Files Size:0 B\n"
            "   Total Files Scanned:0\n"
            " Total Files Unscanned:0\n"
            "\n"
            "Mime Type Counts\n"
            "\n"
            "Top 25 Files Per PII Type\n");
}

TEST_F(ReportTest, CountsSizesAndTypes) {
  // 1234 scanned text files of 66,730 bytes each (82,344,820 in all), 2 PDFs (one skipped),
  // 3 unscanned rows without a type.
  Exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < 1234) "
       "insert into files (path, size, mime_type, scan_started_at, scan_finished_at) "
       "select '/t' || i, 66730, 'text/plain', 1, 2 from n");
  Exec("insert into files (path, size, mime_type, scan_started_at, scan_finished_at, skip) values "
       "('/p1', 0, 'application/pdf', 1, 2, 0), ('/p2', 0, 'application/pdf', 1, 2, 1)");
  Exec("insert into files (path, size) values ('/u1', 0), ('/u2', 0), ('/u3', 0)");
  Exec("insert into matches (file_path, type, text) values ('/t1', 'ssn', 'a'), ('/t1', 'email', 'b'), "
       "('/t2', 'email', 'c')");
  auto r = buildReport(*db_);
  ASSERT_TRUE(r) << r.error().message();
  // 1234 + 2 + 3 = 1239 rows. The skipped PDF has scan times yet counts as unscanned, so scanned
  // is 1234 + 1 and unscanned is 3 + 1.
  EXPECT_EQ(r->TotalFiles, 1239);
  EXPECT_EQ(r->TotalFilesScanned, 1235);
  EXPECT_EQ(r->TotalFilesUnscanned, 4);
  EXPECT_EQ(r->TotalFileSize, 82344820u);
  ASSERT_EQ(r->PIITypeCounts.size(), 2u);
  EXPECT_EQ(r->PIITypeCounts[0].Type, "email");
  EXPECT_EQ(r->PIITypeCounts[0].Count, 2);
  // Both PDFs appear in the type table, skipped or not, while rows without a type do not. Totals
  // get thousands separators and table counts do not. The last section is empty although matches
  // exist, because buildReport does not fill it.
  EXPECT_EQ(FormatTextReport(*r),
            "Velmorandi Report\n"
            "\n"
            "      Total Files Size:82 MB\n"
            "   Total Files Scanned:1,235\n"
            " Total Files Unscanned:4\n"
            "\n"
            "Mime Type Counts\n"
            "      text/plain|1234\n"
            " application/pdf|2\n"
            "\n"
            "Top 25 Files Per PII Type\n");
}

TEST_F(ReportTest, TopFilesPerTypeByCountThenPath) {
  // ssn: 41 rows (/m 40, /y 1); email: 36 rows (/y and /z 3 each, /e00../e29 1 each);
  // address: 5 rows (/b and /a 2 each, /c 1). Rows are inserted out of path order.
  Exec("insert into matches (file_path, type, text) values "
       "('/z', 'email', 'z'), ('/z', 'email', 'z'), ('/b', 'address', 'b'), ('/y', 'email', 'y'), "
       "('/c', 'address', 'c'), ('/z', 'email', 'z'), ('/a', 'address', 'a'), ('/y', 'ssn', 's'), "
       "('/y', 'email', 'y'), ('/b', 'address', 'b'), ('/y', 'email', 'y'), ('/a', 'address', 'a')");
  // Counts down from 29 to 0 so that the rows go in against path order; output in insertion order
  // would put /e29 before /e00.
  Exec("with recursive n(i) as (select 29 union all select i - 1 from n where i > 0) "
       "insert into matches (file_path, type, text) select printf('/e%02d', i), 'email', 'e' from n");
  Exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < 40) "
       "insert into matches (file_path, type, text) select '/m', 'ssn', 's' || i from n");

  auto top = topFilesPerPIIType(*db_);
  ASSERT_TRUE(top) << top.error().message();
  ASSERT_EQ(top->size(), 3u);
  EXPECT_EQ(top->at("email").size(), kTopFilesPerType);
  auto r = buildReport(*db_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->TopFilesPerPIIType.empty());
  r->TopFilesPerPIIType = std::move(*top);

  std::string email = "\nPII Type: email\n 3|/y\n 3|/z\n";
  // Of the 32 files with an email match, /y and /z take two of the 25 places, which leaves 23 for
  // /e00 to /e22. Ties in count go by path.
  for (int i = 0; i < 23; ++i) email += " 1|/e" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
  const std::string text = FormatTextReport(*r);
  // Types come largest first (41, 36 and 5 matches), not by name. The count column is as wide as
  // the longest count in its own section, so ssn pads its 1 to two digits and email does not.
  const std::string want = "\nTop 25 Files Per PII Type\n"
                           "\nPII Type: ssn\n 40|/m\n  1|/y\n" + email +
                           "\nPII Type: address\n 2|/a\n 2|/b\n 1|/c\n";
  // Guards the subtraction below, which would wrap around on a shorter text.
  ASSERT_GE(text.size(), want.size());
  EXPECT_EQ(text.substr(text.size() - want.size()), want);
}

TEST_F(ReportTest, TopFilesSectionAndFailingQuery) {
  Report r;
  // PIITypeCounts is left empty here, and the section must still be printed.
  r.TopFilesPerPIIType["ssn"] = {{"/a", 12}, {"/bb", 3}};
  EXPECT_NE(FormatTextReport(r).find("\nTop 25 Files Per PII Type\n\nPII Type: ssn\n 12|/a\n  3|/bb\n"),
            std::string::npos);

  // With the table gone both calls must come back as errors, the first with the database's own
  // message.
  Exec("drop table matches");
  auto failed = buildReport(*db_);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("no such table"), std::string::npos);
  EXPECT_FALSE(topFilesPerPIIType(*db_));
}

// The lines of `text`, each checked to hold no rune a terminal would act on.
std::vector<std::string> inertLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    for (size_t i = 0; i < line.size();) {
      size_t len;
      const char32_t r = strutil::DecodeRune(line, i, len);
      EXPECT_FALSE(strutil::IsTerminalControl(r) || (r == 0xFFFD && len == 1))
          << "line " << lines.size() << " holds rune " << static_cast<unsigned>(r) << ": " << line;
      i += len;
    }
    lines.push_back(line);
  }
  // Text after the last newline would not be in the returned lines, so it is caught here. EXPECT
  // is used because ASSERT needs a function returning void.
  EXPECT_EQ(at, text.size()) << "the report ends with a line end";
  return lines;
}

// Paths, content types and types come from the files scanned: each prints on its own line,
// escaped, and an ordinary one exactly as it is.
TEST_F(ReportTest, HostileNamesPrintEscapedOnTheirOwnLine) {
  struct Case {
    const char* name;
    std::string path;
    std::string shown;
  };
  const Case kCases[] = {
      {"ordinary", "/d/caf\xc3\xa9 \"q\" \\ x.txt", "/d/caf\xc3\xa9 \"q\" \\ x.txt"},
      {"title", "/d/\x1b]0;owned\x07.txt", "/d/\\x1b]0;owned\\a.txt"},
      {"clipboard", "/d/\x1b]52;c;cm0gLXJmIH4=\x07", "/d/\\x1b]52;c;cm0gLXJmIH4=\\a"},
      {"clear and hide", "/d/\x1b[2J\x1b[H\x1b[8m.txt", "/d/\\x1b[2J\\x1b[H\\x1b[8m.txt"},
      {"link", "/d/\x1b]8;;http://x.example/\x1b\\a\x1b]8;;\x1b\\", "/d/\\x1b]8;;http://x.example/\\x1b\\a\\x1b]8;;\\x1b\\"},
      {"overwrite", "/d/secret\r/d/harmless\b\b", "/d/secret\\r/d/harmless\\b\\b"},
      {"forged line", "/d/a\n 99|/etc/passwd", "/d/a\\n 99|/etc/passwd"},
      {"C1 and bidi", "/d/\xc2\x9b" "2J\xe2\x80\xae" "fdp.exe", "/d/\\u009b" "2J\\u202e" "fdp.exe"},
      {"invalid bytes", "/d/bad\xff\xfe.txt", "/d/bad\\xff\\xfe.txt"},
  };
  // And the escape set every surface shares, with ordinary names beside it.
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  for (const auto& h : escapecases::HiddenRunes()) cases.push_back({h.name, "/d/" + h.text + ".txt", "/d/" + h.escaped + ".txt"});
  for (const auto& k : escapecases::OrdinaryTexts()) cases.push_back({k.name, "/d/" + k.text, "/d/" + k.text});
  Report r;
  std::vector<TopFilePerPIIType>& top = r.TopFilesPerPIIType["ssn"];
  for (size_t i = 0; i < cases.size(); ++i) {
    // Counts fall from cases.size() to 1, so each row has its own count and ordering by count
    // keeps the table order.
    top.push_back({cases[i].path, static_cast<int64_t>(cases.size() - i)});  // table order
  }
  r.TopFilesPerPIIType["type\n\x1b[2J"] = {{"/d/t", 1}};
  r.MimeTypeCounts = {{"text/plain", 3}, {"text/\x1b]0;x\x07\nplain", 2}};
  const std::string text = FormatTextReport(r);
  const std::vector<std::string> lines = inertLines(text);

  const auto section = std::find(lines.begin(), lines.end(), "PII Type: ssn");
  ASSERT_NE(section, lines.end()) << text;
  // Without this many lines after the heading, the indexing in the loop would run past the end.
  ASSERT_GT(lines.end() - section, static_cast<long>(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string count = std::to_string(cases.size() - i);
    // The width is that of the largest count plus one leading space: with 30 rows, a count of 7
    // gets 2 + 1 - 1 = 2 spaces.
    const std::string pad(std::to_string(cases.size()).size() + 1 - count.size(), ' ');  // right-aligned
    EXPECT_EQ(section[static_cast<long>(i) + 1], pad + count + "|" + cases[i].shown);
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "PII Type: type\\n\\x1b[2J"), lines.end()) << text;
  // The column width is measured on the escaped text: the second type takes 22 characters when
  // escaped, so text/plain with 10 gets 12 more and the leading space, 13 in all.
  EXPECT_NE(text.find("Mime Type Counts\n" + std::string(13, ' ') + "text/plain|3\n"
                      " text/\\x1b]0;x\\a\\nplain|2\n"),
            std::string::npos)
      << text;
}

// The same through the database, as `report` reads it.
TEST_F(ReportTest, HostileNamesFromTheDatabaseStayOneLineEach) {
  const std::string evil = "/d/x\n\x1b]0;owned\x07\r\xc2\x85\xe2\x81\xa6\xff";
  {
    auto c = db_->Acquire();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->Run("insert into files (path, size, mime_type) values (?, 1, ?)",
                          {evil, std::string("text/x\x1b[2J")}));
    ASSERT_TRUE((*c)->Run("insert into matches (file_path, type, text) values (?, 'ssn', 'a')", {evil}));
  }
  auto r = buildReport(*db_);
  ASSERT_TRUE(r) << r.error().message();
  auto top = topFilesPerPIIType(*db_);
  ASSERT_TRUE(top) << top.error().message();
  r->TopFilesPerPIIType = std::move(*top);
  const std::string text = FormatTextReport(*r);
  const std::vector<std::string> lines = inertLines(text);
  // One type with one file makes this the last line of the report.
  EXPECT_EQ(lines.back(), " 1|/d/x\\n\\x1b]0;owned\\a\\r\\u0085\\u2066\\xff") << text;
  EXPECT_NE(std::find(lines.begin(), lines.end(), " text/x\\x1b[2J|1"), lines.end()) << text;
}

}  // namespace
}  // namespace cmd
